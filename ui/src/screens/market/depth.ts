// The geometry of the market depth picture: cumulative depth per venue, the
// shared price window, the mapping to pixels and the smoothed curves.

import type { LiveBook } from "./books";
import { levels } from "./books";
import { maybeNum } from "../../components/format";

export interface DepthLevel {
  price: number;
  cum: number;
}

export interface DepthSet {
  venue: string;
  bids: DepthLevel[];
  asks: DepthLevel[];
  bestBid?: number;
  bestAsk?: number;
  mid?: number;
}

export const ZOOM_START = 1.5;
export const zoomOut = (z: number) => Math.min(z * 1.4, 8);
export const zoomIn = (z: number) => Math.max(z / 1.4, 0.2);

export function depthSet(venue: string, book: LiveBook): DepthSet | null {
  const ok = (l: { price: number; qty: number }) => l.price > 0 && l.qty > 0;
  const acc = (rows: { price: number; qty: number }[]) => {
    let s = 0;
    return rows.map((r) => ({ price: r.price, cum: (s += r.qty) }));
  };
  const bids = acc(levels(book.bids).filter(ok).sort((a, b) => b.price - a.price));
  const asks = acc(levels(book.asks).filter(ok).sort((a, b) => a.price - b.price));
  if (!bids.length && !asks.length) return null;
  const bestBid = maybeNum(book.best_bid) ?? bids[0]?.price;
  const bestAsk = maybeNum(book.best_ask) ?? asks[0]?.price;
  const mid =
    bestBid !== undefined && bestAsk !== undefined ? (bestBid + bestAsk) / 2 : (bestBid ?? bestAsk);
  return { venue, bids, asks, bestBid, bestAsk, mid };
}

export interface Window {
  low: number;
  high: number;
  scale: number;
}

export function priceWindow(sets: DepthSet[], zoom: number): Window | null {
  if (sets.length === 0) return null;
  const mids = sets.map((s) => s.mid).filter((m): m is number => m !== undefined && Number.isFinite(m));
  const all = sets.flatMap((s) => [...s.bids, ...s.asks]);
  const prices = all.map((l) => l.price);
  const lo = Math.min(...prices);
  const hi = Math.max(...prices);
  let low = lo;
  let high = hi;
  if (mids.length > 0) {
    const centre = mids.reduce((a, b) => a + b, 0) / mids.length;
    const reach = Math.max(...prices.map((p) => Math.abs(p - centre)));
    if (reach > 0) {
      low = centre - reach * zoom;
      high = centre + reach * zoom;
    }
  }
  const inside = all.filter((l) => l.price >= low && l.price <= high);
  let scale = Math.max(0, ...inside.map((l) => l.cum));
  if (scale === 0) scale = Math.max(0, ...all.map((l) => l.cum));
  return { low, high, scale };
}

export function bidDepth(s: DepthSet, p: number): number {
  if (s.bestBid === undefined || s.bestBid < p) return 0;
  let d = 0;
  for (const l of s.bids) {
    if (l.price >= p) d = l.cum;
    else break;
  }
  return d;
}

export function askDepth(s: DepthSet, p: number): number {
  let d = 0;
  for (const l of s.asks) {
    if (l.price <= p) d = l.cum;
    else break;
  }
  return d;
}

export interface Box {
  width: number;
  height: number;
}

export const MARGIN = { left: 10, right: 10, top: 12, bottom: 24 };

export function mapper(box: Box, w: Window) {
  const pw = Math.max(box.width - MARGIN.left - MARGIN.right, 1);
  const ph = Math.max(box.height - MARGIN.top - MARGIN.bottom, 1);
  const span = w.high - w.low || 1;
  const x = (price: number) => MARGIN.left + ((price - w.low) / span) * pw;
  const y = (depth: number) => MARGIN.top + ph - (w.scale === 0 ? 0 : (depth / w.scale) * ph);
  const price = (px: number) => w.low + ((px - MARGIN.left) / pw) * span;
  return { x, y, price, pw, ph, baseline: MARGIN.top + ph };
}

// 161 samples joined by a Catmull-Rom-like cubic path.
export function smoothPath(pts: [number, number][]): string {
  if (pts.length === 0) return "";
  let d = `M${pts[0][0].toFixed(2)},${pts[0][1].toFixed(2)}`;
  for (let i = 0; i < pts.length - 1; i++) {
    const p0 = pts[i - 1] ?? pts[i];
    const p1 = pts[i];
    const p2 = pts[i + 1];
    const p3 = pts[i + 2] ?? p2;
    const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
    const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
    d += `C${c1[0].toFixed(2)},${c1[1].toFixed(2)} ${c2[0].toFixed(2)},${c2[1].toFixed(2)} ${p2[0].toFixed(2)},${p2[1].toFixed(2)}`;
  }
  return d;
}

export function samples(a: number, b: number, f: (p: number) => number, steps = 160): [number, number][] {
  const out: [number, number][] = [];
  for (let i = 0; i <= steps; i++) {
    const p = a + ((b - a) * i) / steps;
    out.push([p, f(p)]);
  }
  return out;
}

export interface Crossing {
  pct: number;
  bidVenue: string;
  askVenue: string;
  highBid: number;
  lowAsk: number;
}

export function crossing(sets: DepthSet[]): Crossing | null {
  let bidSet: DepthSet | undefined;
  let askSet: DepthSet | undefined;
  for (const s of sets) {
    if (s.bestBid !== undefined && (!bidSet || s.bestBid > bidSet.bestBid!)) bidSet = s;
    if (s.bestAsk !== undefined && (!askSet || s.bestAsk < askSet.bestAsk!)) askSet = s;
  }
  if (!bidSet || !askSet || !(bidSet.bestBid! > askSet.bestAsk!)) return null;
  return {
    pct: ((bidSet.bestBid! - askSet.bestAsk!) / askSet.bestAsk!) * 100,
    bidVenue: bidSet.venue,
    askVenue: askSet.venue,
    highBid: bidSet.bestBid!,
    lowAsk: askSet.bestAsk!,
  };
}

export function depthText(n: number): string {
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
  if (n >= 1) return n.toFixed(2);
  return n.toFixed(4);
}

export function axisPriceText(n: number): string {
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
  if (n >= 1) return n.toFixed(0);
  return n.toFixed(4);
}
