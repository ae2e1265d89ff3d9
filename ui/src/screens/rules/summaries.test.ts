import { describe, expect, it } from "vitest";

import type { Rule } from "./ruleModel";
import { amountText, dateTimeText, duplicateRule, ruleSummary, targetText, trendNow, unreadableText } from "./summaries";

const text = (rule: Rule, now?: number) =>
  ruleSummary(rule, now).map((row) => row.map((p) => (p.kind === "side" ? p.side : p.text)).join(""));

const base = { id: "r", name: "n", active: true };

describe("card summaries", () => {
  it.each<[string, Rule, string[]]>([
    [
      "price below with a fixed quantity",
      { ...base, type: "price_trigger", trigger: { asset: "btcusd", condition: "price_below", value: 60000 }, action: { type: "place_order", side: "buy", quantity: 0.001, currency_pair: "btcusd" } },
      ["When BTCUSD ≤ $60,000", "Then BUY 0.001 BTCUSD"],
    ],
    [
      "a limit order names its type and price",
      { ...base, type: "price_trigger", trigger: { asset: "btcusdt", condition: "price_below", value: 61000 }, action: { type: "place_order", side: "buy", order_type: "limit", price: 61000, quantity: 0.001, currency_pair: "btcusdt" } },
      ["When BTCUSDT ≤ $61,000", "Then BUY 0.001 BTCUSDT, limit at $61,000"],
    ],
    [
      "a limit below a cent keeps its digits",
      { ...base, type: "price_trigger", trigger: { asset: "pepeusd", condition: "price_above", value: 0.00002 }, action: { type: "place_order", side: "sell", order_type: "limit", price: "0.00001234", quantity: 1000000, currency_pair: "pepeusd" } },
      ["When PEPEUSD ≥ $0.00002", "Then SELL 1000000 PEPEUSD, limit at $0.00001234"],
    ],
    [
      "a market order stays as it was",
      { ...base, type: "price_trigger", trigger: { asset: "btcusd", condition: "price_above", value: 70000 }, action: { type: "place_order", side: "sell", order_type: "market", price: 5, quantity: 0.001, currency_pair: "btcusd" } },
      ["When BTCUSD ≥ $70,000", "Then SELL 0.001 BTCUSD"],
    ],
    [
      "percent move from a baseline, a dollar amount",
      { ...base, type: "price_trigger", trigger: { asset: "ethusd", condition: "change_pct_any", value: 3, baseline_price: 3200 }, action: { type: "place_order", side: "sell", quantity_mode: "fixed_usd", budget_value: 50, currency_pair: "ethusd" } },
      ["When ETHUSD moves ±3% from $3200", "Then SELL $50 ETHUSD"],
    ],
    [
      "a limit swap in the wallet",
      { ...base, type: "price_trigger", trigger: { asset: "ETH-USD", condition: "price_below", value: 3000 }, action: { type: "wallet_swap", side: "buy", price: 3000, wallet_swap: { amount: "100", symbol_in: "USDC", symbol_out: "ETH" } } },
      ["When ETH-USD ≤ $3,000", "Then BUY 100 USDC → ETH in your wallet · approve within 5 min · never worse than $3000"],
    ],
    [
      "an RSI alert",
      { ...base, type: "indicator_trigger", trigger: { asset: "btcusd", condition: "cross_below", value: 30, indicator: { kind: "rsi", interval: "1h", period: 14 } }, action: { type: "notify" } },
      ["When BTCUSD · RSI(14) crosses below 30 on 1-hour candles", "Then send an alert"],
    ],
    [
      "a stop-loss on perp ROI",
      { ...base, type: "pnl_trigger", pnl_trigger: { condition: "roi_below", value: -5 } },
      ["When aggregate perp ROI falls to -5% (PnL ÷ margin, all venues)", "Then CLOSE all open perps · checks every 5s"],
    ],
    [
      "a take-profit on perp ROI",
      { ...base, type: "pnl_trigger", pnl_trigger: { condition: "roi_above", value: 2, poll_seconds: 10 } },
      ["When aggregate perp ROI rises to +2% (PnL ÷ margin, all venues)", "Then CLOSE all open perps · checks every 10s"],
    ],
    [
      "a price alert, which trades nothing",
      { ...base, type: "price_trigger", trigger: { asset: "BTCUSD", condition: "price_below", value: 70000 }, action: { type: "notify" } },
      ["When BTCUSD ≤ $70,000", "Then send an alert"],
    ],
    [
      "a PnL rule stored with an interval of 0, which the loop checks every second",
      { ...base, type: "pnl_trigger", pnl_trigger: { condition: "roi_below", value: -5, poll_seconds: 0 } },
      ["When aggregate perp ROI falls to -5% (PnL ÷ margin, all venues)", "Then CLOSE all open perps · checks every 1s"],
    ],
    [
      "a schedule that logs balances",
      { ...base, type: "schedule_trigger", schedule: { cron: "0 0 9 * * Mon", description: "Mondays" }, action: { type: "log_balances" } },
      ["Schedule: Mondays", "Cron: 0 0 9 * * Mon", "Action: log balances"],
    ],
    [
      "a cross-pair arb with two legs",
      {
        ...base, type: "spread_trigger",
        spread: { pair: "BTC-USDT-SWAP", pair_b: "BTCUSD-PERP", platform_b: "cryptocom", condition: "cross_pair_arb", condition_value: 0.1, poll_seconds: 10, cooldown_seconds: 60 },
        orders: [
          { type: "place_order", side: "sell", quantity: 0.01, currency_pair: "BTC-USDT-SWAP" },
          { type: "place_order", side: "buy", quantity_mode: "balance_pct_usd", budget_value: 5, currency_pair: "BTCUSD-PERP" },
        ],
      },
      ["Watch BTC-USDT-SWAP / BTCUSD-PERP Crypto.com — cross-pair arb 0.1%", "Every 10s · 2 order(s) simultaneous · 60s cooldown", "SELL 0.01 BTC-USDT-SWAP · BUY 5% USD BTCUSD-PERP"],
    ],
    [
      "an inverted-spread alert with no threshold shown",
      { ...base, type: "spread_trigger", spread: { pair: "btcusd", condition: "ask_lt_bid", condition_value: 1, alert_only: true } },
      ["Watch BTCUSD — ask < bid (inverted)", "Every 10s · alert only (no trade) · 60s cooldown"],
    ],
    [
      "an event without a window, guarded",
      { ...base, type: "event_trigger", event: { name: "CPI release", condition_value: "hike" }, price_guard: { asset: "btcusd", condition: "price_above", value: 70000 }, action: { type: "place_order", side: "sell", quantity_mode: "balance_pct_usd", budget_value: 10, currency_pair: "btcusd" } },
      ["When CPI release = hike AND BTCUSD price above $70000", "Checks every 15 minutes", "Then SELL 10% USD BTCUSD"],
    ],
  ])("%s", (_name, rule, rows) => {
    expect(text(rule)).toEqual(rows);
  });

  const local = (iso: string) => new Intl.DateTimeFormat(undefined, { dateStyle: "short", timeStyle: "medium" }).format(new Date(iso));
  const withWindow = (e: Record<string, unknown>): Rule => ({
    ...base, type: "event_trigger", event: { name: "FOMC", condition_value: "cut", ...e }, action: { type: "rebalance" },
  });

  it("an event window shows its start and length, and says plainly when it is incomplete", () => {
    const [, full, action] = text(withWindow({ window_start: "2026-06-01T18:00:00Z", window_duration_minutes: 90 }));
    expect(full).toBe(`Window: ${local("2026-06-01T18:00:00Z")} for 90 min (60s checks)`);
    expect(action).toBe("Then   ");
    // Without a length the rule loops never check the rule: no 60 minutes
    // are made up.
    expect(text(withWindow({ window_start: "2026-06-01T18:00:00Z" }))[1]).toBe(
      `Window: ${local("2026-06-01T18:00:00Z")} — incomplete: no duration is set, so this rule is never checked`,
    );
    expect(text(withWindow({ window_start: "2026-06-01T18:00:00Z", window_duration_minutes: null }))[1]).toContain("— incomplete: no duration");
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["free text", { window_start: "tomorrow 9am", window_duration_minutes: 60 }, "Window: tomorrow 9am — incomplete: the start is not a date and time with its offset, so this rule is never checked"],
    ["a date without offset", { window_start: "2026-06-01T18:00:00" }, "Window: 2026-06-01T18:00:00 — incomplete: the start is not a date and time with its offset, so this rule is never checked"],
    ["a number", { window_start: 1765000000 }, "Window: 1765000000 — incomplete: the start is not a date and time with its offset, so this rule is never checked"],
  ])("an event window start stored as %s is shown raw, never thrown", (_, e, row) => {
    expect(text(withWindow(e))[1]).toBe(row);
  });

  it.each<[string, Rule]>([
    ["legs that are not a list", { ...base, type: "spread_trigger", spread: { pair: "btcusd", condition: "ask_lt_bid" }, orders: "not a list" as never }],
    ["a leg that is not an object", { ...base, type: "spread_trigger", spread: { pair: "btcusd", condition: "ask_lt_bid" }, orders: [null as never, 3 as never] }],
    ["a trigger that is a string", { ...base, type: "price_trigger", trigger: "btc" as never, action: "buy" as never }],
    ["a trend line with missing points", { ...base, type: "price_trigger", trigger: { asset: "btcusd", line: { from: null, to: { time: 1, price: 1 } } as never } }],
    ["an indicator of text", { ...base, type: "indicator_trigger", trigger: { asset: 5 as never, indicator: "rsi" as never } }],
    ["an event of a number", { ...base, type: "event_trigger", event: 7 as never, price_guard: "x" as never }],
    ["a wallet swap without its swap", { ...base, type: "price_trigger", trigger: { asset: "ethusd", value: "x" }, action: { type: "wallet_swap", wallet_swap: null } }],
    ["a pnl part of an array", { ...base, type: "pnl_trigger", pnl_trigger: [] as never }],
  ])("a stored rule with %s still has a summary", (_, rule) => {
    expect(() => text(rule)).not.toThrow();
    expect(text(rule).length).toBeGreaterThan(0);
  });

  it("a trend line rising 10 in a day shows +10/day and grows by 10 a day", () => {
    const line = { from: { time: 1000, price: 100 }, to: { time: 1000 + 86400, price: 110 } };
    expect(trendNow(line, 1000 + 2 * 86400)).toMatchObject({ value: 120, perDay: 10 });
    expect(trendNow({ from: line.from, to: { time: 1000, price: 500 } }, 5000).value).toBe(100);
    const rule: Rule = { ...base, type: "price_trigger", trigger: { asset: "btcusd", condition: "price_below", value: 0, line }, action: { type: "notify" } };
    expect(text(rule, (1000 + 86400) * 1000)[0]).toBe("When BTCUSD crosses below your trendline ≈$110 ($+10/day)");
  });

  it("amounts in each of the forms", () => {
    const pctAsset = { type: "place_order", quantity_mode: "balance_pct_asset", budget_value: 25, budget_asset: "btc", quantity: 1 };
    expect(amountText(pctAsset)).toBe("25% of BTC");
    expect(amountText(pctAsset, "legs")).toBe("1");
    expect(amountText({ quantity_mode: "balance_pct_usd", budget_value: 5 })).toBe("5% of USD");
  });

  it.each<[Partial<Rule>, string]>([
    [{ type: "pnl_trigger" }, "All perps (OKX, Crypto.com)"],
    [{ type: "spread_trigger", spread: { condition: "any_venue_arb" } }, "All connected venues"],
    [{ type: "event_trigger", action: { type: "rebalance", platform: "wallet" } }, "Connected wallet"],
    [{ type: "event_trigger", action: { type: "rebalance" }, platform: "okx" }, "Exchange accounts"],
    [{ type: "price_trigger", platform: "cryptocom" }, "Crypto.com"],
    [{ type: "price_trigger", platform: "sfox_prod" }, "sfox_prod"],
    [{ type: "price_trigger" }, "Primary venue"],
  ])("target of %o", (patch, target) => {
    expect(targetText({ ...base, type: "", ...patch } as Rule)).toBe(target);
  });
});

describe("duplicateRule", () => {
  it.each([
    ["spread_lk2j3abc", /^spread_[0-9a-z]+$/],
    ["abc123", /^abc123_[0-9a-z]+$/],
    ["", /^rule_[0-9a-z]+$/],
    ["_x", /^rule_[0-9a-z]+$/],
  ])("%s keeps its prefix", (id, shape) => {
    const now = 1765000000000;
    const copy = duplicateRule({ ...base, id, type: "price_trigger", triggeredAt: 5, lastTriggerPrice: 7, lastSpreadLog: "x" }, now);
    expect(copy.id).toMatch(shape);
    expect(copy.id).toContain(now.toString(36));
    expect(copy).toMatchObject({ name: "n (copy)", active: false, createdAt: String(now) });
    expect(["triggeredAt", "lastTriggerPrice", "lastSpreadLog"].some((k) => k in copy)).toBe(false);
  });
});

describe("a rule that cannot read its price", () => {
  const since = Date.UTC(2026, 0, 2, 3, 4, 5);
  const rule = { ...base, type: "price_trigger", priceUnreadableSince: since } as Rule;
  it("says so, and since when, while it is active", () => {
    expect(unreadableText(rule)).toBe(`Cannot read its price since ${dateTimeText(since)} — it cannot fire until it can.`);
  });
  it.each<[string, Rule]>([
    ["paused", { ...rule, active: false }],
    ["reading again", { ...rule, priceUnreadableSince: null }],
    ["never marked", { ...base, type: "price_trigger" }],
  ])("says nothing when %s", (_, r) => expect(unreadableText(r)).toBeNull());
});
