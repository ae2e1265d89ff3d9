// The arithmetic of the predictions view: filters, price and closing texts,
// and the checks before buying one contract.

export interface Market {
  id: string;
  title?: string;
  subtitle?: string;
  yes_price?: number | null;
  no_price?: number | null;
  yes_ask?: number | null;
  no_ask?: number | null;
  volume?: number | null;
  volume_24h?: number | null;
  open_interest?: number | null;
  close_time?: string | number | null;
  resolution_criteria?: string | null;
}

export type Source = "kalshi" | "polymarket_us";

export const categories: readonly { id: string | null; label: string; series?: string }[] = [
  { id: null, label: "All" },
  { id: "__mlbgame", label: "MLB Games", series: "KXMLBGAME" },
  { id: "__nbagame", label: "NBA Games", series: "KXNBAGAME" },
  { id: "Politics", label: "Politics" },
  { id: "Elections", label: "Elections" },
  { id: "Crypto", label: "Crypto" },
  { id: "Economics", label: "Economics" },
  { id: "Financials", label: "Financials" },
  { id: "Companies", label: "Companies" },
  { id: "Sports", label: "Sports" },
  { id: "Entertainment", label: "Entertainment" },
  { id: "Climate and Weather", label: "Climate" },
  { id: "Science and Technology", label: "Sci/Tech" },
  { id: "World", label: "World" },
  { id: "Health", label: "Health" },
];

export function marketFilter(source: Source, category: string | null, search: string): Record<string, unknown> {
  const f: Record<string, unknown> = { status: "open", limit: 100 };
  if (source === "kalshi" && category) {
    const row = categories.find((c) => c.id === category);
    if (row?.series) f.series_ticker = row.series;
    else f.category = category;
  }
  if (search.trim()) f.search = search.trim();
  return f;
}

export function sidePrice(m: Market, side: "yes" | "no"): number | undefined {
  const ask = side === "yes" ? m.yes_ask : m.no_ask;
  const price = side === "yes" ? m.yes_price : m.no_price;
  const v = ask ?? price;
  return v === null || v === undefined ? undefined : Number(v);
}

export function centsText(p: number | undefined | null): string {
  return p === undefined || p === null ? "—" : `${Math.round(p * 100)}¢`;
}

function closeMs(t: string | number | null | undefined): number | undefined {
  if (t === null || t === undefined || t === "") return undefined;
  const ms = typeof t === "number" ? t : Date.parse(t);
  return Number.isFinite(ms) ? ms : undefined;
}

export function closingText(t: string | number | null | undefined, now: number): string | undefined {
  const ms = closeMs(t);
  if (ms === undefined) return undefined;
  const left = ms - now;
  if (left <= 0) return "closed";
  const days = left / 86_400_000;
  if (days > 7) return new Date(ms).toLocaleDateString();
  if (days >= 1) return `${Math.floor(days)}d`;
  return `${Math.floor(left / 3_600_000)}h`;
}

export function closesAt(t: string | number | null | undefined): string | undefined {
  const ms = closeMs(t);
  return ms === undefined ? undefined : new Date(ms).toLocaleString();
}

// The refusal text before a pending order, or null when it may be placed.
export function buyRefusal(source: Source, connected: boolean, price: number | undefined, side: "yes" | "no"): string | null {
  if (source === "polymarket_us" && !connected) return "Polymarket US not connected. Add your API key in Settings → Exchanges.";
  if (source === "kalshi" && !connected) return "Kalshi not connected. Add it in Settings → Exchanges.";
  if (price === undefined) return "No price available for this side — Kalshi has no live quote.";
  const cents = Math.round(price * 100);
  if (cents < 1 || cents > 99)
    return `${side.toUpperCase()} side has no usable quote (${cents}¢). Kalshi limits must be 1–99¢.`;
  return null;
}
