// The pane's pure rules: which venues show, the spot pair list, the price
// chip order, and the funding texts.

import type { Instrument } from "../../data/queries";
import type { Ticker } from "../../data/liveMarketStore";
import { hasCredentials, isConfigured, isEnabled, venueCatalogue, venueById, type EnabledMap, type KeyStatus } from "../../venues/catalogue";
import { maybeNum } from "../../components/format";

export const PERP_PAIRS = ["BTC-USDT-SWAP", "ETH-USDT-SWAP", "SOL-USDT-SWAP", "DOGE-USDT-SWAP", "XRP-USDT-SWAP"];
export const FIXED_SPOT_PAIRS = ["btcusd", "ethusd", "solusd", "dogeusd", "xrpusd"];
const DOLLARS = new Set(["USD", "USDT", "USDC", "DAI", "TUSD", "USDD"]);

export function spotPairList(instruments: Instrument[] | undefined): string[] {
  const extra = new Set<string>();
  for (const i of instruments ?? []) {
    if (i.kind && i.kind !== "spot") continue;
    const base = String(i.base ?? "").toLowerCase();
    if (!/^[a-z]+$/.test(base) || !DOLLARS.has(String(i.quote ?? "").toUpperCase())) continue;
    extra.add(`${base}usd`);
  }
  const fixed = new Set(FIXED_SPOT_PAIRS);
  return [...FIXED_SPOT_PAIRS, ...[...extra].filter((p) => !fixed.has(p)).sort()];
}

export function shownVenues(focused: string | null, keys: KeyStatus, enabled: EnabledMap): string[] {
  const rows = venueCatalogue.filter((v) => v.id !== "kalshi");
  if (focused && focused !== "kalshi") {
    const v = venueById(focused);
    return v && v.id !== "kalshi" && (hasCredentials(v, keys) || isConfigured(v, enabled)) ? [v.id] : [];
  }
  return rows.filter((v) => isEnabled(v, keys, enabled)).map((v) => v.id);
}

export function predictionConnections(keys: KeyStatus, enabled: EnabledMap) {
  const k = venueById("kalshi");
  const p = venueById("polymarket_us");
  return {
    kalshi: !!k && hasCredentials(k, keys) && enabled.kalshi !== false,
    polymarket: !!p && hasCredentials(p, keys),
  };
}

export function chipPrice(t: Ticker | undefined): number | undefined {
  if (!t) return undefined;
  return maybeNum(t.last) ?? maybeNum(t.ask);
}

// Priced chips in the chosen direction, the unpriced after them, ties and
// the unpriced in venue order.
export function sortChips(venues: string[], price: (v: string) => number | undefined, desc: boolean): string[] {
  const indexed = venues.map((v, i) => ({ v, i, p: price(v) }));
  indexed.sort((a, b) => {
    if (a.p === undefined && b.p === undefined) return a.i - b.i;
    if (a.p === undefined) return 1;
    if (b.p === undefined) return -1;
    if (a.p !== b.p) return desc ? b.p - a.p : a.p - b.p;
    return a.i - b.i;
  });
  return indexed.map((x) => x.v);
}

export function fundingRateText(rate: number | undefined): string {
  if (rate === undefined || !Number.isFinite(rate)) return "—";
  return `${rate >= 0 ? "+" : ""}${(rate * 100).toFixed(4)}%`;
}

export function fundingNextText(next: number | undefined, now: number): string | undefined {
  if (next === undefined) return undefined;
  if (next <= now) return "now";
  const n = Math.round((next - now) / 60_000);
  if (n < 60) return `in ${n}m`;
  const h = Math.floor(n / 60);
  const m = n % 60;
  return m === 0 ? `in ${h}h` : `in ${h}h ${m}m`;
}

const SOURCES: Record<string, string> = {
  sfox_staging: "SFox (Staging)",
  sfox_prod: "SFox (Production)",
  coinbase: "Coinbase",
  kraken: "Kraken",
  cryptocom: "Crypto.com",
  okx: "OKX",
};

export function orderSource(platform: string | null | undefined): string {
  if (!platform) return "—";
  return SOURCES[platform] ?? platform;
}
