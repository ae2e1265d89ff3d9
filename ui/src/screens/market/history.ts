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

// Rows sorted by time with one row per time, the last of a shared time
// winning; a source that is already so is returned as it is.
function normalised(rows: Candle[]): Candle[] {
  let ordered = true;
  for (let i = 1; i < rows.length && ordered; i++) ordered = rows[i - 1][0] < rows[i][0];
  if (ordered) return rows;
  const byTime = new Map<number, Candle>();
  for (const r of rows) byTime.set(r[0], r);
  return [...byTime.values()].sort((a, b) => a[0] - b[0]);
}

// Two sorted, unique sources in one pass; `b` wins a shared time. Sources
// that do not overlap are joined without a row-by-row walk.
function mergeTwo(a: Candle[], b: Candle[]): Candle[] {
  if (a.length === 0) return b;
  if (b.length === 0) return a;
  if (a[a.length - 1][0] < b[0][0]) return a.concat(b);
  if (b[b.length - 1][0] < a[0][0]) return b.concat(a);
  const out: Candle[] = new Array(a.length + b.length);
  let i = 0;
  let j = 0;
  let n = 0;
  while (i < a.length && j < b.length) {
    const ta = a[i][0];
    const tb = b[j][0];
    if (ta < tb) out[n++] = a[i++];
    else if (tb < ta) out[n++] = b[j++];
    else {
      out[n++] = b[j++];
      i++;
    }
  }
  while (i < a.length) out[n++] = a[i++];
  while (j < b.length) out[n++] = b[j++];
  out.length = n;
  return out;
}

// Rows keyed by time; a later source wins a shared time; sorted rising.
// The result may be one of the sources itself: treat it as read-only.
export function mergeRows(...sources: Candle[][]): Candle[] {
  let out: Candle[] = [];
  for (const src of sources) out = mergeTwo(out, normalised(src));
  return out;
}

// The last merge per history entry: a chart re-applying the same latest
// rows over the same older rows gets the same array back, so it neither
// merges nor redraws 20,000 rows again.
const lastMerge = new WeakMap<Entry, { older: Candle[]; latest: Candle[]; merged: Candle[] }>();
const lastSorted = new WeakMap<Candle[], Candle[]>();

export function mergedCandles(tf: string, venue: string, symbol: string, latest: Candle[]): Candle[] {
  const e = candleHistory.get(historyKey(tf, venue, symbol));
  if (!e || e.older.length === 0) {
    let sorted = lastSorted.get(latest);
    if (!sorted) lastSorted.set(latest, (sorted = normalised(latest)));
    return sorted;
  }
  const memo = lastMerge.get(e);
  if (memo && memo.older === e.older && memo.latest === latest) return memo.merged;
  const merged = mergeRows(e.older, latest);
  lastMerge.set(e, { older: e.older, latest, merged });
  return merged;
}

// Resolves in a task of its own, after the page has had the chance to draw:
// a large reply is parsed in one task, merged in the next and drawn in a
// third, rather than all in one long frame.
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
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
    result = (await invoke("aggregated_ohlcv_before", { pairs: asked, timeframe: tf, before: at })) ?? {};
  } catch {
    return false;
  }
  await nextTask();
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

// A fitted view over long history can be drawn in two tasks: first the rows
// from `margin` bars before the view (a cheap first paint), then all of
// them, which leaves the same bars in view. `times` are the chart's times,
// sorted and unique; the result names the first time of the recent part,
// where each venue's rows are cut, and the view within that part. Null when
// the older part is too small to be worth a second draw.
export function recentPart(
  times: number[],
  fit: { from: number; to: number },
  margin: number,
  least: number,
): { time: number; view: { from: number; to: number } } | null {
  const cut = Math.floor(fit.from) - margin;
  if (cut < least || cut >= times.length) return null;
  return { time: times[cut], view: { from: fit.from - cut, to: fit.to - cut } };
}

// The index of the first row at or after `time` in rows sorted by time.
export function firstRowAt(rows: Candle[], time: number): number {
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid][0] < time) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The chart's times of several venues' rows: sorted and unique.
export function chartTimes(rowsOfVenues: Candle[][]): number[] {
  if (rowsOfVenues.length === 1) return rowsOfVenues[0].map((c) => c[0]);
  return [...new Set(rowsOfVenues.flatMap((r) => r.map((c) => c[0])))].sort((a, b) => a - b);
}

// `make` of every row, taking the item already made for the very same row
// object in `before` (rows sorted by time, `made` its items): a page of
// older history then converts only the new rows, and the rows drawn before
// keep their items, which the garbage collector need not copy again.
export function convertReusing<T>(rows: Candle[], before: Candle[] | undefined, made: T[] | undefined, make: (row: Candle) => T): T[] {
  const out: T[] = new Array(rows.length);
  let j = 0;
  const n = before && made && made.length === before.length ? before.length : 0;
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    while (j < n && before![j][0] < row[0]) j++;
    out[i] = j < n && before![j] === row ? made![j] : make(row);
  }
  return out;
}
