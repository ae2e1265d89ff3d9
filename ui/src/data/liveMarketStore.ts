// Live tickers and order books from the core's "market-ws-message" event.
// Subscriptions are counted per venue and symbol, so any number of screens
// can show one stream while the core keeps exactly one subscription; the
// core's subscription outlives the last user by a grace period, so switching
// tabs or pairs does not churn subscribe/unsubscribe.

import { useEffect, useRef, useState } from "react";

import { invoke, listen } from "../core";
import type { PairMap } from "./queries";

export const RELEASE_GRACE_MS = 30_000;

// A value the feed could not read arrives as null: missing, not 0.
export interface Ticker {
  bid?: number | string | null;
  ask?: number | string | null;
  last?: number | string | null;
  high?: number | string | null;
  low?: number | string | null;
  volume?: number | string | null;
}

export interface BookLevel {
  price: number | string;
  quantity: number | string;
}

export interface Book {
  bids: BookLevel[];
  asks: BookLevel[];
}

type Listener = (key: string) => void;

const tickers = new Map<string, Ticker>();
const books = new Map<string, Book>();
const refs = new Map<string, number>();
const releaseTimers = new Map<string, ReturnType<typeof setTimeout>>();
const listeners = new Set<Listener>();
let listening = false;

export function streamKey(platform: string, symbol: string): string {
  return `${platform}::${symbol.toUpperCase()}`;
}

function ignore() {}

function installListener() {
  if (listening) return;
  listening = true;
  listen("market-ws-message", ({ payload }) => {
    if (!payload || !payload.platform || !payload.pair) return;
    const key = streamKey(payload.platform, payload.pair);
    if (payload.channel === "ticker") tickers.set(key, payload.payload as Ticker);
    else if (payload.channel === "orderbook") books.set(key, payload.payload as Book);
    else return; // trade executions are not market state
    for (const l of [...listeners]) l(key);
  }).catch(() => {
    listening = false;
  });
}

export function retainStream(platform: string, symbol: string): void {
  const key = streamKey(platform, symbol);
  const timer = releaseTimers.get(key);
  if (timer !== undefined) {
    clearTimeout(timer);
    releaseTimers.delete(key);
  }
  const count = (refs.get(key) ?? 0) + 1;
  refs.set(key, count);
  if (count === 1 && timer === undefined) {
    installListener();
    invoke("ws_subscribe", { platform, pairs: [symbol] }).catch(ignore);
  }
}

export function releaseStream(platform: string, symbol: string): void {
  const key = streamKey(platform, symbol);
  const count = refs.get(key) ?? 0;
  if (count > 1) {
    refs.set(key, count - 1);
    return;
  }
  refs.set(key, 0);
  if (releaseTimers.has(key)) return;
  releaseTimers.set(
    key,
    setTimeout(() => {
      releaseTimers.delete(key);
      if ((refs.get(key) ?? 0) === 0) invoke("ws_unsubscribe", { platform, pairs: [symbol] }).catch(ignore);
    }, RELEASE_GRACE_MS),
  );
}

export function onStreamUpdate(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function latestTicker(platform: string, symbol: string): Ticker | undefined {
  return tickers.get(streamKey(platform, symbol));
}

export function latestBook(platform: string, symbol: string): Book | undefined {
  return books.get(streamKey(platform, symbol));
}

export interface LiveMarkets {
  tickers: Record<string, Ticker>;
  books: Record<string, Book>;
}

// The identity of a pair map for the live views: its sorted stream keys.
export function streamIdentity(pairs: PairMap): string {
  return Object.entries(pairs)
    .map(([venue, symbol]) => streamKey(venue, symbol))
    .sort()
    .join("|");
}

function snapshot(pairs: PairMap): LiveMarkets {
  const out: LiveMarkets = { tickers: {}, books: {} };
  for (const [venue, symbol] of Object.entries(pairs)) {
    const t = latestTicker(venue, symbol);
    const b = latestBook(venue, symbol);
    if (t) out.tickers[venue] = t;
    if (b) out.books[venue] = b;
  }
  return out;
}

// Retains every stream of the map and reports the live view at once and on
// every update of one of its own keys. Returns the teardown.
export function watchLiveMarkets(pairs: PairMap, onChange: (live: LiveMarkets) => void): () => void {
  const entries = Object.entries(pairs);
  if (entries.length === 0) {
    onChange({ tickers: {}, books: {} });
    return ignore;
  }
  const keys = new Set(entries.map(([v, s]) => streamKey(v, s)));
  for (const [v, s] of entries) retainStream(v, s);
  onChange(snapshot(pairs));
  const off = onStreamUpdate((key) => {
    if (keys.has(key)) onChange(snapshot(pairs));
  });
  return () => {
    off();
    for (const [v, s] of entries) releaseStream(v, s);
  };
}

function asPrice(value: unknown): number {
  return typeof value === "number" ? value : Number(value);
}

// Calls back with (venue, price) whenever a venue's live last price (or ask
// when there is no last) changes to a new positive value. Values stored
// before the watch started are not reported.
export function watchLiveLastPrice(
  pairs: PairMap,
  callback: () => (venue: string, price: number) => void,
): () => void {
  const entries = Object.entries(pairs);
  if (entries.length === 0) return ignore;
  const byKey = new Map(entries.map(([v, s]) => [streamKey(v, s), [v, s] as const]));
  const last = new Map<string, number>();
  for (const [v, s] of entries) retainStream(v, s);
  const off = onStreamUpdate((key) => {
    const entry = byKey.get(key);
    if (!entry) return;
    const [venue, symbol] = entry;
    const t = latestTicker(venue, symbol);
    if (!t) return;
    const raw = t.last !== undefined && t.last !== null ? t.last : t.ask;
    const price = asPrice(raw);
    if (!Number.isFinite(price) || price <= 0 || last.get(venue) === price) return;
    last.set(venue, price);
    callback()(venue, price);
  });
  return () => {
    off();
    for (const [v, s] of entries) releaseStream(v, s);
  };
}

export function useLiveMarkets(pairs: PairMap): LiveMarkets {
  const [live, setLive] = useState<LiveMarkets>({ tickers: {}, books: {} });
  const identity = streamIdentity(pairs);
  const current = useRef(pairs);
  current.current = pairs;
  useEffect(() => watchLiveMarkets(current.current, setLive), [identity]);
  return live;
}

export function useLiveLastPrice(pairs: PairMap, callback: (venue: string, price: number) => void): void {
  const identity = streamIdentity(pairs);
  const current = useRef(pairs);
  current.current = pairs;
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => watchLiveLastPrice(current.current, () => latest.current), [identity]);
}
