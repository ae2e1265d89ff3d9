import { describe, expect, it } from "vitest";

import { drawingPriceText, drawingSummaries, nextDrawingId, normaliseDrawing, type Drawing } from "./drawings";
import type { Candle } from "./indicators";

const k = (time: number, low: number, high: number, close: number): Candle => ({ time, open: close, high, low, close });

describe("drawing records", () => {
  it("numbers ids d{n}_{31n}", () => {
    const a = nextDrawingId();
    const n = Number(a.slice(1, a.indexOf("_")));
    expect(a).toBe(`d${n}_${n * 31}`);
    expect(nextDrawingId()).toBe(`d${n + 1}_${(n + 1) * 31}`);
  });

  it.each([
    [{ id: "x", type: "hline", a: { price: 5 }, b: { price: 9 }, extra: 1 }, { id: "x", type: "hline", color: "#7AACC4", a: { price: 5 } }],
    [{ id: "y", type: "fib", color: "#fff", a: { price: 1, time: 2 } }, { id: "y", type: "fib", color: "#fff", a: { price: 1, time: 2 }, b: { price: 1, time: 2 } }],
  ])("normalises %j", (input, out) => expect(normaliseDrawing(input)).toEqual(out));

  it.each([[null], [{ type: "circle", a: { price: 1 } }], [{ type: "hline" }]])("drops %j", (x) =>
    expect(normaliseDrawing(x)).toBeNull(),
  );

  it.each([
    [Number.NaN, "—"],
    [64_250.4, "64,250"],
    [12.345, "12.35"],
    [0.00123456, "0.001235"],
  ])("labels %s as %s", (p, t) => expect(drawingPriceText(p)).toBe(t));
});

describe("drawing summaries", () => {
  const d = (x: Partial<Drawing>): Drawing => ({ id: "d", type: "hline", color: "#fff", a: { price: 100 }, ...x });

  it("counts a touch within the 0.15 % band", () => {
    const [s] = drawingSummaries([d({})], [k(1, 99.9, 99.95, 99.9), k(2, 101, 102, 101)]);
    expect(s).toMatchObject({ kind: "level", touches: 1, lastTouchTime: 1, closesAbove: 1, closesBelow: 1, priceCurrentlyAbove: true });
    expect(s.distancePct).toBe(0.99);
  });

  it("finds the nearest fib level", () => {
    const [s] = drawingSummaries(
      [d({ type: "fib", a: { price: 100, time: 1 }, b: { price: 200, time: 2 } })],
      [k(1, 150, 170, 160)],
    );
    expect((s.levels as { price: number }[]).map((l) => l.price)).toEqual([100, 123.6, 138.2, 150, 161.8, 178.6, 200]);
    expect(s.nearestLevel).toBe(0.618);
  });

  it("projects a trendline to the last candle and reads zones", () => {
    const trend = d({ type: "trend", a: { price: 100, time: 0 }, b: { price: 110, time: 86_400 } });
    const zone = d({ type: "rect", a: { price: 120, time: 10 }, b: { price: 100, time: 5 } });
    const [t, z] = drawingSummaries([trend, zone], [k(172_800, 115, 125, 115)]);
    expect(t).toMatchObject({ kind: "trendline", slopePerDay: 10, projectedNow: 120, priceVsLine: "below" });
    expect(z).toMatchObject({ kind: "zone", top: 120, bottom: 100, priceInside: true, positionWithinPct: 75, fromTime: 5, toTime: 10 });
    const [noCandles] = drawingSummaries([trend], []);
    expect(noCandles).toMatchObject({ projectedNow: 110, priceVsLine: null });
  });
});
