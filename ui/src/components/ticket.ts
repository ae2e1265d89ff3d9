// The order ticket's sums: what the entered amount means in base units and
// dollars, whether the order may be reviewed, and the order it sends.

import type { OrderParams } from "../wire";
import { usd2 } from "./format";
import { amountField, priceField } from "./typedNumber";

export interface TicketForm {
  orderType: "limit" | "market";
  limitText: string;
  unit: "base" | "usd";
  qtyText: string;
}

export interface TicketSums {
  price: number;
  baseQty: number;
  usdValue: number;
  overCap: boolean;
  reviewable: boolean;
  // A price the amount can be valued at: the limit, or the top of book.
  priced: boolean;
  // The sentences under the limit and the quantity fields.
  limitError: string;
  qtyError: string;
}

export function ticketSums(f: TicketForm, refPrice: number | undefined, maxOrder: number, hasSymbol: boolean): TicketSums {
  const limit = f.orderType === "limit" ? priceField(f.limitText) : { value: null, error: "" };
  const qty = amountField(f.qtyText);
  const price = f.orderType === "limit" ? (limit.value ?? 0) : refPrice !== undefined && refPrice > 0 ? refPrice : 0;
  const entered = qty.value ?? 0;
  // A quantity worked out from dollars is sent to 12 significant digits:
  // enough for any lot, and free of the division's last-digit noise
  // (640.3 / 64030 is 0.009999999999999998, sent as 0.01).
  const baseQty = f.unit === "base" ? entered : price === 0 ? 0 : Number((entered / price).toPrecision(12));
  const usdValue = f.unit === "usd" ? entered : entered * price;
  const overCap = maxOrder > 0 && usdValue > maxOrder;
  const reviewable = baseQty > 0 && (f.orderType === "market" || price > 0) && hasSymbol && !overCap;
  return { price, baseQty, usdValue, overCap, reviewable, priced: price > 0, limitError: limit.error, qtyError: qty.error };
}

// The line under the quantity: its value in the other unit, and for a market
// order what it is valued at. Without a price there is nothing to value it
// at, and the line says so rather than show $0.00.
export function estimateText(f: TicketForm, sums: TicketSums, base: string): string {
  const other =
    f.unit === "base"
      ? `≈ ${sums.priced ? usd2(sums.usdValue) : "—"}`
      : `≈ ${sums.baseQty > 0 ? sums.baseQty.toFixed(6) : sums.priced ? "0" : "—"} ${base}`;
  if (f.orderType === "limit") return other;
  return other + (sums.priced ? " · valued at top of book" : " · no price from the book yet to value it");
}

// The order "place_manual_order" receives, and so the one the review shows.
export function orderParams(f: TicketForm, sums: TicketSums, side: "buy" | "sell", symbol: string): OrderParams {
  const params: OrderParams = { side, currency_pair: symbol, quantity: sums.baseQty, order_type: f.orderType };
  if (f.orderType === "limit") params.price = sums.price;
  return params;
}

// A number written out in full, every digit it is sent with and no
// exponent: 0.00001234 stays 0.00001234 where two decimals would say 0.00,
// and the text reads back as the very same number.
export function plainNumber(n: number): string {
  const text = String(n);
  const m = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(text);
  if (!m) return text;
  const [, sign, lead, tail = "", exp] = m;
  const e = Number(exp);
  const digits = lead + tail;
  if (e < 0) return `${sign}0.${"0".repeat(-e - 1)}${digits}`;
  return sign + (digits.length <= e + 1 ? digits.padEnd(e + 1, "0") : `${digits.slice(0, e + 1)}.${digits.slice(e + 1)}`);
}

// A bid or ask in the ticket's head: two decimals from 1 up, four
// significant digits below, so a price below a cent does not read as 0.00.
export function bookPriceText(n: number | undefined): string {
  if (n === undefined || !Number.isFinite(n)) return "—";
  return Math.abs(n) >= 1 ? n.toFixed(2) : plainNumber(Number(n.toPrecision(4)));
}

// The reference quantity as the field shows it: 8 decimals, no trailing zeros.
export function refQtyText(q: number | undefined): string {
  if (!(q !== undefined && q > 0)) return "";
  return q.toFixed(8).replace(/\.?0+$/, "");
}

export function ticketSettings(s: unknown): { dryRun: boolean; maxOrder: number } {
  const o = (s && typeof s === "object" ? s : {}) as Record<string, unknown>;
  const max = typeof o.max_order_usd === "number" ? o.max_order_usd : Number(o.max_order_usd);
  return { dryRun: o.dry_run !== false, maxOrder: Number.isFinite(max) ? max : 0 };
}
