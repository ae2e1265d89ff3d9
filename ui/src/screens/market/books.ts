// The arithmetic of the order-book views: levels as numbers, cumulative
// bars, the merged ladder of several venues, the walk over crossed books and
// which row an alert highlight flashes.

import type { Book } from "../../data/liveMarketStore";
import type { Highlight } from "../../data/notifications";
import { num, maybeNum } from "../../components/format";

export interface Level {
  price: number;
  qty: number;
}

export interface VenueLevel extends Level {
  venue: string;
}

export interface LiveBook extends Book {
  best_bid?: number | string;
  best_ask?: number | string;
  spread?: number | string;
}

export function levels(side: Book["bids"] | undefined): Level[] {
  return Array.isArray(side) ? side.map((l) => ({ price: num(l?.price), qty: num(l?.quantity) })) : [];
}

// Running sums of quantity and the bar scale (at least 1e-9).
export function cumulative<T extends Level>(rows: T[]): (T & { cum: number })[] {
  let sum = 0;
  return rows.map((r) => ({ ...r, cum: (sum += r.qty) }));
}

export function barScale(asks: { cum: number }[], bids: { cum: number }[]): number {
  return Math.max(asks.at(-1)?.cum ?? 0, bids.at(-1)?.cum ?? 0, 1e-9);
}

export interface BookTop {
  bestBid?: number;
  bestAsk?: number;
  spread?: number;
}

export function bookTop(book: LiveBook | undefined): BookTop {
  if (!book) return {};
  const bestBid = maybeNum(book.best_bid) ?? (book.bids?.length ? num(book.bids[0].price) : undefined);
  const bestAsk = maybeNum(book.best_ask) ?? (book.asks?.length ? num(book.asks[0].price) : undefined);
  const spread =
    maybeNum(book.spread) ?? (bestBid !== undefined && bestAsk !== undefined ? bestAsk - bestBid : undefined);
  return { bestBid, bestAsk, spread };
}

// Every listed venue's levels in one ladder; sorting is stable, so equal
// prices keep venue order and then level order.
export function mergeBooks(
  books: Record<string, LiveBook | undefined>,
  venues: string[],
): { asks: VenueLevel[]; bids: VenueLevel[] } {
  const asks: VenueLevel[] = [];
  const bids: VenueLevel[] = [];
  for (const venue of venues) {
    const b = books[venue];
    if (!b) continue;
    for (const l of levels(b.asks)) asks.push({ ...l, venue });
    for (const l of levels(b.bids)) bids.push({ ...l, venue });
  }
  asks.sort((a, b) => a.price - b.price);
  bids.sort((a, b) => b.price - a.price);
  return { asks, bids };
}

export interface Opportunity {
  buy: string;
  sell: string;
  bestAsk: number;
  bestBid: number;
  buyLimit: number;
  sellLimit: number;
  qty: number;
  avgBuy: number;
  avgSell: number;
  cost: number;
  profit: number;
  bps: number;
}

const DUST = 1e-12;

// For every ordered pair of venues, buys up A's asks while B bids above them.
export function crossedSpreadWalk(books: Record<string, LiveBook | undefined>, venues: string[]): Opportunity[] {
  const usable = (side: Book["bids"] | undefined) => levels(side).filter((l) => l.price > 0 && l.qty > 0);
  const out: Opportunity[] = [];
  for (const a of venues) {
    for (const b of venues) {
      if (a === b) continue;
      const asks = usable(books[a]?.asks).sort((x, y) => x.price - y.price);
      const bids = usable(books[b]?.bids).sort((x, y) => y.price - x.price);
      if (!asks.length || !bids.length || !(bids[0].price > asks[0].price)) continue;
      let i = 0;
      let j = 0;
      let askLeft = asks[0].qty;
      let bidLeft = bids[0].qty;
      let qty = 0;
      let cost = 0;
      let proceeds = 0;
      let buyLimit = 0;
      let sellLimit = 0;
      while (i < asks.length && j < bids.length && bids[j].price > asks[i].price) {
        const q = Math.min(askLeft, bidLeft);
        qty += q;
        cost += q * asks[i].price;
        proceeds += q * bids[j].price;
        buyLimit = asks[i].price;
        sellLimit = bids[j].price;
        askLeft -= q;
        bidLeft -= q;
        if (askLeft <= DUST && ++i < asks.length) askLeft = asks[i].qty;
        if (bidLeft <= DUST && ++j < bids.length) bidLeft = bids[j].qty;
      }
      if (!(qty > 0)) continue;
      const profit = proceeds - cost;
      out.push({
        buy: a,
        sell: b,
        bestAsk: asks[0].price,
        bestBid: bids[0].price,
        buyLimit,
        sellLimit,
        qty,
        avgBuy: cost / qty,
        avgSell: proceeds / qty,
        cost,
        profit,
        bps: (profit / cost) * 10_000,
      });
    }
  }
  return out.sort((x, y) => y.profit - x.profit);
}

export function isPerpPair(pair: string): boolean {
  return /swap|perp/i.test(pair);
}

export function highlightApplies(h: Highlight, venue: string, pair: string): boolean {
  return h.platform === venue && (h.is_perp === true) === isPerpPair(pair);
}

export const FLASH_BAND = 0.005;

export function nearPrice(best: number | undefined, price: number): boolean {
  return best !== undefined && price > 0 && Math.abs(best - price) / price <= FLASH_BAND;
}

// Which sides of a card flash for a highlight: "bid" / "ask" sides of the
// highlight are compared with that side's best price.
export function flashSides(highlights: Highlight[], venue: string, pair: string, top: BookTop) {
  const sides = { bid: false, ask: false };
  for (const h of highlights) {
    if (!highlightApplies(h, venue, pair)) continue;
    const price = num(h.price);
    if (nearPrice(top.bestBid, price)) sides.bid = true;
    if (nearPrice(top.bestAsk, price)) sides.ask = true;
  }
  return sides;
}

export const LAST_FLASH_REPLAY_MS = 30_000;

export function replayable(flashTs: number | undefined, now: number, handled: number | undefined): boolean {
  return flashTs !== undefined && flashTs !== handled && now - flashTs <= LAST_FLASH_REPLAY_MS;
}

// The closest shown level to the price, within the flash band.
export function closestWithin<T extends Level>(rows: T[], price: number): number {
  let best = -1;
  let dist = Infinity;
  rows.forEach((r, i) => {
    if (!(r.price > 0) || !(price > 0)) return;
    const d = Math.abs(r.price - price);
    if (d / price <= FLASH_BAND && d < dist) {
      dist = d;
      best = i;
    }
  });
  return best;
}

// "BTC" from "btcusd", "BTC-USDT-SWAP", "ETHUSDC".
export function baseOfPair(pair: string): string {
  const cut = pair.toUpperCase().split("-")[0];
  return cut.replace(/(USDT|USDC|USD)$/, "");
}
