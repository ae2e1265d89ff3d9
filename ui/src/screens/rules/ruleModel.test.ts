import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import {
  addLeg,
  changeKind,
  indicatorConditionOptions,
  isPercentCondition,
  newRule,
  normaliseRule,
  removeLeg,
  ruleKinds,
  setAction,
  setIndicator,
  setLeg,
  setPart,
  setTop,
  switchGuard,
  type Rule,
} from "./ruleModel";

describe("newRule", () => {
  it.each([
    ["price_trigger", { one_shot: false, trigger: { asset: "btcusd", condition: "price_below", value: "" } }],
    [
      "indicator_trigger",
      {
        one_shot: true,
        trigger: { asset: "btcusd", condition: "cross_below", value: 30, indicator: { kind: "rsi", interval: "1h", period: 14 } },
      },
    ],
    ["schedule_trigger", { one_shot: false, schedule: { cron: "", description: "" } }],
    [
      "spread_trigger",
      {
        spread: { pair: "btcusd", condition: "ask_lt_bid", condition_value: "", alert_only: false, poll_seconds: 10, cooldown_seconds: 60 },
        orders: [],
      },
    ],
    ["event_trigger", { event: { name: "", condition_value: "" } }],
    ["pnl_trigger", { one_shot: true, pnl_trigger: { condition: "roi_above", value: "", scope: "all_perps", poll_seconds: 5 } }],
  ])("%s starts with its own parts", (kind, parts) => {
    const before = Date.now();
    const r = newRule(kind);
    expect(r).toMatchObject({ type: kind, name: "", active: false, platform: "", ...parts });
    expect(Number(r.createdAt)).toBeGreaterThanOrEqual(before);
    expect(r.id).not.toBe("");
  });

  it("orders by default a market buy of btcusd, and the indicator rule only notifies", () => {
    expect(newRule().action).toEqual({
      type: "place_order", side: "buy", currency_pair: "btcusd", order_type: "market", quantity: "", quantity_mode: "fixed",
    });
    expect(newRule("indicator_trigger").action?.type).toBe("notify");
    expect(newRule("spread_trigger").action).toBeUndefined();
    expect(newRule("pnl_trigger").action).toBeUndefined();
  });
});

describe("indicatorConditionOptions", () => {
  it.each([
    [{ kind: "rsi", period: 14 }, 30, "RSI(14) crosses above 30", "RSI(14) crosses below 30"],
    [{ kind: "rsi" }, "", "RSI(14) crosses above the level", "RSI(14) crosses below the level"],
    [{ kind: "rsi", period: "" }, undefined, "RSI(14) crosses above the level", "RSI(14) crosses below the level"],
    [{ kind: "macd", period: 8 }, 0, "MACD crosses above signal (bullish)", "MACD crosses below signal (bearish)"],
    [{ kind: "bollinger" }, 0, "Price crosses above the band", "Price crosses below the band"],
    [{ kind: "sma", period: 50, slow_period: 200 }, 0, "SMA(50) crosses above SMA(200)", "SMA(50) crosses below SMA(200)"],
    [{ kind: "ema" }, 0, "Price crosses above EMA(20)", "Price crosses below EMA(20)"],
    [{ kind: "vwap" }, 0, "Price crosses above VWAP()", "Price crosses below VWAP()"],
  ])("%o at %o", (spec, level, above, below) => {
    expect(indicatorConditionOptions(spec, level)).toEqual([
      { value: "cross_above", label: above },
      { value: "cross_below", label: below },
    ]);
  });

  it("knows the three percent conditions", () => {
    expect(["change_pct_up", "change_pct_down", "change_pct_any", "price_above", undefined].map(isPercentCondition)).toEqual([
      true, true, true, false, false,
    ]);
  });
});

describe("normaliseRule", () => {
  const price = (patch: Partial<Rule>): Rule => ({ ...newRule("price_trigger"), ...patch });

  it("sends an empty value as 0, no baseline for a percent rule without one, and no empty platform", () => {
    const r = normaliseRule(price({ trigger: { asset: "btcusd", condition: "change_pct_up", value: "" } }));
    expect(r.trigger).toEqual({ asset: "btcusd", condition: "change_pct_up", value: 0 });
    expect("platform" in r).toBe(false);
    expect(normaliseRule(price({ platform: "okx" })).platform).toBe("okx");
  });

  it("turns a typed baseline into a number and an emptied one into null", () => {
    expect(normaliseRule(price({ trigger: { asset: "x", condition: "change_pct_any", value: "2", baseline_price: "60000" } })).trigger)
      .toEqual({ asset: "x", condition: "change_pct_any", value: 2, baseline_price: 60000 });
    expect(normaliseRule(price({ trigger: { asset: "x", condition: "change_pct_any", value: 2, baseline_price: "" } })).trigger?.baseline_price)
      .toBeNull();
  });

  it("drops empty order numbers and converts typed ones", () => {
    const r = normaliseRule(price({ action: { type: "place_order", order_type: "limit", quantity: "", price: "61000", budget_value: "" } }));
    expect(r.action).toEqual({ type: "place_order", order_type: "limit", price: 61000 });
  });

  // The checks read a field of spaces as empty and let it through; the
  // normaliser must read it the same way, never as 0 (a limit at 0, a
  // baseline of 0, a poll every 0 seconds).
  it.each([
    { what: "a limit price", rule: price({ action: { type: "place_order", order_type: "limit", quantity: "1", price: "  " } }), path: ["action", "price"], sent: undefined },
    { what: "an order quantity", rule: price({ action: { type: "place_order", quantity: " " } }), path: ["action", "quantity"], sent: undefined },
    { what: "a baseline", rule: price({ trigger: { asset: "x", condition: "change_pct_up", value: "2", baseline_price: "  " } }), path: ["trigger", "baseline_price"], sent: null },
    { what: "a spread poll", rule: { ...newRule("spread_trigger"), spread: { pair: "btcusd", condition: "ask_lt_bid", poll_seconds: " ", cooldown_seconds: "\t" } }, path: ["spread", "poll_seconds"], sent: 10 },
    { what: "a spread cooldown", rule: { ...newRule("spread_trigger"), spread: { pair: "btcusd", condition: "ask_lt_bid", poll_seconds: 3, cooldown_seconds: "\t" } }, path: ["spread", "cooldown_seconds"], sent: 60 },
    { what: "a spread threshold", rule: { ...newRule("spread_trigger"), spread: { pair: "btcusd", condition: "spread_pct_above", condition_value: " " } }, path: ["spread", "condition_value"], sent: null },
    { what: "an event window", rule: { ...newRule("event_trigger"), event: { name: "a", condition_value: "b", window_duration_minutes: " " } }, path: ["event", "window_duration_minutes"], sent: null },
    { what: "a pnl poll", rule: { ...newRule("pnl_trigger"), pnl_trigger: { condition: "roi_below", value: "-5", poll_seconds: "  " } }, path: ["pnl_trigger", "poll_seconds"], sent: 5 },
  ])("reads $what of only spaces as empty", ({ rule, path, sent }) => {
    const r = normaliseRule(rule) as unknown as Record<string, Record<string, unknown>>;
    expect(r[path[0]][path[1]]).toBe(sent);
    if (sent === undefined) expect(path[1] in r[path[0]]).toBe(false);
  });

  it("sends text that is not a number as not-a-number, never as 0", () => {
    const r = normaliseRule(price({ trigger: { asset: "x", condition: "price_below", value: "6O000" }, action: { type: "place_order", quantity: "1,5" } }));
    expect(r.trigger?.value).toBeNaN();
    expect(r.action?.quantity).toBeNaN();
    expect(JSON.parse(JSON.stringify(r)).trigger.value).toBeNull();
  });

  it("fills the spread poll and cooldown, sends an empty condition value as null, drops empty second legs", () => {
    const r = normaliseRule({
      ...newRule("spread_trigger"),
      spread: { pair: "BTC-USDT-SWAP", condition: "spread_pct_above", condition_value: "", pair_b: "", platform_b: "", poll_seconds: "", cooldown_seconds: "" },
    });
    expect(r.spread).toEqual({ pair: "BTC-USDT-SWAP", condition: "spread_pct_above", condition_value: null, poll_seconds: 10, cooldown_seconds: 60 });
  });

  it("makes an any-venue arb an alert with no legs, second leg or platform, whatever was entered", () => {
    const r = normaliseRule({
      ...newRule("spread_trigger"),
      platform: "okx",
      spread: { pair: "btcusd", condition: "any_venue_arb", condition_value: "0.2", pair_b: "BTCUSD-PERP", platform_b: "cryptocom", alert_only: false },
      orders: [{ type: "place_order", side: "buy", quantity: "1" }],
    });
    expect(r.spread).toEqual({ pair: "btcusd", condition: "any_venue_arb", condition_value: 0.2, alert_only: true, poll_seconds: 10, cooldown_seconds: 60 });
    expect(r.orders).toEqual([]);
    expect("platform" in r).toBe(false);
  });

  it("drops an empty band and empty periods of an indicator", () => {
    const r = normaliseRule({
      ...newRule("indicator_trigger"),
      trigger: { asset: "ethusd", condition: "cross_above", value: "0", indicator: { kind: "sma", interval: "4h", period: "50", slow_period: "", band: "", std_dev: "" } },
    });
    expect(r.trigger?.indicator).toEqual({ kind: "sma", interval: "4h", period: 50 });
  });

  it("fills the guard value, the pnl defaults and the event window", () => {
    const r = normaliseRule({
      ...newRule("event_trigger"),
      event: { name: "CPI release", condition_value: "hike", window_start: "2026-06-01T18:00:00-04:00", window_duration_minutes: "90" },
      price_guard: { asset: "btcusd", condition: "price_above", value: "" },
    });
    expect(r.event?.window_duration_minutes).toBe(90);
    expect(r.price_guard?.value).toBe(0);
    const cleared = normaliseRule({ ...newRule("event_trigger"), event: { name: "a", condition_value: "b", window_duration_minutes: "" } });
    expect(cleared.event?.window_duration_minutes).toBeNull();
    const p = normaliseRule({ ...newRule("pnl_trigger"), pnl_trigger: { condition: "roi_below", value: "-5", scope: "", poll_seconds: "" } });
    expect(p.pnl_trigger).toEqual({ condition: "roi_below", value: -5, scope: "all_perps", poll_seconds: 5 });
  });

  it("passes what the editor does not show and never changes its argument", () => {
    const stored: Rule = {
      ...newRule("price_trigger"),
      triggeredAt: 1765000000000,
      lastTriggerPrice: 64000.5,
      trigger: { asset: "BTC-USD", condition: "price_below", value: 60000, line: { from: { time: 1, price: 2 }, to: { time: 3, price: 4 } } },
      action: { type: "wallet_swap", side: "buy", price: 60000, wallet_swap: { chain_id: 1, token_in: null, amount: "1" } },
      lastSpreadLog: "kept",
    };
    const copy = JSON.parse(JSON.stringify(stored));
    const r = normaliseRule(stored);
    expect(stored).toEqual(copy);
    expect(r.triggeredAt).toBe(1765000000000);
    expect(r.trigger?.line).toEqual(copy.trigger.line);
    expect(r.action?.wallet_swap).toEqual(copy.action.wallet_swap);
    expect(r.lastSpreadLog).toBe("kept");
  });
});

describe("editing operations", () => {
  it("choosing MACD resets the period and drops a slow period; RSI with no level sets 30", () => {
    let r = newRule("indicator_trigger");
    r = setIndicator(r, "kind", "sma");
    r = setIndicator(r, "slow_period", "200");
    r = setIndicator(r, "interval", "4h");
    r = setIndicator(r, "kind", "macd");
    expect(r.trigger?.indicator).toEqual({ kind: "macd", interval: "4h", period: 12 });
    r = setPart(r, "trigger", "value", "");
    r = setIndicator(r, "kind", "rsi");
    expect(r.trigger?.value).toBe(30);
    r = setPart(r, "trigger", "value", 70);
    expect(setIndicator(r, "kind", "rsi").trigger?.value).toBe(70);
  });

  it("a kind change keeps id, name, active, platform, createdAt and one_shot, except pnl takes its own", () => {
    let r = setTop(setTop(setTop(newRule(), "name", "Dip buy"), "active", true), "platform", "kraken");
    const { id, createdAt } = r;
    r = changeKind(r, "pnl_trigger");
    expect(r).toMatchObject({ id, createdAt, name: "Dip buy", active: true, platform: "kraken", one_shot: true, type: "pnl_trigger" });
    r = changeKind(r, "price_trigger");
    expect(r).toMatchObject({ id, name: "Dip buy", one_shot: true, type: "price_trigger" });
    expect(r.pnl_trigger).toBeUndefined();
  });

  it("creates missing parts, edits copies and handles legs by position", () => {
    const bare: Rule = { id: "a", name: "", type: "event_trigger", active: false };
    const withAction = setAction(bare, "side", "sell");
    expect(withAction.action).toEqual({ type: "place_order", side: "sell" });
    expect(bare.action).toBeUndefined();
    expect(setPart(bare, "event", "name", "FOMC").event).toEqual({ name: "FOMC" });
    let s = addLeg(addLeg(newRule("spread_trigger")));
    s = setLeg(s, 1, "side", "sell");
    expect(s.orders?.map((l) => l.side)).toEqual(["buy", "sell"]);
    expect(removeLeg(s, 0).orders?.map((l) => l.side)).toEqual(["sell"]);
  });

  it("a guard switched on keeps an existing one, and off is null", () => {
    const on = switchGuard(newRule("event_trigger"), true);
    expect(on.price_guard).toEqual({ asset: "btcusd", condition: "price_above", value: "" });
    const edited = setPart(on, "price_guard", "value", "70000");
    expect(switchGuard(edited, true).price_guard?.value).toBe("70000");
    expect(switchGuard(edited, false).price_guard).toBeNull();
  });
});

// Rules built the way the editor builds them, for every kind and every
// action kind. What they normalise to is the fixture that the core's own
// reader is tested against (tests/watcher/rule_editor_test.cpp: it must
// read each one and write it back unchanged); here, what the core gives
// back must open in the editor and save again without a change.
// Vitest runs in ui/.
const FIXTURE = join(process.cwd(), "../tests/watcher/fixtures/editor_rules.json");

function fixed(kind: string, id: string): Rule {
  return { ...newRule(kind), id, createdAt: "1765000000000" };
}

const built: [string, Rule][] = [
  ["price, limit buy of a dollar amount", (() => {
    let r = setTop(fixed("price_trigger", "rule_price"), "name", "Dip buy");
    r = setPart(r, "trigger", "value", "60000");
    r = setAction(r, "order_type", "limit");
    r = setAction(r, "quantity_mode", "fixed_usd");
    r = setAction(r, "budget_value", "50");
    r = setAction(r, "price", "59900.5");
    return setTop(setTop(r, "platform", "coinbase"), "active", true);
  })()],
  ["price, percent move with a baseline, notify only", (() => {
    let r = setPart(fixed("price_trigger", "rule_pct"), "trigger", "condition", "change_pct_any");
    r = setPart(r, "trigger", "value", "2.5");
    r = { ...r, trigger: { ...r.trigger, baseline_price: 64000, baseline_set_at: 1765000000123 } };
    return setAction(setTop(r, "name", "Move alert"), "type", "notify");
  })()],
  ["price, trend line, percent of the asset balance, fired before", (() => {
    let r = setTop(fixed("price_trigger", "rule_line"), "name", "Trendline sell");
    r = { ...r, trigger: { asset: "BTC-USDT", condition: "price_above", value: 65000, line: { from: { time: 1765000000, price: 64000 }, to: { time: 1765086400, price: 64010 } } } };
    r = setAction(setAction(setAction(r, "side", "sell"), "quantity_mode", "balance_pct_asset"), "budget_value", "25");
    r = setAction(r, "budget_asset", "btc");
    return { ...r, triggeredAt: 1765000500000, lastTriggerPrice: 65010.25 };
  })()],
  ["price, limit swap in the wallet", {
    id: "swap_1", name: "Buy ETH at 3000", type: "price_trigger", active: true, one_shot: true, createdAt: "1765000000000",
    trigger: { asset: "ETH-USD", condition: "price_below", value: 3000 },
    action: {
      type: "wallet_swap", side: "buy", price: 3000,
      wallet_swap: { chain_id: 8453, token_in: "0x833589fcd6edb6e08f4c7c32d4f71b54bda02913", token_out: null, symbol_in: "USDC", symbol_out: "ETH", amount: "100", slippage_bps: 50, venue: null, approval_minutes: 15 },
    },
  }],
  ["indicator, RSI level with a percent of the USD balance", (() => {
    let r = setTop(fixed("indicator_trigger", "rule_rsi"), "name", "RSI dip");
    r = setIndicator(r, "interval", "15m");
    r = setPart(r, "trigger", "value", "25");
    r = setAction(r, "type", "place_order");
    return setAction(setAction(r, "quantity_mode", "balance_pct_usd"), "budget_value", "10");
  })()],
  ["indicator, MACD with its three periods", (() => {
    let r = setIndicator(fixed("indicator_trigger", "rule_macd"), "kind", "macd");
    r = setIndicator(setIndicator(r, "slow_period", "26"), "signal_period", "9");
    return setPart(r, "trigger", "condition", "cross_above");
  })()],
  ["indicator, Bollinger band", (() => {
    const r = setIndicator(fixed("indicator_trigger", "rule_boll"), "kind", "bollinger");
    return setIndicator(setIndicator(r, "std_dev", "2.5"), "band", "upper");
  })()],
  ["schedule, place order", (() => {
    let r = setPart(fixed("schedule_trigger", "rule_sched"), "schedule", "cron", "0 0 9 * * Mon");
    r = setPart(r, "schedule", "description", "Every Monday 9am");
    return setAction(setAction(r, "quantity", "0.001"), "currency_pair", "ethusd");
  })()],
  ["schedule, log balances", setAction(setPart(fixed("schedule_trigger", "rule_log"), "schedule", "cron", "0 0 * * * *"), "type", "log_balances")],
  ["schedule, cancel open orders", setAction(setPart(fixed("schedule_trigger", "rule_cancel"), "schedule", "cron", "0 */5 * * * *"), "type", "cancel_all_open")],
  ["spread, cross-pair arb with two legs", (() => {
    let r = setTop(fixed("spread_trigger", "spread_x"), "platform", "okx");
    r = setPart(setPart(r, "spread", "condition", "cross_pair_arb"), "spread", "pair", "BTC-USDT-SWAP");
    r = setPart(setPart(r, "spread", "pair_b", "BTCUSD-PERP"), "spread", "platform_b", "cryptocom");
    r = setPart(setPart(r, "spread", "condition_value", "0.15"), "spread", "cooldown_seconds", "120");
    r = addLeg(addLeg(r));
    r = setLeg(setLeg(setLeg(r, 0, "side", "sell"), 0, "platform", "okx"), 0, "currency_pair", "BTC-USDT-SWAP");
    r = setLeg(setLeg(r, 0, "quantity", "0.01"), 1, "platform", "cryptocom");
    r = setLeg(setLeg(r, 1, "currency_pair", "BTCUSD-PERP"), 1, "quantity_mode", "fixed_usd");
    return setLeg(r, 1, "budget_value", "500");
  })()],
  ["spread, any-venue arb alert", (() => {
    const r = setPart(fixed("spread_trigger", "spread_any"), "spread", "condition", "any_venue_arb");
    return setPart(setPart(r, "spread", "condition_value", "0.1"), "spread", "poll_seconds", "");
  })()],
  ["spread, inverted, alert only", setPart(fixed("spread_trigger", "spread_inv"), "spread", "alert_only", true)],
  ["event, guarded window, market sell", (() => {
    let r = setPart(setPart(fixed("event_trigger", "event_g"), "event", "name", "FOMC rate decision"), "event", "condition_value", "cut");
    r = setPart(setPart(r, "event", "window_start", "2026-06-01T18:00:00-04:00"), "event", "window_duration_minutes", "90");
    r = setPart(switchGuard(r, true), "price_guard", "value", "70000");
    return setAction(setAction(r, "side", "sell"), "quantity", "0.5");
  })()],
  ["event, rebalance to a template", {
    ...setPart(setPart(fixed("event_trigger", "event_rb"), "event", "name", "CPI release"), "event", "condition_value", "hike"),
    one_shot: true,
    action: { type: "rebalance", template_id: "tpl_1", platform: "wallet" },
  }],
  ["event, notify with the guard switched off", setAction(switchGuard(switchGuard(fixed("event_trigger", "event_n"), true), false), "type", "notify")],
  ["pnl, stop-loss", (() => {
    const r = setPart(setPart(fixed("pnl_trigger", "rule_pnl"), "pnl_trigger", "condition", "roi_below"), "pnl_trigger", "value", "-5");
    return setPart(r, "pnl_trigger", "poll_seconds", "15");
  })()],
];

// The core reads a null optional part as absent and leaves it out when it
// writes; only the swap's token and venue fields are written as null.
function withoutNulls(value: unknown, inSwap = false): unknown {
  if (Array.isArray(value)) return value.map((v) => withoutNulls(v));
  if (!value || typeof value !== "object") return value;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) {
    if (v === null && !inSwap) continue;
    out[k] = withoutNulls(v, k === "wallet_swap");
  }
  return out;
}

describe("rules built in the editor", () => {
  const sent = built.map(([, r]) => normaliseRule(r));

  it("cover every kind and every action kind", () => {
    expect(new Set(sent.map((r) => r.type))).toEqual(new Set(ruleKinds));
    const actions = new Set(sent.flatMap((r) => [r.action?.type, ...(r.orders ?? []).map((o) => o.type)]).filter(Boolean));
    expect(actions).toEqual(new Set(["notify", "place_order", "wallet_swap", "rebalance", "log_balances", "cancel_all_open"]));
  });

  it("are the fixture the core's reader is checked against", () => {
    const text = `${JSON.stringify(sent, null, 2)}\n`;
    if (process.env.UPDATE_FIXTURES === "1") writeFileSync(FIXTURE, text);
    expect(readFileSync(FIXTURE, "utf8")).toBe(text);
  });

  it.each(built.map(([name], i) => [name, i] as const))("%s: read back, opened and saved again unchanged", (_name, i) => {
    const back = withoutNulls(sent[i]) as Rule;
    // What is sent again reads in the core as what it stored.
    expect(withoutNulls(normaliseRule(back))).toEqual(back);
  });
});
