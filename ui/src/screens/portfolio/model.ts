// The figures of the portfolio screens: valuing an exchange account at its
// own spot prices, the doughnut and ring segments, the status words, icons
// and venue names the run views share, the template editor's 100 % rule and
// how a pushed rebalance event changes the shown session. Every amount a run
// sends comes from the core; nothing here sizes an order.

import { localeFormat, maybeNum, num } from "../../components/format";
import type { Balance, Instrument, PriceData } from "../../data/queries";
import { venueLabel } from "../../venues/catalogue";
import type {
  TemplateAsset,
  AllocationTemplate,
  AccountPlan,
  AllocationActual,
  RebalanceSession,
  RebalanceEvent,
} from "../../wire";
export type {
  TemplateAsset,
  AllocationTemplate,
  DriftRow,
  PlannedOrder,
  SkippedOrder,
  AccountPlan,
  OrderRecord,
  AllocationActual,
  AccountResult,
  RebalanceSession,
  RebalanceEvent,
} from "../../wire";

export const STABLES = ["USD", "USDT", "USDC", "BUSD", "DAI"] as const;
export const QUOTE_RANK: Readonly<Record<string, number>> = { USD: 0, USDC: 1, USDT: 2, DAI: 3, TUSD: 4, BUSD: 5, UST: 6 };

const COLOURS: Readonly<Record<string, string>> = {
  BTC: "#F97316",
  ETH: "#627EEA",
  USD: "#10B981",
  USDT: "#26A17B",
  USDC: "#2775CA",
  SOL: "#A855F7",
  DOGE: "#EAB308",
  XRP: "#0085CB",
  LTC: "#B8B8B8",
  ADA: "#0033AD",
  DAI: "#F5AC37",
};

export function assetColour(symbol: string): string {
  return COLOURS[String(symbol ?? "").toUpperCase()] ?? "#9CA3AF";
}

// The card's own table has no DAI colour.
export function cardColour(currency: string): string {
  const c = normaliseAsset(currency);
  return c === "DAI" ? "#9CA3AF" : assetColour(c);
}

export function normaliseAsset(currency: string): string {
  const c = String(currency ?? "").toUpperCase();
  return c === "XBT" || c === "XXBT" ? "BTC" : c;
}

export function isStable(currency: string): boolean {
  return (STABLES as readonly string[]).includes(String(currency ?? "").toUpperCase());
}

export interface SpotEntry {
  symbol: string;
  rank: number;
}

export function spotMap(instruments: readonly Instrument[]): Map<string, SpotEntry> {
  const out = new Map<string, SpotEntry>();
  for (const i of instruments) {
    if (i.kind && i.kind !== "spot") continue;
    if (!i.base || !i.symbol) continue;
    const rank = QUOTE_RANK[String(i.quote ?? "").toUpperCase()];
    if (rank === undefined) continue;
    const base = normaliseAsset(i.base);
    const had = out.get(base);
    if (!had || rank < had.rank) out.set(base, { symbol: i.symbol, rank });
  }
  return out;
}

export function priceSymbols(balances: readonly Balance[], spot: Map<string, SpotEntry>): string[] {
  const out: string[] = [];
  for (const b of balances) {
    if (!b.currency || isStable(b.currency)) continue;
    const s = spot.get(normaliseAsset(b.currency))?.symbol;
    if (s && !out.includes(s)) out.push(s);
  }
  return out;
}

export function priceOf(
  currency: string,
  spot: Map<string, SpotEntry>,
  prices: Record<string, PriceData> | undefined,
): number | undefined {
  if (isStable(currency)) return 1;
  const s = spot.get(normaliseAsset(currency))?.symbol;
  const p = s ? prices?.[s] : undefined;
  if (!p) return undefined;
  const last = maybeNum(p.last);
  if (last !== undefined && last > 0) return last;
  const ask = maybeNum(p.ask);
  return ask !== undefined && ask > 0 ? ask : undefined;
}

export interface CardRow {
  currency: string;
  balance: number;
  value: number;
  price: number | undefined;
}

export interface CardFigures {
  rows: CardRow[];
  total: number;
  cash: CardRow | undefined;
  cashPct: number;
}

export function cardFigures(
  balances: readonly Balance[],
  spot: Map<string, SpotEntry>,
  prices: Record<string, PriceData> | undefined,
): CardFigures {
  const rows: CardRow[] = [];
  for (const b of balances) {
    const balance = num(b.balance);
    const price = priceOf(b.currency, spot, prices);
    const value = (price ?? 0) * balance;
    if (value > 0.01 || isStable(b.currency)) rows.push({ currency: b.currency, balance, value, price });
  }
  rows.sort((a, b) => b.value - a.value);
  const total = rows.reduce((s, r) => s + r.value, 0);
  const cash = rows.find((r) => isStable(r.currency));
  return { rows, total, cash, cashPct: cash && total > 0 ? (cash.value / total) * 100 : 0 };
}

export function ageText(since: number | undefined, now: number): string {
  if (!since) return "";
  const s = Math.floor((now - since) / 1000);
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  return `${Math.floor(s / 3600)}h ago`;
}

// Money follows the user's locale (as Reports and Rules do).
// A value that rounds to zero is shown as zero, never "-0".
function unsignedZero(n: number, digits: number): number {
  const v = num(n);
  return Math.abs(v) < 0.5 * 10 ** -digits ? 0 : v;
}

export function money0(n: number, locale?: string): string {
  return `$${localeFormat(locale, { maximumFractionDigits: 0 }).format(unsignedZero(n, 0))}`;
}

export function money2(n: number, locale?: string): string {
  return `$${localeFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(unsignedZero(n, 2))}`;
}

// A signed percentage with one decimal: "+2.0", "-1.3", and "0.0" for what
// rounds to zero.
export function signedPct(n: number): string {
  return signedFixed(n, 1);
}

export const dollars = (n: number) => money0(n);

export function donutTotal(total: number): string {
  return total >= 1000 ? `${money0(total / 1000)}k` : money0(total);
}

export interface RingArc {
  symbol: string;
  colour: string;
  dash: string;
  offset: string;
}

// Each arc's dash is its share and the rest of 100, offset by the shares
// drawn before it; a radius of 15.915 makes the circumference 100.
export function ringArcs(
  segments: readonly { symbol: string; value: number }[],
  colour: (symbol: string) => string = assetColour,
): RingArc[] {
  const shown = segments.filter((s) => num(s.value) > 0);
  const total = shown.reduce((s, x) => s + num(x.value), 0);
  if (total <= 0) return [];
  let before = 0;
  return shown.map((s) => {
    const pct = (num(s.value) / total) * 100;
    const arc = { symbol: s.symbol, colour: colour(s.symbol), dash: `${pct.toFixed(2)} ${(100 - pct).toFixed(2)}`, offset: (-before).toFixed(2) };
    before += pct;
    return arc;
  });
}

// Run views

export const STEPS = ["Template", "Drift", "Preview", "Execute", "Report"] as const;
export type Step = (typeof STEPS)[number];
export const STEP_LABELS: Record<Step, string> = {
  Template: "Template",
  Drift: "Action Plan",
  Preview: "Preview",
  Execute: "Execute",
  Report: "Report",
};

export function statusWord(status: string | undefined): string {
  const s = String(status ?? "");
  if (s === "partial") return "Partial Complete";
  return s ? s[0].toUpperCase() + s.slice(1) : "";
}

const ICONS: Record<string, string> = {
  queued: "…",
  submitted: "→",
  partial: "½",
  filled: "✓",
  failed: "✕",
  skipped: "–",
  waiting_sells: "…",
};

export function statusIcon(status: string | undefined): string {
  return ICONS[String(status ?? "")] ?? "•";
}

export function platformName(id: string): string {
  if (id.startsWith("wallet_")) {
    const rest = id.slice("wallet_".length);
    return `Wallet · ${rest ? rest[0].toUpperCase() + rest.slice(1) : ""}`;
  }
  return venueLabel(id);
}

export function driftClass(drift: number): "pm-drift-low" | "pm-drift-mid" | "pm-drift-high" {
  const a = Math.abs(num(drift));
  return a < 1 ? "pm-drift-low" : a <= 5 ? "pm-drift-mid" : "pm-drift-high";
}

export function residualMark(value: number): "pm-bad" | "pm-warn" | "pm-ok" {
  const a = Math.abs(num(value));
  return a > 2 ? "pm-bad" : a > 1 ? "pm-warn" : "pm-ok";
}

// Signed, and unsigned where the figure rounds to zero: never "-0.00" or "+0.00".
function signedFixed(n: number, digits: number): string {
  const v = unsignedZero(n, digits);
  return `${v > 0 ? "+" : ""}${v.toFixed(digits)}`;
}
export const signed1 = (n: number) => signedFixed(n, 1);
export const signed2 = (n: number) => signedFixed(n, 2);

// Records as the core sends them; fields the views do not read are left out.

export function usablePlans(plans: readonly AccountPlan[], selected: ReadonlySet<string>): AccountPlan[] {
  return plans.filter((p) => !p.error && selected.has(p.platform));
}

// What the live view shows before the core has answered: every planned
// order queued, at the core's own quantities and prices.
export function provisionalSession(name: string, dryRun: boolean, plans: readonly AccountPlan[]): RebalanceSession {
  return {
    id: "pending",
    template_name: name,
    status: "running",
    dry_run: dryRun,
    accounts: plans.map((p) => ({
      platform: p.platform,
      portfolio_value_usd: p.portfolio_value_usd,
      total_fees_usd: 0,
      status: "running",
      retry_count: 0,
      max_residual_drift: 0,
      final_allocations: [],
      orders: (p.orders ?? []).map((o) => ({
        action: o.action,
        symbol: o.symbol,
        asset_type: o.asset_type,
        qty_ordered: o.qty,
        notional_usd: o.notional_usd,
        limit_price: o.price,
        status: "queued",
        retries: 0,
        scaled: false,
      })),
    })),
  };
}

// The line a pushed event adds to the run's log, if any.
export function eventLine(ev: RebalanceEvent): string | null {
  const platform = String(ev.platform ?? "");
  if (ev.kind === "order_update" && ev.order) return `${platform}  ${ev.order.action} ${ev.order.symbol} → ${ev.order.status}`;
  if (ev.kind === "account_update") return `${platform}  account ${ev.account_status ?? ""}`;
  if (ev.kind === "session_update") return `session ${ev.session_status ?? ""}`;
  return null;
}

// A pushed event applied to the shown session: an order takes over the
// event's fields (every order of that account with the same symbol and
// action), an account its status.
export function applyEvent(session: RebalanceSession | null, ev: RebalanceEvent): RebalanceSession | null {
  if (!session) return session;
  const platform = String(ev.platform ?? "");
  if (ev.kind === "order_update" && ev.order) {
    const o = ev.order;
    const accounts = session.accounts.map((a) =>
      a.platform !== platform
        ? a
        : { ...a, orders: a.orders.map((x) => (x.symbol === o.symbol && x.action === o.action ? { ...x, ...o } : x)) },
    );
    return { ...session, accounts };
  }
  if (ev.kind === "account_update") {
    const status = String(ev.account_status ?? "");
    return { ...session, accounts: session.accounts.map((a) => (a.platform === platform ? { ...a, status } : a)) };
  }
  return session;
}

// The parts of `next` equal to those of `prev` are taken from `prev`, so a
// session read again (the poll, a retry's answer) keeps the identity of every
// account and order that did not change and only their rows re-render.
export function shareUnchanged<T>(prev: T, next: T): T {
  if (Object.is(prev, next)) return prev;
  if (Array.isArray(prev) && Array.isArray(next)) {
    if (prev.length !== next.length) return next.map((x, i) => (i < prev.length ? shareUnchanged(prev[i], x) : x)) as T;
    let same = true;
    const out = next.map((x, i) => {
      const y = shareUnchanged(prev[i], x);
      if (y !== prev[i]) same = false;
      return y;
    });
    return (same ? prev : out) as T;
  }
  if (prev && next && typeof prev === "object" && typeof next === "object" && !Array.isArray(prev) && !Array.isArray(next)) {
    const p = prev as Record<string, unknown>;
    const n = next as Record<string, unknown>;
    const keys = Object.keys(n);
    let same = keys.length === Object.keys(p).length;
    const out: Record<string, unknown> = {};
    for (const k of keys) {
      const v = shareUnchanged(p[k], n[k]);
      if (v !== p[k] || !(k in p)) same = false;
      out[k] = v;
    }
    return (same ? prev : out) as T;
  }
  return next;
}

export function mergeSession(prev: RebalanceSession | null, next: RebalanceSession | null): RebalanceSession | null {
  return prev && next ? shareUnchanged(prev, next) : next;
}

// The template editor

export interface EditorRow {
  symbol: string;
  weight: string;
}

// Only rows with a symbol are saved, so only they count towards 100 %.
export function weightTotal(rows: readonly EditorRow[]): number {
  return rows
    .filter((r) => r.symbol.trim() !== "")
    .reduce((s, r) => s + (Number.isFinite(Number(r.weight)) ? Number(r.weight) : 0), 0);
}

export function totalOk(total: number): boolean {
  return Math.abs(total - 100) <= 0.1 + 1e-9;
}

export function canSave(name: string, rows: readonly EditorRow[]): boolean {
  return name.trim() !== "" && rows.length > 0 && totalOk(weightTotal(rows));
}

export function templateToSave(id: string, name: string, rows: readonly EditorRow[]): AllocationTemplate {
  return {
    id,
    name: name.trim(),
    assets: rows
      .filter((r) => r.symbol.trim() !== "")
      .map((r) => {
        const w = Number(r.weight);
        return { symbol: r.symbol.trim().toUpperCase(), target_weight: Number.isFinite(w) && r.weight.trim() !== "" ? w : 0, asset_type: "crypto" };
      }),
    created_at: "",
    updated_at: "",
  };
}

export function byWeight(assets: readonly TemplateAsset[]): TemplateAsset[] {
  return [...assets].sort((a, b) => num(b.target_weight) - num(a.target_weight));
}

// The report

export interface ReportCounts {
  filled: number;
  partial: number;
  open: number;
  failed: number;
  skipped: number;
  fees: number;
  maxResidual: number;
  value: number;
}

export function reportCounts(session: RebalanceSession): ReportCounts {
  const c: ReportCounts = { filled: 0, partial: 0, open: 0, failed: 0, skipped: 0, fees: 0, maxResidual: 0, value: 0 };
  for (const a of session.accounts ?? []) {
    for (const o of a.orders ?? []) {
      if (o.status === "filled") c.filled++;
      else if (o.status === "partial") c.partial++;
      else if (o.status === "submitted") c.open++;
      else if (o.status === "failed") c.failed++;
      else if (o.status === "skipped") c.skipped++;
    }
    c.fees += num(a.total_fees_usd);
    c.maxResidual = Math.max(c.maxResidual, num(a.max_residual_drift));
    c.value += num(a.portfolio_value_usd);
  }
  return c;
}

export function ringAllocations(list: readonly AllocationActual[] | undefined, by: "actual_weight" | "target_weight") {
  return [...(list ?? [])]
    .filter((a) => num(a[by]) > 0.05)
    .sort((a, b) => num(b.target_weight) - num(a.target_weight) || a.symbol.localeCompare(b.symbol))
    .map((a) => ({ symbol: a.symbol, value: num(a[by]) }));
}

