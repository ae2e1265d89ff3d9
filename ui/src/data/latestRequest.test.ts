import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { latestRequests, useLatestRequest } from "./latestRequest";

describe("latest request", () => {
  it("lets only the last request begun apply its answer, whatever order answers come in", () => {
    const latest = latestRequests();
    const a = latest.begin();
    const b = latest.begin();
    expect([a.isLatest(), b.isLatest()]).toEqual([false, true]);
    const c = latest.begin();
    expect([a.isLatest(), b.isLatest(), c.isLatest()]).toEqual([false, false, true]);
    // Numbers grow and are never 0, which callers keep for "none awaited".
    expect([a.id, b.id, c.id]).toEqual([1, 2, 3]);
  });

  it("keeps separate counters apart", () => {
    const one = latestRequests();
    const two = latestRequests();
    const a = one.begin();
    two.begin();
    expect(a.isLatest()).toBe(true);
  });

  it("keeps one counter for the life of a component", () => {
    const { result, rerender } = renderHook(() => useLatestRequest());
    const first = result.current;
    const ticket = first.begin();
    rerender();
    expect(result.current).toBe(first);
    expect(ticket.isLatest()).toBe(true);
    result.current.begin();
    expect(ticket.isLatest()).toBe(false);
  });
});
