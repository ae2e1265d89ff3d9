import { describe, expect, it } from "vitest";

import { nextChangeIn, venueDot, type VenueFeed } from "./venueHealth";

describe("a venue's dot in the sidebar", () => {
  const now = 100_000;
  it.each<[string, VenueFeed | undefined, string, string]>([
    ["never streamed on this tab", undefined, "idle", "OKX: not streamed on this tab yet."],
    ["asked 5 s ago, nothing yet", { askedAt: now - 5_000 }, "idle", "OKX: waiting for its first prices."],
    [
      "asked 15 s ago, nothing came",
      { askedAt: now - 15_000 },
      "warn",
      "OKX can't be reached: no order book arrived in 15 seconds. It keeps trying.",
    ],
    ["a book came", { askedAt: now - 20_000, dataAt: now - 1_000 }, "on", "OKX is streaming."],
    [
      "the feed says disconnected after data",
      { askedAt: now - 60_000, dataAt: now - 30_000, state: "disconnected", message: "connection reset" },
      "warn",
      "OKX can't be reached: connection reset It keeps trying.",
    ],
    ["the feed says error without a message", { state: "Error" }, "warn", "OKX can't be reached. It keeps trying."],
    ["the feed says connected but nothing came", { state: "connected" }, "idle", "OKX: not streamed on this tab yet."],
  ])("%s", (_, feed, tone, title) => {
    expect(venueDot("OKX", feed, now)).toEqual({ tone, title });
  });

  it("is never green without data that came", () => {
    for (const state of [undefined, "connected", "disconnected", "error"])
      for (const askedAt of [undefined, now - 1_000, now - 60_000])
        expect(venueDot("OKX", { state, askedAt }, now).tone).not.toBe("on");
  });

  it("a waiting dot changes on its own when the feed's time-out passes, and no other", () => {
    expect(nextChangeIn({ askedAt: now - 5_000 }, now)).toBe(10_000);
    expect(nextChangeIn({ askedAt: now - 20_000 }, now)).toBeNull();
    expect(nextChangeIn({ askedAt: now - 5_000, dataAt: now }, now)).toBeNull();
    expect(nextChangeIn(undefined, now)).toBeNull();
  });
});
