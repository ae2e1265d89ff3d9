import { afterEach, describe, expect, it, vi } from "vitest";

import { afterPaint } from "./afterPaint";

describe("afterPaint", () => {
  afterEach(() => vi.useRealTimers());

  it("waits for two animation frames and the idle moment, and a cancel stops it", () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => frames.push(f));
    const run = vi.fn();
    const stopped = vi.fn();
    afterPaint(run);
    const cancel = afterPaint(stopped);
    vi.runAllTimers();
    expect(run).not.toHaveBeenCalled();
    frames.splice(0).forEach((f) => f(0));
    expect(run).not.toHaveBeenCalled();
    cancel();
    frames.splice(0).forEach((f) => f(16));
    vi.runAllTimers();
    expect(run).toHaveBeenCalledTimes(1);
    expect(stopped).not.toHaveBeenCalled();
  });
});
