// Technical indicators over candle closes, and their plain-word readings for
// the assistant.

import { round } from "../format";

export interface Candle {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

export interface Point {
  time: number;
  value: number;
}

export type IndicatorKey = "sma20" | "sma50" | "ema12" | "ema26" | "bb" | "rsi" | "macd";

export interface IndicatorRow {
  key: IndicatorKey;
  label: string;
  type: "overlay" | "oscillator";
  colour: string;
}

export const indicatorTable: readonly IndicatorRow[] = [
  { key: "sma20", label: "SMA 20", type: "overlay", colour: "#F59E0B" },
  { key: "sma50", label: "SMA 50", type: "overlay", colour: "#8B5CF6" },
  { key: "ema12", label: "EMA 12", type: "overlay", colour: "#06B6D4" },
  { key: "ema26", label: "EMA 26", type: "overlay", colour: "#EC4899" },
  { key: "bb", label: "Bollinger (20, 2)", type: "overlay", colour: "#7AACC4" },
  { key: "rsi", label: "RSI (14)", type: "oscillator", colour: "#7AACC4" },
  { key: "macd", label: "MACD (12, 26, 9)", type: "oscillator", colour: "#06B6D4" },
];

export function sma(values: number[], times: number[], n: number): Point[] {
  const out: Point[] = [];
  let sum = 0;
  for (let i = 0; i < values.length; i++) {
    sum += values[i];
    if (i >= n) sum -= values[i - n];
    if (i >= n - 1) out.push({ time: times[i], value: sum / n });
  }
  return out;
}

// One entry per value: undefined before index n − 1.
export function ema(values: number[], n: number): (number | undefined)[] {
  const k = 2 / (n + 1);
  const out: (number | undefined)[] = new Array(values.length).fill(undefined);
  if (values.length < n) return out;
  let e = 0;
  for (let i = 0; i < n; i++) e += values[i];
  e /= n;
  out[n - 1] = e;
  for (let i = n; i < values.length; i++) {
    e = values[i] * k + e * (1 - k);
    out[i] = e;
  }
  return out;
}

export function emaPoints(values: number[], times: number[], n: number): Point[] {
  const out: Point[] = [];
  ema(values, n).forEach((v, i) => v !== undefined && out.push({ time: times[i], value: v }));
  return out;
}

export interface Bands {
  upper: Point[];
  middle: Point[];
  lower: Point[];
}

export function bollinger(values: number[], times: number[], n: number, mult: number): Bands {
  const bands: Bands = { upper: [], middle: [], lower: [] };
  for (let i = n - 1; i < values.length; i++) {
    let mean = 0;
    for (let j = i - n + 1; j <= i; j++) mean += values[j];
    mean /= n;
    let sq = 0;
    for (let j = i - n + 1; j <= i; j++) sq += (values[j] - mean) ** 2;
    const dev = Math.sqrt(sq / n);
    const time = times[i];
    bands.middle.push({ time, value: mean });
    bands.upper.push({ time, value: mean + mult * dev });
    bands.lower.push({ time, value: mean - mult * dev });
  }
  return bands;
}

// Wilder's smoothing.
export function rsi(values: number[], times: number[], n: number): Point[] {
  const out: Point[] = [];
  let gain = 0;
  let loss = 0;
  for (let i = 1; i < values.length; i++) {
    const change = values[i] - values[i - 1];
    const g = Math.max(change, 0);
    const l = Math.max(-change, 0);
    if (i <= n) {
      gain += g;
      loss += l;
      if (i === n) {
        gain /= n;
        loss /= n;
      }
    } else {
      gain = (gain * (n - 1) + g) / n;
      loss = (loss * (n - 1) + l) / n;
    }
    if (i >= n) out.push({ time: times[i], value: loss === 0 ? 100 : 100 - 100 / (1 + gain / loss) });
  }
  return out;
}

export interface MacdPoint {
  time: number;
  macd: number;
  signal?: number;
  histogram?: number;
}

export const MACD_UP = "rgba(16,185,129,0.5)";
export const MACD_DOWN = "rgba(239,68,68,0.5)";

export function macd(values: number[], times: number[], fast: number, slow: number, signal: number): MacdPoint[] {
  const f = ema(values, fast);
  const s = ema(values, slow);
  const pts: MacdPoint[] = [];
  values.forEach((_, i) => {
    const a = f[i];
    const b = s[i];
    if (a !== undefined && b !== undefined) pts.push({ time: times[i], macd: a - b });
  });
  const sig = ema(
    pts.map((p) => p.macd),
    signal,
  );
  pts.forEach((p, i) => {
    const v = sig[i];
    if (v !== undefined) {
      p.signal = v;
      p.histogram = p.macd - v;
    }
  });
  return pts;
}

export type IndicatorSummary = Record<string, unknown> & { key: IndicatorKey; label: string };

function last<T>(xs: T[]): T | undefined {
  return xs[xs.length - 1];
}

export function indicatorSummary(candles: Candle[], active: Iterable<string>): IndicatorSummary[] {
  const on = new Set(active);
  const closes = candles.map((c) => c.close);
  const times = candles.map((c) => c.time);
  const c = last(closes);
  const out: IndicatorSummary[] = [];
  if (c === undefined) return out;
  for (const row of indicatorTable) {
    if (!on.has(row.key)) continue;
    const base = { key: row.key, label: row.label };
    if (row.key === "sma20" || row.key === "sma50" || row.key === "ema12" || row.key === "ema26") {
      const n = Number(row.key.slice(3));
      const p = last(row.key.startsWith("sma") ? sma(closes, times, n) : emaPoints(closes, times, n));
      if (!p) continue;
      out.push({ ...base, value: round(p.value, 2), signal: c > p.value ? "price above" : "price below" });
    } else if (row.key === "bb") {
      const b = bollinger(closes, times, 20, 2);
      const u = last(b.upper);
      const m = last(b.middle);
      const l = last(b.lower);
      if (!u || !m || !l) continue;
      out.push({
        ...base,
        upper: round(u.value, 2),
        middle: round(m.value, 2),
        lower: round(l.value, 2),
        percentB: u.value === l.value ? null : round((c - l.value) / (u.value - l.value), 2),
        signal: c > u.value ? "above upper band" : c < l.value ? "below lower band" : "within bands",
      });
    } else if (row.key === "rsi") {
      const p = last(rsi(closes, times, 14));
      if (!p) continue;
      const signal = p.value >= 70 ? "overbought" : p.value <= 30 ? "oversold" : "neutral";
      out.push({ ...base, value: round(p.value, 1), signal });
    } else {
      const p = last(macd(closes, times, 12, 26, 9));
      if (!p || p.signal === undefined || p.histogram === undefined) continue;
      out.push({
        ...base,
        macd: round(p.macd, 2),
        signal: round(p.signal, 2),
        histogram: round(p.histogram, 2),
        signalText: p.macd > p.signal ? "bullish (macd above signal)" : "bearish (macd below signal)",
      });
    }
  }
  return out;
}
