import { beforeEach, describe, expect, it } from "vitest";

import { installFakeCore, type FakeCore } from "../../testing/fakeCore";
import type { Candle } from "../../data/queries";
import { fitRange } from "../../components/chart/fitRange";
import { candleHistory, chartTimes, convertReusing, fillHistory, firstRowAt, loadOlderPage, mergeRows, mergedCandles, recentPart, timeframeRow } from "./history";

const row = (t: number, c = t): Candle => [t, c, c, c, c];

let core: FakeCore;
beforeEach(() => {
  candleHistory.clear();
  core = installFakeCore();
});

describe("merging candle rows", () => {
  it("keys by time, later source winning, sorted", () => {
    expect(mergeRows([row(2, 1), row(1)], [row(2, 9), row(3)])).toEqual([row(1), row(2, 9), row(3)]);
  });
  it.each([
    ["disjoint, older first", [[row(1), row(2)], [row(3), row(4)]], [1, 2, 3, 4]],
    ["disjoint, newer first", [[row(3), row(4)], [row(1), row(2)]], [1, 2, 3, 4]],
    ["interleaved", [[row(1), row(3), row(5)], [row(2), row(4)]], [1, 2, 3, 4, 5]],
    ["unsorted with a repeated time", [[row(4), row(2), row(4, 7)], [row(3)]], [2, 3, 4]],
    ["one empty source", [[], [row(2), row(1)]], [1, 2]],
  ] as [string, Candle[][], number[]][])("merges %s sorted and unique", (_name, sources, times) => {
    const merged = mergeRows(...sources);
    expect(merged.map((r) => r[0])).toEqual(times);
  });
  it("lets the later source win inside an overlap and within one source", () => {
    expect(mergeRows([row(1), row(2, 5), row(3)], [row(2, 9)])).toEqual([row(1), row(2, 9), row(3)]);
    expect(mergeRows([row(2, 1), row(1), row(2, 8)])).toEqual([row(1), row(2, 8)]);
  });
  it("hands back the same merged array until the older or latest rows change", async () => {
    let next = 100;
    core.handle("aggregated_ohlcv_before", () => ({ okx: [row((next -= 10))] }));
    const latest = [row(100), row(110)];
    await loadOlderPage({ okx: "X" }, "1D", { okx: 100 });
    const first = mergedCandles("1D", "okx", "X", latest);
    expect(first.map((r) => r[0])).toEqual([90, 100, 110]);
    expect(mergedCandles("1D", "okx", "X", latest)).toBe(first);
    expect(mergedCandles("1D", "okx", "X", [row(100), row(110)])).not.toBe(first);
    await loadOlderPage({ okx: "X" }, "1D", { okx: 90 });
    expect(mergedCandles("1D", "okx", "X", latest).map((r) => r[0])).toEqual([80, 90, 100, 110]);
  });
  it("returns the latest rows alone without older history", () => {
    expect(mergedCandles("1D", "okx", "BTC-USDT", [row(5), row(4)])).toEqual([row(4), row(5)]);
  });
});

describe("paging older history", () => {
  it("asks all venues in one call and marks a venue exhausted for good", async () => {
    core.handle("aggregated_ohlcv_before", ({ before }) => {
      const b = before as Record<string, number>;
      return { okx: [row(b.okx - 10), row(b.okx)], kraken: [row(b.kraken + 5)] };
    });
    const pairs = { okx: "BTC-USDT", kraken: "XBTUSD" };
    expect(await loadOlderPage(pairs, "1D", { okx: 100.7, kraken: 100 })).toBe(true);
    expect(core.callsOf("aggregated_ohlcv_before")[0].args).toEqual({
      pairs,
      timeframe: "1D",
      before: { okx: 100, kraken: 100 },
    });
    expect(mergedCandles("1D", "okx", "BTC-USDT", [row(100)])).toEqual([row(90), row(100)]);
    await loadOlderPage(pairs, "1D", { okx: 90, kraken: 100 });
    expect(core.callsOf("aggregated_ohlcv_before")[1].args.pairs).toEqual({ okx: "BTC-USDT" });
  });

  it("makes no call when no venue can page and fails quietly", async () => {
    expect(await loadOlderPage({ okx: "X" }, "1D", {})).toBe(false);
    expect(core.calls).toEqual([]);
    expect(await loadOlderPage({ okx: "X" }, "1D", { okx: 5 })).toBe(false);
  });

  it("stops asking at the cap of 10 000 rows", async () => {
    let next = 20_000;
    core.handle("aggregated_ohlcv_before", () => {
      const rows = Array.from({ length: 5000 }, (_, i) => row(next - 5000 + i));
      next -= 5000;
      return { okx: rows };
    });
    await loadOlderPage({ okx: "X" }, "1D", { okx: 20_000 });
    await loadOlderPage({ okx: "X" }, "1D", { okx: 15_000 });
    expect(await loadOlderPage({ okx: "X" }, "1D", { okx: 10_000 })).toBe(false);
    expect(core.callsOf("aggregated_ohlcv_before")).toHaveLength(2);
  });

  it("fills back until every venue reaches the start, at most 15 pages", async () => {
    core.handle("aggregated_ohlcv_before", ({ before }) => {
      const out: Record<string, Candle[]> = {};
      for (const [v, t] of Object.entries(before as Record<string, number>)) out[v] = t > 30 ? [row(t - 10)] : [];
      return out;
    });
    const latest: Record<string, Candle[]> = { a: [row(100)], b: [row(60)], c: [row(200)] };
    await fillHistory({ a: "A", b: "B", c: "C" }, "3M", 0, (v) => latest[v]);
    expect(mergedCandles("3M", "a", "A", latest.a)[0][0]).toBe(30);
    expect(core.callsOf("aggregated_ohlcv_before").length).toBeLessThanOrEqual(15);

    // A venue that always has one more older row: exactly 15 pages, then stop.
    candleHistory.clear();
    core.handle("aggregated_ohlcv_before", ({ before }) => ({ a: [row((before as Record<string, number>).a - 1)] }));
    const earlier = core.callsOf("aggregated_ohlcv_before").length;
    await fillHistory({ a: "A" }, "3M", 0, () => [row(1000)]);
    expect(core.callsOf("aggregated_ohlcv_before").length - earlier).toBe(15);
    expect(mergedCandles("3M", "a", "A", [row(1000)])[0][0]).toBe(985);
  });
});

describe("timeframes and the fitted view", () => {
  it("falls back to 1D and fits from the range start with 6 bars of margin", () => {
    expect(timeframeRow("bogus").label).toBe("1D");
    expect(fitRange([10, 20, 30, 40], 25, false)).toEqual({ from: 2, to: 9 });
    expect(fitRange([10, 20], 50, false)).toEqual({ from: 1, to: 7 });
    expect(fitRange([10, 20], 50, true)).toEqual({ from: 0, to: 7 });
    expect(fitRange([], 50, false)).toEqual({ from: 0, to: 6 });
  });
});

describe("drawing the recent part of a long history first", () => {
  const times = Array.from({ length: 100 }, (_, i) => 1000 + i * 10);
  it.each([
    ["view far right", { from: 80, to: 105 }, { time: 1000 + 50 * 10, view: { from: 30, to: 55 } }],
    ["older part just big enough", { from: 50, to: 105 }, { time: 1200, view: { from: 30, to: 85 } }],
    ["older part too small", { from: 49, to: 105 }, null],
    ["everything in view", { from: 0, to: 105 }, null],
  ] as const)("%s", (_name, fit, expected) => {
    expect(recentPart(times, fit, 30, 20)).toEqual(expected);
  });

  it("keeps the same bars in view: the part's view names the same times", () => {
    const fit = fitRange(times, 1900, false);
    const part = recentPart(times, fit, 5, 1)!;
    const rest = times.filter((t) => t >= part.time);
    expect(rest[part.view.from]).toBe(times[fit.from]);
    expect(rest.length - 1 - part.view.to).toBe(times.length - 1 - fit.to);
  });

  it("cuts each venue's rows at the part's first time", () => {
    const rows = [row(10), row(20), row(30)];
    expect([5, 10, 15, 30, 31].map((t) => firstRowAt(rows, t))).toEqual([0, 0, 1, 2, 3]);
    expect(firstRowAt([], 1)).toBe(0);
  });

  it("joins venues' times sorted and unique", () => {
    expect(chartTimes([[row(1), row(3)], [row(2), row(3), row(5)]])).toEqual([1, 2, 3, 5]);
    expect(chartTimes([[row(4), row(6)]])).toEqual([4, 6]);
  });
});

describe("converting rows for the chart", () => {
  it("takes over the items of rows drawn before and makes the rest", () => {
    const a = row(10);
    const b = row(20);
    const c = row(30);
    const made = [{ t: 20 }, { t: 30 }];
    let calls = 0;
    const make = (r: Candle) => (calls++, { t: r[0] });
    const out = convertReusing([row(5), a, b, c], [b, c], made, make);
    expect(out.map((x) => x.t)).toEqual([5, 10, 20, 30]);
    expect(out[2]).toBe(made[0]);
    expect(out[3]).toBe(made[1]);
    expect(calls).toBe(2);
  });
  it.each([
    ["nothing drawn before", undefined, undefined],
    ["a replaced row of the same time", [row(10, 7)], [{ t: -1 }]],
    ["items that do not match the rows", [row(10)], []],
  ])("makes every item when %s", (_name, before, made) => {
    const out = convertReusing([row(10)], before, made as { t: number }[] | undefined, (r) => ({ t: r[0] }));
    expect(out).toEqual([{ t: 10 }]);
  });
});
