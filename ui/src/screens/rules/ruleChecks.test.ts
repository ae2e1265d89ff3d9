import { describe, expect, it } from "vitest";

import { readRuleNumber, validateRule, windowStartTime } from "./ruleChecks";
import { newRule, normaliseRule, type Rule } from "./ruleModel";

const order = { type: "place_order", side: "buy", currency_pair: "btcusd", order_type: "market", quantity_mode: "fixed", quantity: "0.001" };
const price = (trigger: Record<string, unknown>, action: Record<string, unknown> = order): Rule => ({
  id: "r", name: "", type: "price_trigger", active: true, trigger: { asset: "btcusd", condition: "price_above", ...trigger }, action,
});
const event = (e: Record<string, unknown>, action: Record<string, unknown> = { type: "notify" }): Rule => ({
  id: "e", name: "", type: "event_trigger", active: true, event: { name: "FOMC", condition_value: "cut", ...e }, action,
});

describe("validateRule", () => {
  it.each<[string, Rule, Record<string, string>]>([
    ["a sound price rule", price({ value: "60000" }), {}],
    ["a stored price rule with numbers", price({ value: 60000 }, { ...order, quantity: 0.5 }), {}],
    ["a typo in the price", price({ value: "6O000" }), { "trigger.value": "“6O000” is not a number: type digits, with a point for decimals (like 1.5)." }],
    ["an empty price", price({ value: "" }), { "trigger.value": "Enter the price." }],
    ["an empty percentage", price({ value: "", condition: "change_pct_up" }), { "trigger.value": "Enter the percentage." }],
    ["a trend line needs no value", price({ value: "", line: { from: { time: 1, price: 1 }, to: { time: 2, price: 2 } } }), {}],
    ["an empty asset", price({ value: "1", asset: " " }), { "trigger.asset": "Enter the asset to watch, e.g. btcusd." }],
    ["an empty pair", price({ value: "1" }, { ...order, currency_pair: "" }), { "action.currency_pair": "Enter the pair to trade, e.g. btcusd." }],
    ["a missing quantity", price({ value: "1" }, { ...order, quantity: "" }), { "action.quantity": "Enter the quantity to trade." }],
    ["a zero quantity", price({ value: "1" }, { ...order, quantity: "0" }), { "action.quantity": "The quantity must be above 0." }],
    ["a negative quantity", price({ value: "1" }, { ...order, quantity: -1 }), { "action.quantity": "The quantity must be above 0." }],
    ["a grouped quantity", price({ value: "1" }, { ...order, quantity: "1,5" }), { "action.quantity": "“1,5” is not a number: type digits, with a point for decimals (like 1.5)." }],
    [
      "a dollar amount left empty",
      price({ value: "1" }, { ...order, quantity_mode: "fixed_usd", quantity: undefined, budget_value: "" }),
      { "action.budget_value": "Enter the amount in USD." },
    ],
    ["a limit price that is not a number", price({ value: "1" }, { ...order, order_type: "limit", price: "61k" }), { "action.price": "“61k” is not a number: type digits, with a point for decimals (like 1.5)." }],
    ["a notify action carries no order", price({ value: "1" }, { type: "notify" }), {}],
    ["an event window with start and length", event({ window_start: "2026-06-01T18:00:00-04:00", window_duration_minutes: "90" }), {}],
    [
      "an event window start in free text",
      event({ window_start: "tomorrow 9am", window_duration_minutes: 60 }),
      { "event.window_start": "Enter the start as a date and time with its offset, e.g. 2026-06-01T18:00:00-04:00." },
    ],
    [
      "an event window without a length",
      event({ window_start: "2026-06-01T18:00:00Z" }),
      { "event.window_duration_minutes": "Enter how long the window lasts, in minutes." },
    ],
    [
      "an event window of no length",
      event({ window_start: "2026-06-01T18:00:00Z", window_duration_minutes: "0" }),
      { "event.window_duration_minutes": "The window lasts a whole number of minutes, at least 1." },
    ],
    ["an event without a window", event({}), {}],
    [
      "an event trade with an empty pair and quantity",
      event({}, { ...order, currency_pair: "", quantity: "" }),
      { "action.currency_pair": "Enter the pair to trade, e.g. btcusd.", "action.quantity": "Enter the quantity to trade." },
    ],
    [
      "a spread leg without pair or quantity",
      { id: "s", name: "", type: "spread_trigger", active: true, spread: { pair: "btcusd", condition: "ask_lt_bid", alert_only: false }, orders: [{ type: "place_order", side: "buy", currency_pair: "", quantity: "" }] },
      { "orders.0.currency_pair": "Enter the pair to trade, e.g. btcusd.", "orders.0.quantity": "Enter the quantity to trade." },
    ],
    [
      "a cross-pair arb without its second pair",
      { id: "s", name: "", type: "spread_trigger", active: true, spread: { pair: "btcusd", condition: "cross_pair_arb", alert_only: true, poll_seconds: "1O" }, orders: [] },
      { "spread.pair_b": "Enter the pair of the second leg.", "spread.poll_seconds": "“1O” is not a number: type digits, with a point for decimals (like 1.5)." },
    ],
    ["a pnl rule without a threshold", { ...newRule("pnl_trigger"), id: "p" }, { "pnl_trigger.value": "Enter the ROI threshold." }],
  ])("%s", (_, rule, expected) => {
    expect(validateRule(rule)).toEqual(expected);
  });

  it("refuses each kind's new rule until its order has a size, and a filled one passes", () => {
    const fresh = newRule("price_trigger");
    expect(Object.keys(validateRule(fresh)).sort()).toEqual(["action.quantity", "trigger.value"]);
    const filled = { ...fresh, trigger: { ...fresh.trigger, value: "59000" }, action: { ...fresh.action, quantity: "0.002" } };
    expect(validateRule(filled)).toEqual({});
    expect(normaliseRule(filled).trigger?.value).toBe(59000);
  });
});

describe("windowStartTime", () => {
  it.each([
    ["2026-06-01T18:00:00-04:00", Date.UTC(2026, 5, 1, 22)],
    ["2026-06-01T18:00:00Z", Date.UTC(2026, 5, 1, 18)],
    ["2026-06-01T18:00:00.500Z", Date.UTC(2026, 5, 1, 18, 0, 0, 500)],
    ["2026-06-01 18:00:00+00:00", Date.UTC(2026, 5, 1, 18)],
    ["2026-06-01T18:00:00", null],
    ["2026-06-01", null],
    ["tomorrow 9am", null],
    ["June 1", null],
    ["2026-13-01T18:00:00Z", null],
    [42, null],
  ])("%j reads as %j", (text, expected) => {
    expect(windowStartTime(text)).toBe(expected);
  });
});

// Every number field of the editor reads its text through the one
// plain-decimal reader; only the ROI threshold, which may be a loss, takes a
// minus sign.
describe("the editor's typed numbers", () => {
  const plain = (t: string) => `“${t}” is not a number: type digits, with a point for decimals (like 1.5).`;
  const signed = (t: string) => `“${t}” is not a number: type digits, with a point for decimals and a minus sign in front for a loss (like -5).`;
  const pnl = (value: string): Rule => ({ id: "p", name: "", type: "pnl_trigger", active: true, pnl_trigger: { condition: "roi_below", value, scope: "all_perps" } });
  const cases: [string, string | null][] = [
    ["0x10", "0x10"],
    ["1,5", "1,5"],
    ["Infinity", "Infinity"],
    [".", "."],
    ["１２", "１２"],
    ["1e3", "1e3"],
    ["+5", "+5"],
    ["--1", "--1"],
    ["1.2.3", "1.2.3"],
    ["0.001", null],
    [" 60000 ", null],
    [".5", null],
    ["5.", null],
  ];
  it.each(cases)("the price field reads %j", (typed, refused) => {
    expect(validateRule(price({ value: typed }))["trigger.value"]).toBe(refused === null ? undefined : plain(refused));
  });
  it.each(cases)("the quantity field reads %j", (typed, refused) => {
    expect(validateRule(price({ value: "1" }, { ...order, quantity: typed }))["action.quantity"]).toBe(refused === null ? undefined : plain(refused));
  });
  it.each(cases)("the loss threshold reads %j", (typed, refused) => {
    expect(validateRule(pnl(typed))["pnl_trigger.value"]).toBe(refused === null ? undefined : signed(refused));
  });
  it.each<[string, string, string | undefined]>([
    ["the price refuses a sign", "trigger.value", plain("-1")],
    ["the limit price refuses a sign", "action.price", plain("-1")],
  ])("%s", (_, key, sentence) => {
    const rule = key === "trigger.value" ? price({ value: "-1" }) : price({ value: "1" }, { ...order, order_type: "limit", price: "-1" });
    expect(validateRule(rule)[key]).toBe(sentence);
  });
  it("the loss threshold takes -1 and -0.5 as losses", () => {
    expect(validateRule(pnl("-1"))).toEqual({});
    expect(validateRule(pnl("-0.5"))).toEqual({});
    expect(readRuleNumber("-1", true)).toEqual({ kind: "number", value: -1 });
    expect(readRuleNumber("-1")).toEqual({ kind: "invalid", text: "-1" });
  });
  it("a stored number stays the number it is", () => {
    expect(readRuleNumber(0.00001234)).toEqual({ kind: "number", value: 0.00001234 });
    expect(readRuleNumber(Number.NaN)).toEqual({ kind: "invalid", text: "NaN" });
  });
});
