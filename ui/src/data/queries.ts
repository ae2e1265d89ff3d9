// The named queries every screen reads the core through.

import { queryOptions, type QueryClient } from "@tanstack/react-query";

import { invoke } from "../core";
import { requestCache } from "./requestCache";
import type { CandleMap, FundingRate, MarketFilter, Order, PairMap, PriceData } from "../wire";
export type { PriceData, Balance, Instrument, Order, Candle, PairMap, CandleMap } from "../wire";

export function ordersQuery(status: string, platform?: string) {
  return queryOptions({
    queryKey: ["orders", status, platform || "all"],
    queryFn: () =>
      platform ? invoke("get_orders", { platform, status }) : invoke("aggregated_orders", { status }),
    refetchInterval: 15_000,
  });
}

export function allInstrumentsQuery() {
  return queryOptions({
    queryKey: ["instruments"],
    queryFn: () => invoke("aggregated_instruments"),
    staleTime: 30 * 60_000,
    gcTime: 60 * 60_000,
  });
}

export function venueInstrumentsQuery(platform: string) {
  return queryOptions({
    queryKey: ["instruments", platform],
    queryFn: () => invoke("list_instruments", { platform }),
    enabled: !!platform,
    staleTime: 30 * 60_000,
    gcTime: 60 * 60_000,
  });
}

export function balancesQuery(platform: string) {
  return queryOptions({
    queryKey: ["balances", platform],
    queryFn: () => invoke("get_balances", { platform }),
    refetchInterval: 30_000,
    gcTime: 30 * 60_000,
  });
}

export function pricesQuery(platform: string, pairs: string[]) {
  return queryOptions({
    queryKey: ["prices", platform, pairs],
    queryFn: (): Promise<Record<string, PriceData>> =>
      pairs.length === 0 ? Promise.resolve({}) : invoke("get_prices", { platform, pairs }),
    refetchInterval: 30_000,
    gcTime: 30 * 60_000,
  });
}

// Entries as "venue:symbol", sorted as text and joined with ",".
export function pairMapKey(pairs: PairMap): string {
  return Object.entries(pairs)
    .map(([venue, symbol]) => `${venue}:${symbol}`)
    .sort()
    .join(",");
}

function candlesKey(pairs: PairMap, timeframe: string) {
  return ["ohlcv", timeframe, pairMapKey(pairs)] as const;
}

export function cachedCandles(pairs: PairMap, timeframe: string, cache: QueryClient = requestCache) {
  return cache.getQueryData<CandleMap>(candlesKey(pairs, timeframe));
}

// One-shot: a second request within 30 s is served from the cache.
export function fetchCandles(pairs: PairMap, timeframe: string, cache: QueryClient = requestCache) {
  return cache.fetchQuery({
    queryKey: candlesKey(pairs, timeframe),
    queryFn: () => invoke("aggregated_ohlcv", { pairs, timeframe }),
    staleTime: 30_000,
    retry: false,
  });
}

// The polls of the trading screens. Each is a query with a refetch interval:
// screens that ask for the same key share one call, and the interval stops
// while the page is hidden and once the last screen using it is gone.

export const FUNDING_MS = 30_000;
export const MARKS_MS = 15_000;
export const DEPTH_MS = 4_000;
export const MARKETS_MS = 90_000;

export function fundingRatesQuery(pairs: PairMap, enabled = true) {
  return queryOptions({
    queryKey: ["funding", pairMapKey(pairs)],
    queryFn: async (): Promise<Record<string, FundingRate>> => {
      const r = await invoke("aggregated_funding_rates", { pairs });
      return r && typeof r === "object" ? r : {};
    },
    enabled: enabled && Object.keys(pairs).length > 0,
    refetchInterval: FUNDING_MS,
  });
}

// The open orders and rules that the charts mark; a failure of either gives
// an empty list. "zavro-rules-changed" invalidates the key.
export function chartMarksQuery() {
  return queryOptions({
    queryKey: ["chart-marks"],
    queryFn: () =>
      Promise.all([
        invoke("aggregated_orders", { status: "open" }).catch(() => [] as Order[]),
        invoke("list_rules").catch(() => [] as Record<string, unknown>[]),
      ]),
    refetchInterval: MARKS_MS,
  });
}

// One venue's book for the depth chart; a failed call counts as no book.
export function depthBookQuery(platform: string, symbol: string) {
  return queryOptions({
    queryKey: ["orderbook", platform, symbol],
    queryFn: () => invoke("get_orderbook", { platform, pair: symbol }).catch(() => null),
    refetchInterval: DEPTH_MS,
    staleTime: 0,
  });
}

export function predictionMarketsQuery(platform: string, filter: MarketFilter, enabled: boolean) {
  return queryOptions({
    queryKey: ["markets", platform, filter],
    queryFn: () => invoke("list_markets", { platform, filter }),
    enabled,
    refetchInterval: MARKETS_MS,
    staleTime: 0,
  });
}

// The saved chart tabs; saving or deleting one invalidates the key.
export function savedChartsQuery() {
  return queryOptions({
    queryKey: ["charts"],
    queryFn: () => invoke("load_charts"),
    staleTime: Infinity,
  });
}
