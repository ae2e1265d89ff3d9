import { describe, expect, it } from "vitest";

import { bollinger, ema, indicatorSummary, macd, rsi, sma, type Candle } from "./indicators";

const closes = (n: number, f: (i: number) => number = (i) => i + 1) => Array.from({ length: n }, (_, i) => f(i));
const times = (n: number) => Array.from({ length: n }, (_, i) => i * 60);
const candles = (values: number[]): Candle[] =>
  values.map((v, i) => ({ time: i * 60, open: v, high: v, low: v, close: v }));

describe("indicator maths", () => {
  it("needs n closes for an SMA or Bollinger point", () => {
    expect(sma(closes(19), times(19), 20)).toEqual([]);
    expect(sma(closes(20), times(20), 20)).toEqual([{ time: 19 * 60, value: 10.5 }]);
    expect(bollinger(closes(19), times(19), 20, 2).middle).toEqual([]);
  });

  it("seeds the EMA with the simple average", () => {
    const e = ema([1, 2, 3, 4], 3);
    expect(e.slice(0, 2)).toEqual([undefined, undefined]);
    expect(e[2]).toBe(2);
    expect(e[3]).toBeCloseTo(4 * 0.5 + 2 * 0.5);
  });

  it("reads 100 for RSI without losses and balances at 50", () => {
    const up = rsi(closes(15), times(15), 14);
    expect(up).toEqual([{ time: 14 * 60, value: 100 }]);
    const zigzag = rsi(closes(15, (i) => (i % 2 ? 2 : 1)), times(15), 14);
    expect(zigzag[0].value).toBeCloseTo(50);
  });

  it("computes Bollinger with the population deviation", () => {
    const b = bollinger(closes(20, (i) => (i % 2 ? 12 : 8)), times(20), 20, 2);
    expect(b.middle[0].value).toBe(10);
    expect(b.upper[0].value).toBe(14);
    expect(b.lower[0].value).toBe(6);
  });

  it("gives MACD a signal only after 26 + 9 − 1 closes", () => {
    const m = macd(closes(40), times(40), 12, 26, 9);
    expect(m).toHaveLength(15);
    expect(m.findIndex((p) => p.signal !== undefined)).toBe(8);
  });
});

describe("indicator summaries", () => {
  it("leaves out indicators without enough candles, in table order", () => {
    const s = indicatorSummary(candles(closes(19)), ["rsi", "sma20", "bb", "ema12"]);
    expect(s.map((x) => x.key)).toEqual(["ema12", "rsi"]);
    expect(s[1]).toEqual({ key: "rsi", label: "RSI (14)", value: 100, signal: "overbought" });
  });

  it("reads Bollinger bands and flat-band percentB", () => {
    const flat = indicatorSummary(candles(closes(20, () => 5)), ["bb"])[0];
    expect(flat).toMatchObject({ upper: 5, lower: 5, percentB: null, signal: "within bands" });
    const [ma] = indicatorSummary(candles(closes(20)), ["sma20"]);
    expect(ma).toEqual({ key: "sma20", label: "SMA 20", value: 10.5, signal: "price above" });
  });
});
