// Candle history older than the latest page: fetched when the user scrolls
// left or a long range is asked for, kept for the life of the page per
// timeframe, venue and symbol, and merged under the latest rows.

import { invoke } from "../../core";
import type { Candle, PairMap } from "../../data/queries";

export const HISTORY_CAP = 10_000;
export const FILL_PAGES = 15;

interface Entry {
  older: Candle[];
  exhausted: boolean;
}

export const candleHistory = new Map<string, Entry>();

export function historyKey(tf: string, venue: string, symbol: string): string {
  return `${tf}|${venue}|${symbol}`;
}

function entry(key: string): Entry {
  let e = candleHistory.get(key);
  if (!e) candleHistory.set(key, (e = { older: [], exhausted: false }));
  return e;
}

// Rows keyed by time; a later source wins a shared time; sorted rising.
export function mergeRows(...sources: Candle[][]): Candle[] {
  const byTime = new Map<number, Candle>();
  for (const src of sources) for (const r of src) byTime.set(r[0], r);
  return [...byTime.values()].sort((a, b) => a[0] - b[0]);
}

export function mergedCandles(tf: string, venue: string, symbol: string, latest: Candle[]): Candle[] {
  const e = candleHistory.get(historyKey(tf, venue, symbol));
  if (!e || e.older.length === 0) return [...latest].sort((a, b) => a[0] - b[0]);
  return mergeRows(e.older, latest);
}

export async function loadOlderPage(pairs: PairMap, tf: string, before: Record<string, number>): Promise<boolean> {
  const asked: PairMap = {};
  const at: Record<string, number> = {};
  for (const [venue, symbol] of Object.entries(pairs)) {
    const t = before[venue];
    if (t === undefined || !Number.isFinite(t)) continue;
    const e = candleHistory.get(historyKey(tf, venue, symbol));
    if (e && (e.exhausted || e.older.length >= HISTORY_CAP)) continue;
    asked[venue] = symbol;
    at[venue] = Math.floor(t);
  }
  if (Object.keys(asked).length === 0) return false;
  let result: Record<string, Candle[]>;
  try {
    result = (await invoke<Record<string, Candle[]>>("aggregated_ohlcv_before", { pairs: asked, timeframe: tf, before: at })) ?? {};
  } catch {
    return false;
  }
  let gained = false;
  for (const [venue, symbol] of Object.entries(asked)) {
    const rows = Array.isArray(result[venue]) ? result[venue].filter((r) => Array.isArray(r) && r[0] < at[venue]) : [];
    const e = entry(historyKey(tf, venue, symbol));
    if (rows.length === 0) {
      e.exhausted = true;
      continue;
    }
    e.older = mergeRows(e.older, rows);
    gained = true;
  }
  return gained;
}

// Pages back until every venue's rows reach `from`, at most `pages` rounds.
export async function fillHistory(
  pairs: PairMap,
  tf: string,
  from: number,
  latestOf: (venue: string) => Candle[],
  pages = FILL_PAGES,
): Promise<void> {
  for (let round = 0; round < pages; round++) {
    const before: Record<string, number> = {};
    for (const [venue, symbol] of Object.entries(pairs)) {
      const rows = mergedCandles(tf, venue, symbol, latestOf(venue));
      if (rows.length > 0 && rows[0][0] > from) before[venue] = rows[0][0];
    }
    if (Object.keys(before).length === 0) return;
    if (!(await loadOlderPage(pairs, tf, before))) return;
  }
}

export interface TimeframeRow {
  label: string;
  tf: string;
  range: number | null;
  fill: boolean;
}

export const timeframeTable: readonly TimeframeRow[] = [
  { label: "1M", tf: "1m", range: 60, fill: false },
  { label: "5M", tf: "1m", range: 300, fill: false },
  { label: "1HR", tf: "1m", range: 3600, fill: false },
  { label: "1D", tf: "1D", range: 86_400, fill: false },
  { label: "1W", tf: "1W", range: 604_800, fill: false },
  { label: "3M", tf: "3M", range: 7_776_000, fill: false },
  { label: "1Y", tf: "3M", range: 365 * 24 * 3600, fill: true },
  { label: "All", tf: "3M", range: null, fill: true },
];

export function timeframeRow(label: string | undefined): TimeframeRow {
  return timeframeTable.find((r) => r.label === label) ?? timeframeTable[3];
}

export function rangeStart(row: TimeframeRow, nowSec: number): number {
  return row.range === null ? 0 : nowSec - row.range;
}

export const candleSize: Record<string, string> = { "1m": "1m", "1D": "15m", "1W": "1h", "1M": "4h", "3M": "1d" };

// The visible logical range: from the first time at or after the range
// start to the last index plus 6 bars of right margin.
export function fitRange(times: number[], start: number, all: boolean): { from: number; to: number } {
  const sorted = [...new Set(times)].sort((a, b) => a - b);
  let from = 0;
  if (!all && sorted.length > 0) {
    const i = sorted.findIndex((t) => t >= start);
    from = i === -1 ? sorted.length - 1 : i;
  }
  return { from, to: Math.max(sorted.length - 1, 0) + 6 };
}
