// The drawing records of the Smart Chart and their reading against the
// candles (touches, position, slope) for the assistant.

import { round } from "../format";
import type { Candle } from "./indicators";

export type DrawingType = "hline" | "range" | "trend" | "rect" | "fib";
export type Tool = "cursor" | DrawingType;

export interface Anchor {
  price: number;
  time?: number;
}

export interface Drawing {
  id: string;
  type: DrawingType;
  color: string;
  a: Anchor;
  b?: Anchor;
}

export const drawingTools: readonly { tool: Tool; label: string; icon: string }[] = [
  { tool: "cursor", label: "Select", icon: "↖" },
  { tool: "hline", label: "Level", icon: "─" },
  { tool: "range", label: "Range", icon: "↕" },
  { tool: "trend", label: "Trendline", icon: "╱" },
  { tool: "rect", label: "Zone", icon: "□" },
  { tool: "fib", label: "Fib", icon: "φ" },
];

export const DEFAULT_COLOUR = "#7AACC4";
export const SELECTED_COLOUR = "#F59E0B";
export const FIB_LEVELS = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1] as const;

const TYPES: readonly DrawingType[] = ["hline", "range", "trend", "rect", "fib"];

export const isTwoPoint = (t: DrawingType) => t !== "hline";
export const isTimeAnchored = (t: DrawingType) => t === "trend" || t === "rect" || t === "fib";

let counter = 0;
export function nextDrawingId(): string {
  counter += 1;
  return `d${counter}_${counter * 31}`;
}

function anchor(x: unknown): Anchor {
  const o = (x && typeof x === "object" ? x : {}) as Record<string, unknown>;
  const out: Anchor = { price: Number(o.price) };
  if (o.time !== undefined && o.time !== null) out.time = Number(o.time);
  return out;
}

// A loaded or new record in its one shape; anything that is not a drawing
// gives null.
export function normaliseDrawing(x: unknown): Drawing | null {
  if (!x || typeof x !== "object") return null;
  const o = x as Record<string, unknown>;
  const type = o.type as DrawingType;
  if (!TYPES.includes(type) || !o.a || typeof o.a !== "object") return null;
  const a = anchor(o.a);
  const d: Drawing = {
    id: typeof o.id === "string" && o.id ? o.id : nextDrawingId(),
    type,
    color: typeof o.color === "string" && o.color ? o.color : DEFAULT_COLOUR,
    a,
  };
  if (isTwoPoint(type)) d.b = o.b && typeof o.b === "object" ? anchor(o.b) : { ...a };
  return d;
}

export function normaliseDrawings(x: unknown): Drawing[] {
  return Array.isArray(x) ? x.map(normaliseDrawing).filter((d): d is Drawing => d !== null) : [];
}

export function copyDrawings(ds: Drawing[]): Drawing[] {
  return ds.map((d) => ({ ...d, a: { ...d.a }, ...(d.b ? { b: { ...d.b } } : {}) }));
}

export function levelStats(p: number, candles: Candle[]) {
  if (candles.length === 0) return null;
  const c = candles[candles.length - 1].close;
  const band = Math.abs(p) * 0.0015;
  let touches = 0;
  let lastTouchTime: number | null = null;
  let closesAbove = 0;
  for (const k of candles) {
    if (k.low - band <= p && p <= k.high + band) {
      touches += 1;
      lastTouchTime = k.time;
    }
    if (k.close > p) closesAbove += 1;
  }
  return {
    touches,
    closesAbove,
    closesBelow: candles.length - closesAbove,
    lastTouchTime,
    distancePct: round(((c - p) / c) * 100, 2),
    priceCurrentlyAbove: c > p,
  };
}

const r6 = (x: number) => round(x, 6);

export function drawingSummaries(drawings: Drawing[], candles: Candle[]): Record<string, unknown>[] {
  const c = candles.length ? candles[candles.length - 1].close : undefined;
  return drawings.map((d) => {
    const head = { id: d.id, type: d.type };
    const b = d.b ?? d.a;
    if (d.type === "hline") {
      const s = levelStats(d.a.price, candles);
      return {
        ...head,
        kind: "level",
        price: r6(d.a.price),
        touches: s?.touches ?? null,
        closesAbove: s?.closesAbove ?? null,
        closesBelow: s?.closesBelow ?? null,
        lastTouchTime: s?.lastTouchTime ?? null,
        distancePct: s?.distancePct ?? null,
        priceCurrentlyAbove: s?.priceCurrentlyAbove ?? null,
      };
    }
    if (d.type === "range" || d.type === "rect") {
      const top = Math.max(d.a.price, b.price);
      const bottom = Math.min(d.a.price, b.price);
      const out: Record<string, unknown> = {
        ...head,
        kind: d.type === "range" ? "range" : "zone",
        top: r6(top),
        bottom: r6(bottom),
        widthPct: c === undefined ? null : round(((top - bottom) / c) * 100, 2),
        priceInside: c === undefined ? null : c >= bottom && c <= top,
        positionWithinPct: c === undefined || top === bottom ? null : round(((c - bottom) / (top - bottom)) * 100, 1),
        topStats: levelStats(top, candles),
        bottomStats: levelStats(bottom, candles),
      };
      if (d.type === "rect") {
        const ta = d.a.time ?? 0;
        const tb = b.time ?? 0;
        out.fromTime = Math.min(ta, tb);
        out.toTime = Math.max(ta, tb);
      }
      return out;
    }
    if (d.type === "trend") {
      const ta = d.a.time ?? 0;
      const tb = b.time ?? 0;
      const slope = tb === ta ? 0 : (b.price - d.a.price) / (tb - ta);
      const at = candles.length ? candles[candles.length - 1].time : tb;
      const projectedNow = d.a.price + slope * (at - ta);
      return {
        ...head,
        kind: "trendline",
        from: { time: ta, price: r6(d.a.price) },
        to: { time: tb, price: r6(b.price) },
        slopePerDay: r6(slope * 86_400),
        projectedNow: r6(projectedNow),
        priceVsLine: c === undefined ? null : c > projectedNow ? "above" : "below",
        distancePct: c === undefined ? null : round(((c - projectedNow) / c) * 100, 2),
      };
    }
    const levels = fibLevels(d.a.price, b.price);
    let nearestLevel: number | null = null;
    if (c !== undefined) {
      let dist = Infinity;
      for (const l of levels) {
        const dd = Math.abs(l.price - c);
        if (dd < dist) {
          dist = dd;
          nearestLevel = l.level;
        }
      }
    }
    return {
      ...head,
      kind: "fibonacci",
      swingHigh: r6(Math.max(d.a.price, b.price)),
      swingLow: r6(Math.min(d.a.price, b.price)),
      levels,
      nearestLevel,
    };
  });
}

export function fibLevels(a: number, b: number): { level: number; price: number }[] {
  return FIB_LEVELS.map((level) => ({ level, price: r6(a + (b - a) * level) }));
}

// Label prices: "—" when not finite, grouped without decimals from 1 000 up,
// two decimals from 1 up, else four significant digits.
export function drawingPriceText(p: number): string {
  if (!Number.isFinite(p)) return "—";
  const a = Math.abs(p);
  if (a >= 1000) return Math.round(p).toLocaleString("en-US");
  if (a >= 1) return p.toFixed(2);
  return p.toPrecision(4);
}
