// The rule while it is being edited: the option tables with their labels,
// the defaults of a new rule of each kind, the indicator condition labels
// and the normaliser that turns the edited state into the JSON the core's
// "update_rule" reads. While editing, a number field holds whatever its
// input holds (a number from storage, or the typed text, possibly empty);
// only the normaliser turns them into numbers.

import { readSignedDecimal } from "../../components/typedNumber";
import { venueCatalogue } from "../../venues/catalogue";
import type { NumField, RuleAction, IndicatorSpec, Rule } from "../../wire";
export type {
  NumField,
  RuleAction,
  IndicatorSpec,
  LinePoint,
  PriceTrigger,
  SpreadPart,
  EventPart,
  PriceGuard,
  PnlPart,
  SchedulePart,
  Rule,
} from "../../wire";

export type RuleKind =
  | "price_trigger"
  | "indicator_trigger"
  | "schedule_trigger"
  | "spread_trigger"
  | "event_trigger"
  | "pnl_trigger";

export interface Option {
  value: string;
  label: string;
}

const rows = (...pairs: [string, string][]): Option[] => pairs.map(([value, label]) => ({ value, label }));

export const ruleKindOptions = rows(
  ["price_trigger", "Price trigger"],
  ["indicator_trigger", "Indicator trigger"],
  ["schedule_trigger", "Scheduled"],
  ["spread_trigger", "Spread / Arbitrage"],
  ["event_trigger", "Event trigger"],
  ["pnl_trigger", "Perp PnL (close all)"],
);

export const ruleKinds: readonly RuleKind[] = ruleKindOptions.map((o) => o.value as RuleKind);

export const venueOptions: Option[] = [
  { value: "", label: "Default (first enabled)" },
  ...venueCatalogue.map((v) => ({ value: v.id, label: v.label })),
];

export const priceConditionOptions = rows(
  ["price_above", "Price ≥ (above)"],
  ["price_below", "Price ≤ (below)"],
  ["change_pct_up", "Rises % from baseline"],
  ["change_pct_down", "Drops % from baseline"],
  ["change_pct_any", "Moves ±% from baseline"],
);

export const spreadConditionOptions = rows(
  ["ask_lt_bid", "Inverted (ask < bid)"],
  ["spread_pct_below", "Spread narrows below %"],
  ["spread_pct_above", "Spread widens above %"],
  ["cross_pair_arb", "Cross-pair arb (bid > ask by %)"],
  ["any_venue_arb", "Arb across all connected venues (alert only)"],
);

export const scheduleActionOptions = rows(
  ["place_order", "Place order"],
  ["log_balances", "Log balances"],
  ["cancel_all_open", "Cancel open orders"],
);

export const triggerActionOptions = rows(["place_order", "Place order"], ["notify", "Notify only (no trade)"]);

export const quantityModeOptions = rows(
  ["fixed", "Fixed quantity"],
  ["fixed_usd", "Fixed $ amount"],
  ["balance_pct_usd", "% of USD balance"],
  ["balance_pct_asset", "% of asset balance"],
);

export const sideOptions = rows(["buy", "Buy"], ["sell", "Sell"]);

export const orderTypeOptions = rows(["market", "Market"], ["limit", "Limit"]);

export const guardConditionOptions = rows(["price_above", "Price above"], ["price_below", "Price below"]);

export const indicatorOptions = rows(
  ["rsi", "RSI"],
  ["macd", "MACD"],
  ["sma", "SMA"],
  ["ema", "EMA"],
  ["bollinger", "Bollinger bands"],
);

export const intervalOptions = rows(
  ["1m", "1 minute"],
  ["15m", "15 minutes"],
  ["1h", "1 hour"],
  ["4h", "4 hours"],
  ["1d", "1 day"],
);

export const bandOptions = rows(
  ["", "Auto (upper ↑ / lower ↓)"],
  ["upper", "Upper"],
  ["middle", "Middle"],
  ["lower", "Lower"],
);

export const pnlConditionOptions = rows(
  ["roi_above", "ROI rises to (take-profit)"],
  ["roi_below", "ROI falls to (stop-loss)"],
);

export const defaultIndicatorPeriod: Readonly<Record<string, number>> = {
  rsi: 14,
  macd: 12,
  sma: 20,
  ema: 20,
  bollinger: 20,
};

const empty = (x: unknown) => x === undefined || x === null || x === "";

export function indicatorConditionOptions(spec: IndicatorSpec | null | undefined, level: NumField): Option[] {
  const kind = spec?.kind ?? "";
  const n = !empty(spec?.period) ? String(spec?.period) : kind in defaultIndicatorPeriod ? String(defaultIndicatorPeriod[kind]) : "";
  const L = empty(level) ? "the level" : String(level);
  const K = kind.toUpperCase();
  const both = (above: string, below: string) => rows(["cross_above", above], ["cross_below", below]);
  switch (kind) {
    case "rsi":
      return both(`RSI(${n}) crosses above ${L}`, `RSI(${n}) crosses below ${L}`);
    case "macd":
      return both("MACD crosses above signal (bullish)", "MACD crosses below signal (bearish)");
    case "bollinger":
      return both("Price crosses above the band", "Price crosses below the band");
  }
  if (!empty(spec?.slow_period)) {
    const s = String(spec?.slow_period);
    return both(`${K}(${n}) crosses above ${K}(${s})`, `${K}(${n}) crosses below ${K}(${s})`);
  }
  return both(`Price crosses above ${K}(${n})`, `Price crosses below ${K}(${n})`);
}

export function isPercentCondition(condition: string | undefined): boolean {
  return condition === "change_pct_up" || condition === "change_pct_down" || condition === "change_pct_any";
}

export function defaultOrderAction(): RuleAction {
  return { type: "place_order", side: "buy", currency_pair: "btcusd", order_type: "market", quantity: "", quantity_mode: "fixed" };
}

export function newSpreadLeg(): RuleAction {
  return { type: "place_order", side: "buy", currency_pair: "", order_type: "market", quantity: "" };
}

export function newRuleId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  return typeof c?.randomUUID === "function" ? c.randomUUID() : `rule_${Date.now()}`;
}

export function newRule(kind: string = "price_trigger"): Rule {
  const base: Rule = {
    id: newRuleId(),
    name: "",
    type: kind,
    active: false,
    one_shot: false,
    platform: "",
    createdAt: String(Date.now()),
  };
  switch (kind) {
    case "price_trigger":
      return { ...base, trigger: { asset: "btcusd", condition: "price_below", value: "" }, action: defaultOrderAction() };
    case "indicator_trigger":
      return {
        ...base,
        one_shot: true,
        trigger: { asset: "btcusd", condition: "cross_below", value: 30, indicator: { kind: "rsi", interval: "1h", period: 14 } },
        action: { ...defaultOrderAction(), type: "notify" },
      };
    case "schedule_trigger":
      return { ...base, schedule: { cron: "", description: "" }, action: defaultOrderAction() };
    case "spread_trigger":
      return {
        ...base,
        spread: { pair: "btcusd", condition: "ask_lt_bid", condition_value: "", alert_only: false, poll_seconds: 10, cooldown_seconds: 60 },
        orders: [],
      };
    case "event_trigger":
      return { ...base, event: { name: "", condition_value: "" }, action: defaultOrderAction() };
    case "pnl_trigger":
      return { ...base, one_shot: true, pnl_trigger: { condition: "roi_above", value: "", scope: "all_perps", poll_seconds: 5 } };
    default:
      return base;
  }
}

// Nothing for an empty field (absent, or text of only spaces, as the
// editor's checks read it); otherwise the value as a number. Text that is
// not a number gives NaN, which JSON carries as null, so it never travels
// as 0.
function num(x: unknown): number | undefined {
  if (typeof x === "number") return Number.isFinite(x) ? x : NaN;
  if (x === undefined || x === null) return undefined;
  const r = readSignedDecimal(String(x));
  if (r.kind === "empty") return undefined;
  return r.kind === "number" ? r.value : NaN;
}

function dropOrNumber(o: Record<string, unknown>, key: string) {
  const v = num(o[key]);
  if (v === undefined) delete o[key];
  else o[key] = v;
}

function normaliseAction(a: RuleAction) {
  for (const key of ["quantity", "budget_value", "price"]) dropOrNumber(a, key);
}

export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

// The JSON that "update_rule" takes. Fields the editor does not show
// (triggeredAt, a trend line, a wallet swap, a template id…) pass unchanged.
export function normaliseRule(rule: Rule): Rule {
  const r = deepCopy(rule);
  const t = r.trigger;
  if (t) {
    t.value = num(t.value) ?? 0;
    const ind = t.indicator;
    if (ind) {
      for (const key of ["period", "slow_period", "signal_period", "std_dev"]) dropOrNumber(ind, key);
      if (empty(ind.band)) delete ind.band;
    }
    if (t.baseline_price !== undefined) t.baseline_price = num(t.baseline_price) ?? null;
  }
  const s = r.spread;
  if (s) {
    s.condition_value = num(s.condition_value) ?? null;
    s.poll_seconds = num(s.poll_seconds) ?? 10;
    s.cooldown_seconds = num(s.cooldown_seconds) ?? 60;
    if (empty(s.pair_b)) delete s.pair_b;
    if (empty(s.platform_b)) delete s.platform_b;
    if (s.condition === "any_venue_arb") {
      s.alert_only = true;
      delete s.pair_b;
      delete s.platform_b;
      delete r.platform;
      r.orders = [];
    }
  }
  if (r.action) normaliseAction(r.action);
  if (Array.isArray(r.orders)) r.orders.forEach(normaliseAction);
  const e = r.event;
  if (e && "window_duration_minutes" in e && e.window_duration_minutes !== undefined) {
    e.window_duration_minutes = num(e.window_duration_minutes) ?? null;
  }
  if (r.price_guard) r.price_guard.value = num(r.price_guard.value) ?? 0;
  const p = r.pnl_trigger;
  if (p) {
    p.value = num(p.value) ?? 0;
    p.poll_seconds = num(p.poll_seconds) ?? 5;
    p.scope = p.scope || "all_perps";
  }
  if (empty(r.platform)) delete r.platform;
  return r;
}

// ---- editing operations: each returns a fresh copy with one change ----

type Part = "trigger" | "spread" | "schedule" | "event" | "price_guard" | "pnl_trigger";

export function setTop(rule: Rule, field: "name" | "platform" | "active" | "one_shot", value: unknown): Rule {
  const r = deepCopy(rule);
  (r as Record<string, unknown>)[field] = value;
  return r;
}

export function setPart(rule: Rule, part: Part, field: string, value: unknown): Rule {
  const r = deepCopy(rule);
  const obj = ((r[part] as Record<string, unknown> | null | undefined) ?? {}) as Record<string, unknown>;
  obj[field] = value;
  (r as Record<string, unknown>)[part] = obj;
  return r;
}

export function setAction(rule: Rule, field: string, value: unknown): Rule {
  const r = deepCopy(rule);
  r.action = r.action ?? { type: "place_order" };
  r.action[field] = value;
  return r;
}

export function setIndicator(rule: Rule, field: string, value: unknown): Rule {
  const r = deepCopy(rule);
  const t = (r.trigger = r.trigger ?? {});
  const ind = (t.indicator = t.indicator ?? {});
  if (field === "kind") {
    const kind = String(value);
    t.indicator = { kind, interval: ind.interval || "1h", period: defaultIndicatorPeriod[kind] };
    if (kind === "rsi" && (empty(t.value) || Number(t.value) === 0)) t.value = 30;
    return r;
  }
  ind[field] = value;
  return r;
}

// Only while creating: the new kind's defaults, keeping what the user
// already said about the rule itself.
export function changeKind(rule: Rule, kind: string): Rule {
  const next = newRule(kind);
  next.id = rule.id;
  next.name = rule.name;
  next.active = rule.active;
  next.platform = rule.platform;
  next.createdAt = rule.createdAt;
  if (kind !== "pnl_trigger") next.one_shot = rule.one_shot;
  return next;
}

export function addLeg(rule: Rule): Rule {
  const r = deepCopy(rule);
  r.orders = [...(r.orders ?? []), newSpreadLeg()];
  return r;
}

export function removeLeg(rule: Rule, index: number): Rule {
  const r = deepCopy(rule);
  r.orders = (r.orders ?? []).filter((_, i) => i !== index);
  return r;
}

export function setLeg(rule: Rule, index: number, field: string, value: unknown): Rule {
  const r = deepCopy(rule);
  r.orders = (r.orders ?? []).map((leg, i) => (i === index ? { ...leg, [field]: value } : leg));
  return r;
}

export function switchGuard(rule: Rule, on: boolean): Rule {
  const r = deepCopy(rule);
  r.price_guard = on ? (r.price_guard ?? { asset: "btcusd", condition: "price_above", value: "" }) : null;
  return r;
}
