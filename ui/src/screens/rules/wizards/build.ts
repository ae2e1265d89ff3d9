// The rules the chat wizards build from their answers, and the texts that
// confirm them: pure, so each wizard's screen only collects answers.

import { plainNumber } from "../../../components/ticket";
import { readPlainDecimal, typedField, type FieldValue } from "../../../components/typedNumber";
import { venueLabel } from "../../../venues/catalogue";
import { pairLabel, venueSymbol } from "../../../venues/pairs";
import type { Rule, RuleAction } from "../ruleModel";

export const SPOT_PAIRS = ["btcusd", "ethusd", "solusd", "dogeusd", "xrpusd"];
export const PERP_PAIRS = ["BTC-USDT-SWAP", "ETH-USDT-SWAP", "SOL-USDT-SWAP", "DOGE-USDT-SWAP", "XRP-USDT-SWAP"];
export type Market = "spot" | "perp";
export const marketPairs = (m: Market | null) => (m === "perp" ? PERP_PAIRS : m === "spot" ? SPOT_PAIRS : []);

export const EVENTS = ["FOMC rate decision", "CPI release", "Non-Farm Payrolls", "GDP release", "Fed Chair speech"];
export const OUTCOMES = ["cut", "hike", "hold", "above expectations", "below expectations", "in line"];

// A prefix, the time in base 36, the running count when one run builds
// several rules, then random base-36 characters.
export function wizardId(prefix: "spread_" | "event_" | "rule_", count?: number, nowMs = Date.now()): string {
  const n = prefix === "rule_" ? 4 : 3;
  let random = "";
  while (random.length < n) random += Math.random().toString(36).slice(2);
  return `${prefix}${nowMs.toString(36)}${count === undefined ? "" : String(count)}${random.slice(0, n)}`;
}

export type SizeUnit = "asset" | "usd";

// A number a wizard stores, as the one reader reads it: the fields let a step
// on only once it reads, so NaN never reaches a rule.
export const storedNumber = (text: string | number): number =>
  typeof text === "number" ? text : (readPlainDecimal(text).kind === "number" ? Number(text.trim()) : NaN);

// The same number as the review, the rule's name and the confirmation show
// it: the digits stored, not the digits typed ("060000." is 60000).
export const storedText = (text: string | number): string => plainNumber(storedNumber(text));

// The arb margin, a percentage above 0.
export function marginField(text: string): FieldValue {
  return typedField(text, {
    what: "a margin",
    example: "a percentage, digits, with a point for decimals (like 0.5)",
    min: 0,
    minIncluded: false,
    range: "Type a margin above 0 %.",
  });
}

export function sizeFields(unit: SizeUnit, amount: string | number): RuleAction {
  return unit === "usd" ? { quantity_mode: "fixed_usd", budget_value: storedNumber(amount) } : { quantity_mode: "fixed", quantity: storedNumber(amount) };
}

const labels = (ids: string[]) => ids.map(venueLabel).join(", ");
const plural = (k: number) => (k === 1 ? "" : "s");

// ---- arbitrage ----

export interface ArbAnswers {
  market: Market;
  pair: string;
  allVenues: boolean;
  selected: string[];
  margin: number | string;
  cooldown: number;
  execute: boolean; // the effective mode
  size: string;
  unit: SizeUnit;
  dryRun: boolean;
  todayVenues: string[];
}

export function buildArbRules(a: ArbAnswers, nowMs = Date.now()): Rule[] {
  const margin = storedNumber(a.margin);
  const base = { active: true, one_shot: false, createdAt: String(nowMs) };
  if (a.allVenues) {
    return [
      {
        id: wizardId("spread_", undefined, nowMs),
        name: `Arb: ${pairLabel(a.pair)} across all connected venues (≥${a.margin}%)`,
        type: "spread_trigger",
        ...base,
        spread: { pair: a.pair, condition: "any_venue_arb", condition_value: margin, alert_only: true, poll_seconds: 10, cooldown_seconds: Number(a.cooldown) },
        orders: [],
      },
    ];
  }
  const rules: Rule[] = [];
  for (const A of a.selected) {
    for (const B of a.selected) {
      if (A === B) continue;
      const sa = venueSymbol(a.pair, A);
      const sb = venueSymbol(a.pair, B);
      if (!sa || !sb) continue;
      const size = sizeFields(a.unit, a.size);
      const orders: RuleAction[] = a.execute
        ? [
            { type: "place_order", side: "sell", platform: A, currency_pair: sa, order_type: "market", ...size },
            { type: "place_order", side: "buy", platform: B, currency_pair: sb, order_type: "market", ...size },
          ]
        : [];
      rules.push({
        id: wizardId("spread_", rules.length, nowMs),
        name: `${a.execute ? "Arb exec" : "Arb"}: ${venueLabel(A)} bid > ${venueLabel(B)} ask (${pairLabel(a.pair)}, ≥${a.margin}%)`,
        type: "spread_trigger",
        ...base,
        platform: A,
        spread: {
          pair: sa, pair_b: sb, platform_b: B, condition: "cross_pair_arb", condition_value: margin,
          alert_only: !a.execute, poll_seconds: 10, cooldown_seconds: Number(a.cooldown),
        },
        orders,
      });
    }
  }
  if (rules.length === 0) throw new Error("No valid exchange pairs to watch.");
  return rules;
}

export function arbConfirmation(a: ArbAnswers, k: number): string {
  const pl = pairLabel(a.pair);
  if (a.allVenues)
    return `✓ Created an arb alert for ${pl} across all connected venues (${labels(a.todayVenues)} today), firing at ≥${a.margin}% margin (${a.cooldown}s cooldown). Venues you connect later are included automatically.`;
  const L = labels(a.selected);
  if (a.execute)
    return `✓ Created ${k} arb execution rule${plural(k)} — ${pl} across ${L}, ≥${a.margin}% margin. Fires ${a.size}${a.unit === "usd" ? " USD" : ""} per leg (sell the rich bid / buy the cheap ask).${a.dryRun ? " Dry run is ON." : " LIVE."}`;
  return `✓ Created ${k} arb alert${plural(k)} — ${pl} across ${L}, firing at ≥${a.margin}% margin (${a.cooldown}s cooldown).`;
}

// ---- stealth order ----

export interface StealthAnswers {
  side: "buy" | "sell";
  venue: string;
  pair: string;
  direction: "above" | "below";
  stop: string;
  orderType: "limit" | "market";
  limit: string;
  unit: SizeUnit;
  amount: string;
}

export const sign = (d: "above" | "below") => (d === "above" ? "≥" : "≤");

export function buildStealthRule(a: StealthAnswers, nowMs = Date.now()): Rule {
  const symbol = venueSymbol(a.pair, a.venue);
  if (!symbol) throw new Error("Pair not tradable on this exchange.");
  const limit = a.orderType === "limit";
  const pricePart = limit ? `@ ${storedText(a.limit)}` : "@ market";
  return {
    id: wizardId("rule_", undefined, nowMs),
    name: `Stealth ${a.side.toUpperCase()} ${pairLabel(a.pair)} ${pricePart} when ${sign(a.direction)} ${storedText(a.stop)}`,
    type: "price_trigger",
    active: true,
    one_shot: true,
    createdAt: String(nowMs),
    platform: a.venue,
    trigger: { asset: symbol, condition: a.direction === "above" ? "price_above" : "price_below", value: storedNumber(a.stop) },
    action: {
      type: "place_order",
      side: a.side,
      currency_pair: symbol,
      order_type: a.orderType,
      ...(limit ? { price: storedNumber(a.limit) } : {}),
      ...sizeFields(a.unit, a.amount),
    },
  };
}

export function stealthConfirmation(a: StealthAnswers): string {
  const unit = a.unit === "usd" ? " USD" : "";
  const limitPart = a.orderType === "limit" ? ` @ $${storedText(a.limit)}` : "";
  return `✓ Stealth ${a.side} order armed on ${venueLabel(a.venue)}: when ${pairLabel(a.pair)} ${sign(a.direction)} $${storedText(a.stop)}, submit a ${a.orderType} ${a.side} of ${storedText(a.amount)}${unit}${limitPart}. Nothing rests on the book until then.`;
}

// ---- trade the news ----

export interface Template {
  id: string;
  name: string;
}

export interface NewsAnswers {
  event: string;
  outcome: string;
  reaction: "alert" | "trade" | "rebalance";
  template?: Template;
  pair?: string;
  side: "buy" | "sell";
  amount: string;
  unit: SizeUnit;
  venues: string[];
  dryRun: boolean;
}

export function buildNewsRules(a: NewsAnswers, nowMs = Date.now()): Rule[] {
  const base = { type: "event_trigger", active: true, one_shot: true, createdAt: String(nowMs), event: { name: a.event, condition_value: a.outcome } };
  if (a.reaction === "rebalance") {
    const t = a.template ?? { id: "", name: "" };
    return [
      {
        id: wizardId("event_", undefined, nowMs),
        name: `News rebalance → ${t.name}: ${a.event} = ${a.outcome}`,
        ...base,
        action: { type: "rebalance", template_id: t.id },
      },
    ];
  }
  if (a.venues.length === 0) throw new Error("Pick at least one venue.");
  return a.venues.map((venue, i) => ({
    id: wizardId("event_", i, nowMs),
    name:
      a.reaction === "trade"
        ? `News ${a.side.toUpperCase()} ${pairLabel(a.pair ?? "")} on ${venueLabel(venue)}: ${a.event} = ${a.outcome}`
        : `News alert: ${a.event} = ${a.outcome} (${venueLabel(venue)})`,
    ...base,
    platform: venue,
    action:
      a.reaction === "trade"
        ? { type: "place_order", side: a.side, currency_pair: venueSymbol(a.pair ?? "", venue), order_type: "market", ...sizeFields(a.unit, a.amount) }
        : { type: "notify" },
  }));
}

export function newsConfirmation(a: NewsAnswers): string {
  const mode = a.dryRun ? " Dry run is ON." : " LIVE.";
  if (a.reaction === "rebalance")
    return `✓ Auto-rebalance armed: when "${a.event}" = "${a.outcome}", rebalance all eligible accounts to "${a.template?.name ?? ""}".${mode}`;
  if (a.reaction === "trade")
    return `✓ Trade-the-news armed: when "${a.event}" = "${a.outcome}", ${a.side} ${a.amount}${a.unit === "usd" ? " USD" : ""} ${pairLabel(a.pair ?? "")} on ${labels(a.venues)}.${mode}`;
  return `✓ News alert armed: notify when "${a.event}" = "${a.outcome}".`;
}

// ---- automated rebalancing ----

export interface RebalanceAnswers {
  event: string;
  outcome: string;
  template: Template;
  window: boolean;
  start: string; // local date-time input text
  stop: string;
  repeat: boolean;
  dryRun: boolean;
}

// Minutes between two local date-time texts; NaN when either is not a time.
export function windowMinutes(start: string, stop: string): number {
  return (new Date(stop).getTime() - new Date(start).getTime()) / 60000;
}

export function windowValid(start: string, stop: string): boolean {
  return start !== "" && stop !== "" && windowMinutes(start, stop) > 0;
}

export function buildRebalanceRule(a: RebalanceAnswers, nowMs = Date.now()): Rule {
  const event: Rule["event"] = { name: a.event, condition_value: a.outcome };
  if (a.window) {
    event.window_start = new Date(a.start).toISOString();
    event.window_duration_minutes = Math.max(1, Math.round(windowMinutes(a.start, a.stop)));
  }
  return {
    id: wizardId("event_", undefined, nowMs),
    name: `Auto-rebalance → ${a.template.name}: ${a.event} = ${a.outcome}`,
    type: "event_trigger",
    active: true,
    one_shot: !a.repeat,
    createdAt: String(nowMs),
    event,
    action: { type: "rebalance", template_id: a.template.id },
  };
}

export const localTime = (text: string) => new Date(text).toLocaleString();

export function rebalanceConfirmation(a: RebalanceAnswers): string {
  const window = a.window ? ` Active ${localTime(a.start)} → ${localTime(a.stop)}.` : "";
  return `✓ Auto-rebalance armed: when "${a.event}" = "${a.outcome}", rebalance all eligible accounts to "${a.template.name}".${window}${a.dryRun ? " Dry run is ON." : " LIVE."}`;
}
