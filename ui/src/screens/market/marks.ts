// Open orders and active limit-swap rules as price marks on the chart.

import type { Order } from "../../data/queries";
import { venueLabel } from "../../venues/catalogue";
import { venueSymbol } from "../../venues/pairs";

export interface OrderMark {
  platform: string;
  currency_pair: string;
  side: string;
  price?: number;
  limitRule?: boolean;
}

export function marksFrom(orders: unknown, rules: unknown): OrderMark[] {
  const out: OrderMark[] = [];
  if (Array.isArray(orders)) {
    for (const o of orders as Order[]) {
      out.push({ platform: String(o.platform ?? ""), currency_pair: String(o.currency_pair ?? ""), side: String(o.side ?? ""), price: Number(o.price) });
    }
  }
  if (Array.isArray(rules)) {
    // A rule is read field by field; any field may be missing.
    // eslint-disable-next-line @typescript-eslint/no-explicit-any -- see above
    for (const r of rules as Record<string, any>[]) {
      if (!r || r.active !== true || r.type !== "price_trigger" || r.action?.type !== "wallet_swap") continue;
      const price = r.action.price ?? r.trigger?.value;
      out.push({
        platform: String(r.platform ?? ""),
        currency_pair: String(r.trigger?.asset ?? ""),
        side: String(r.action.side ?? ""),
        price: price === undefined ? undefined : Number(price),
        limitRule: true,
      });
    }
  }
  return out;
}

const squash = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, "");

export interface PlacedMark {
  mark: OrderMark;
  onVenue: string | null; // the series it goes on; null = the first series
  title: string;
}

// Which marks belong on the chart of `pair`, and on which venue's series.
export function placeMarks(marks: OrderMark[], pair: string, seriesVenues: string[]): PlacedMark[] {
  const out: PlacedMark[] = [];
  for (const m of marks) {
    if (m.price === undefined || !Number.isFinite(m.price)) continue;
    const sym = venueSymbol(pair, m.platform);
    if (!sym || squash(sym) !== squash(m.currency_pair)) continue;
    const has = seriesVenues.includes(m.platform);
    if (!has && !m.limitRule) continue;
    if (!has && seriesVenues.length === 0) continue;
    const side = m.side.toUpperCase();
    const title = m.limitRule ? `LIMIT ${side}${has ? "" : ` · ${venueLabel(m.platform)}`}` : side;
    out.push({ mark: m, onVenue: has ? m.platform : null, title });
  }
  return out;
}
