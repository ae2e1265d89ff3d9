// The named queries every screen reads the core through.

import { queryOptions, type QueryClient } from "@tanstack/react-query";

import { invoke } from "../core";
import { requestCache } from "./requestCache";

export interface PriceData {
  pair?: string;
  ask: number;
  bid: number;
  last: number;
  high?: number;
  low?: number;
  volume?: number;
}

export interface Balance {
  currency: string;
  balance: number;
  available: number;
  platform?: string;
}

export interface Instrument {
  symbol: string;
  base: string;
  quote: string;
  kind: string;
  platform?: string;
}

export interface Order {
  id: string;
  order_id?: string | null;
  status: string;
  side: string;
  currency_pair: string;
  quantity: number;
  price: number;
  created_at: string;
  platform?: string | null;
  [field: string]: unknown;
}

export type Candle = [number, number, number, number, number];
export type PairMap = Record<string, string>;
export type CandleMap = Record<string, Candle[]>;

export function ordersQuery(status: string, platform?: string) {
  return queryOptions({
    queryKey: ["orders", status, platform || "all"],
    queryFn: () =>
      platform ? invoke<Order[]>("get_orders", { platform, status }) : invoke<Order[]>("aggregated_orders", { status }),
    refetchInterval: 15_000,
  });
}

export function allInstrumentsQuery() {
  return queryOptions({
    queryKey: ["instruments"],
    queryFn: () => invoke<Instrument[]>("aggregated_instruments"),
    staleTime: 30 * 60_000,
    gcTime: 60 * 60_000,
  });
}

export function venueInstrumentsQuery(platform: string) {
  return queryOptions({
    queryKey: ["instruments", platform],
    queryFn: () => invoke<Instrument[]>("list_instruments", { platform }),
    enabled: !!platform,
    staleTime: 30 * 60_000,
    gcTime: 60 * 60_000,
  });
}

export function balancesQuery(platform: string) {
  return queryOptions({
    queryKey: ["balances", platform],
    queryFn: () => invoke<Balance[]>("get_balances", { platform }),
    refetchInterval: 30_000,
    gcTime: 30 * 60_000,
  });
}

export function pricesQuery(platform: string, pairs: string[]) {
  return queryOptions({
    queryKey: ["prices", platform, pairs],
    queryFn: (): Promise<Record<string, PriceData>> =>
      pairs.length === 0 ? Promise.resolve({}) : invoke<Record<string, PriceData>>("get_prices", { platform, pairs }),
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
    queryFn: () => invoke<CandleMap>("aggregated_ohlcv", { pairs, timeframe }),
    staleTime: 30_000,
    retry: false,
  });
}
