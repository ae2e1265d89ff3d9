// What the editor checks before it lets a rule go to the core: a number
// field whose text is not a number, an empty asset or pair, an order
// without a quantity above 0, a window start that is not a date and time
// the rule loops can read, or a window without a length. Each finding is a
// sentence for the field it belongs to, keyed by the field's path
// ("trigger.value", "action.quantity", "orders.0.currency_pair", …), so a
// typo never travels as 0 and arms a rule that trades at once.

import { cronProblem, cronSentence } from "./cron";
import {
  DECIMAL_HINT,
  SIGNED_HINT,
  notNumberSentence,
  readPlainDecimal,
  readSignedDecimal,
  type PlainReading,
} from "../../components/typedNumber";
import { isPercentCondition, type Rule, type RuleAction } from "./ruleModel";

export type RuleErrors = Record<string, string>;

// A window start as the rule loops read it: a date and time with its UTC
// offset (RFC 3339). The time in milliseconds, or null when it does not read.
const RFC3339 = /^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;
export function windowStartTime(text: unknown): number | null {
  if (typeof text !== "string" || !RFC3339.test(text.trim())) return null;
  const ms = Date.parse(text.trim().replace(" ", "T"));
  return Number.isFinite(ms) ? ms : null;
}

// A whole number of minutes of at least 1, as the rule loops need it.
export function windowMinutesOf(value: unknown): number | null {
  const r = readNumber(value);
  return r.kind === "number" && Number.isInteger(r.value) && r.value >= 1 ? r.value : null;
}

// A field's value as the editor holds it: the typed text, read by the one
// plain-decimal reader (signed only where a loss may be typed), or a number
// the stored rule already holds.
export function readRuleNumber(x: unknown, signed = false): PlainReading {
  if (x === undefined || x === null) return { kind: "empty" };
  if (typeof x === "number") return Number.isFinite(x) ? { kind: "number", value: x } : { kind: "invalid", text: String(x) };
  return signed ? readSignedDecimal(String(x)) : readPlainDecimal(String(x));
}
const readNumber = readRuleNumber;

const blank = (x: unknown) => x === undefined || x === null || String(x).trim() === "";

const notANumber = (text: string, signed = false) =>
  notNumberSentence(text, "a number", signed ? `${SIGNED_HINT} (like -5)` : `${DECIMAL_HINT} (like 1.5)`);

// A number field that may be left empty: only text that is not a number is
// refused.
function optionalNumber(errors: RuleErrors, key: string, value: unknown) {
  const r = readNumber(value);
  if (r.kind === "invalid") errors[key] = notANumber(r.text);
}

// A number field that must hold a number: empty is refused too.
function requiredNumber(errors: RuleErrors, key: string, value: unknown, missing: string, signed = false) {
  const r = readNumber(value, signed);
  if (r.kind === "invalid") errors[key] = notANumber(r.text, signed);
  else if (r.kind === "empty") errors[key] = missing;
}

// An amount that must be above 0.
function positiveAmount(errors: RuleErrors, key: string, value: unknown, missing: string, notPositive: string) {
  const r = readNumber(value);
  if (r.kind === "invalid") errors[key] = notANumber(r.text);
  else if (r.kind === "empty") errors[key] = missing;
  else if (r.value <= 0) errors[key] = notPositive;
}

// The field that holds an order's size for its quantity mode. A spread leg
// (compact) shows only the quantity.
export function amountField(a: RuleAction, compact = false): "quantity" | "budget_value" {
  const mode = a.quantity_mode || "fixed";
  if (compact) return mode !== "fixed" && !blank(a.budget_value) && blank(a.quantity) ? "budget_value" : "quantity";
  return mode === "fixed" ? "quantity" : "budget_value";
}

function checkOrder(errors: RuleErrors, prefix: string, a: RuleAction, compact = false) {
  if (blank(a.currency_pair)) errors[`${prefix}.currency_pair`] = "Enter the pair to trade, e.g. btcusd.";
  const field = amountField(a, compact);
  const mode = a.quantity_mode || "fixed";
  if (field === "quantity")
    positiveAmount(errors, `${prefix}.quantity`, a.quantity, "Enter the quantity to trade.", "The quantity must be above 0.");
  else if (mode === "fixed_usd")
    positiveAmount(errors, `${prefix}.budget_value`, a.budget_value, "Enter the amount in USD.", "The amount must be above 0.");
  else positiveAmount(errors, `${prefix}.budget_value`, a.budget_value, "Enter the percentage.", "The percentage must be above 0.");
  optionalNumber(errors, `${prefix}.price`, a.price);
}

// An order action of a price, indicator or event rule: one that places an
// order (the form shows "Place order" when the type is unset).
const placesOrder = (a: RuleAction | undefined): a is RuleAction =>
  !!a && (a.type === undefined || a.type === "" || a.type === "place_order");

export function validateRule(rule: Rule): RuleErrors {
  const errors: RuleErrors = {};
  const t = rule.trigger;
  switch (rule.type) {
    case "price_trigger": {
      if (blank(t?.asset)) errors["trigger.asset"] = "Enter the asset to watch, e.g. btcusd.";
      if (!t?.line)
        requiredNumber(errors, "trigger.value", t?.value, isPercentCondition(t?.condition) ? "Enter the percentage." : "Enter the price.");
      optionalNumber(errors, "trigger.baseline_price", t?.baseline_price);
      if (placesOrder(rule.action)) checkOrder(errors, "action", rule.action);
      break;
    }
    case "indicator_trigger": {
      if (blank(t?.asset)) errors["trigger.asset"] = "Enter the asset to watch, e.g. btcusd.";
      optionalNumber(errors, "trigger.value", t?.value);
      for (const key of ["period", "slow_period", "signal_period", "std_dev"])
        optionalNumber(errors, `trigger.indicator.${key}`, t?.indicator?.[key]);
      if (placesOrder(rule.action)) checkOrder(errors, "action", rule.action);
      break;
    }
    case "schedule_trigger": {
      const cron = cronProblem(rule.schedule?.cron);
      if (cron) errors["schedule.cron"] = cronSentence(cron);
      const a = rule.action;
      if (a?.type === "place_order") {
        if (blank(a.currency_pair)) errors["action.currency_pair"] = "Enter the pair to trade, e.g. btcusd.";
        positiveAmount(errors, "action.quantity", a.quantity, "Enter the quantity to trade.", "The quantity must be above 0.");
      }
      break;
    }
    case "spread_trigger": {
      const s = rule.spread ?? {};
      if (blank(s.pair)) errors["spread.pair"] = "Enter the pair to watch.";
      if (s.condition === "cross_pair_arb" && blank(s.pair_b)) errors["spread.pair_b"] = "Enter the pair of the second leg.";
      for (const key of ["condition_value", "poll_seconds", "cooldown_seconds"]) optionalNumber(errors, `spread.${key}`, s[key]);
      const anyVenue = s.condition === "any_venue_arb";
      if (!anyVenue && !s.alert_only && Array.isArray(rule.orders))
        rule.orders.forEach((leg, i) => leg && typeof leg === "object" && checkOrder(errors, `orders.${i}`, leg, true));
      break;
    }
    case "event_trigger": {
      const e = rule.event ?? {};
      const start = e.window_start;
      if (!blank(start)) {
        if (windowStartTime(start) === null)
          errors["event.window_start"] = "Enter the start as a date and time with its offset, e.g. 2026-06-01T18:00:00-04:00.";
        const d = readNumber(e.window_duration_minutes);
        if (d.kind === "invalid") errors["event.window_duration_minutes"] = notANumber(d.text);
        else if (d.kind === "empty") errors["event.window_duration_minutes"] = "Enter how long the window lasts, in minutes.";
        else if (windowMinutesOf(d.value) === null) errors["event.window_duration_minutes"] = "The window lasts a whole number of minutes, at least 1.";
      } else optionalNumber(errors, "event.window_duration_minutes", e.window_duration_minutes);
      const g = rule.price_guard;
      if (g) {
        if (blank(g.asset)) errors["price_guard.asset"] = "Enter the asset the guard watches, e.g. btcusd.";
        requiredNumber(errors, "price_guard.value", g.value, "Enter the guard price.");
      }
      if (placesOrder(rule.action)) checkOrder(errors, "action", rule.action);
      break;
    }
    case "pnl_trigger": {
      const p = rule.pnl_trigger ?? {};
      requiredNumber(errors, "pnl_trigger.value", p.value, "Enter the ROI threshold.", true);
      optionalNumber(errors, "pnl_trigger.poll_seconds", p.poll_seconds);
      break;
    }
  }
  return errors;
}
