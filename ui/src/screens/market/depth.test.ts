import { describe, expect, it } from "vitest";

import { askDepth, bidDepth, crossing, depthSet, mapper, priceWindow, zoomIn, zoomOut, ZOOM_START } from "./depth";

const lv = (rows: [number, number][]) => rows.map(([price, quantity]) => ({ price, quantity }));

describe("the depth picture", () => {
  const a = depthSet("a", { bids: lv([[99, 1], [95, 2]]), asks: lv([[101, 1]]) })!;
  const b = depthSet("b", { bids: lv([[101, 1]]), asks: lv([[103, 1], [108, 3]]) })!;

  it("centres the window on the mids and scales it by the zoom", () => {
    expect([a.mid, b.mid]).toEqual([100, 102]);
    const w = priceWindow([a, b], ZOOM_START)!;
    expect([w.low, w.high]).toEqual([90.5, 111.5]);
    const half = (priceWindow([a, b], zoomIn(ZOOM_START))!.high - 101);
    expect(half).toBeCloseTo(7.5);
    expect(w.scale).toBe(4);
  });

  it("bounds the zoom", () => {
    let z = ZOOM_START;
    for (let i = 0; i < 10; i++) z = zoomIn(z);
    expect(z).toBe(0.2);
    for (let i = 0; i < 20; i++) z = zoomOut(z);
    expect(z).toBe(8);
  });

  it("reads cumulative depth on each side", () => {
    expect([bidDepth(a, 100), bidDepth(a, 99), bidDepth(a, 96), bidDepth(a, 90)]).toEqual([0, 1, 1, 3]);
    expect([askDepth(b, 102), askDepth(b, 104), askDepth(b, 200)]).toEqual([0, 1, 4]);
  });

  it("marks a crossed market between venues", () => {
    expect(crossing([a, b])).toBeNull(); // a bid equal to the ask is not crossed
    const x = crossing([
      depthSet("x", { bids: lv([[101, 1]]), asks: [] })!,
      depthSet("y", { bids: [], asks: lv([[100, 1]]) })!,
    ])!;
    expect(x).toMatchObject({ bidVenue: "x", askVenue: "y", highBid: 101, lowAsk: 100 });
    expect(x.pct.toFixed(2)).toBe("1.00");
    expect(crossing([a])).toBeNull();
  });

  it("treats a one-price window as width 1 and leaves out empty books", () => {
    const one = depthSet("o", { bids: lv([[50, 2]]), asks: [] })!;
    const w = priceWindow([one], ZOOM_START)!;
    expect([w.low, w.high]).toEqual([50, 50]);
    const m = mapper({ width: 600, height: 300 }, w);
    expect(m.x(50)).toBe(10);
    expect(m.y(2)).toBe(12);
    expect(depthSet("e", { bids: lv([[0, 1]]), asks: lv([[5, 0]]) })).toBeNull();
  });
});
