import { describe, expect, it } from "vitest";

import { amountField, priceField } from "../../../components/typedNumber";
import { PLAIN_TEXTS, REFUSED_TEXTS } from "../../../testing/typedTexts";
import { normaliseRule } from "../ruleModel";
import { positive } from "./common";
import {
  arbConfirmation,
  buildArbRules,
  buildNewsRules,
  buildRebalanceRule,
  buildStealthRule,
  newsConfirmation,
  marginField,
  stealthConfirmation,
  storedNumber,
  storedText,
  windowValid,
  wizardId,
  type ArbAnswers,
  type NewsAnswers,
} from "./build";

const NOW = 1765000000000;
const arb = (patch: Partial<ArbAnswers>): ArbAnswers => ({
  market: "perp", pair: "BTC-USDT-SWAP", allVenues: false, selected: ["okx", "cryptocom"], margin: 0.1, cooldown: 60,
  execute: false, size: "", unit: "asset", dryRun: true, todayVenues: [], ...patch,
});

describe("wizard ids", () => {
  it.each([
    ["spread_", 2, /^spread_[0-9a-z]+2[0-9a-z]{3}$/, 3],
    ["event_", undefined, /^event_[0-9a-z]+$/, 3],
    ["rule_", undefined, /^rule_[0-9a-z]+$/, 4],
  ] as const)("%s", (prefix, count, shape, random) => {
    const id = wizardId(prefix, count, NOW);
    expect(id).toMatch(shape);
    expect(id.length).toBe(prefix.length + NOW.toString(36).length + (count === undefined ? 0 : 1) + random);
  });
});

describe("the arbitrage wizard's rules", () => {
  it("builds one rule per direction, selling on the rich bid and buying on the cheap ask when executing", () => {
    const rules = buildArbRules(arb({ execute: true, size: "0.01" }), NOW);
    expect(rules.map((r) => r.name)).toEqual([
      "Arb exec: OKX bid > Crypto.com ask (BTC / USDT · PERP, ≥0.1%)",
      "Arb exec: Crypto.com bid > OKX ask (BTC / USDT · PERP, ≥0.1%)",
    ]);
    expect(rules[0]).toMatchObject({
      type: "spread_trigger", active: true, one_shot: false, createdAt: String(NOW), platform: "okx",
      spread: { pair: "BTC-USDT-SWAP", pair_b: "BTCUSD-PERP", platform_b: "cryptocom", condition: "cross_pair_arb", condition_value: 0.1, alert_only: false, poll_seconds: 10, cooldown_seconds: 60 },
      orders: [
        { type: "place_order", side: "sell", platform: "okx", currency_pair: "BTC-USDT-SWAP", order_type: "market", quantity_mode: "fixed", quantity: 0.01 },
        { type: "place_order", side: "buy", platform: "cryptocom", currency_pair: "BTCUSD-PERP", order_type: "market", quantity_mode: "fixed", quantity: 0.01 },
      ],
    });
    expect(rules[0].id).toMatch(/^spread_[0-9a-z]+0/);
    expect(rules[1].id).toMatch(new RegExp(`^spread_${NOW.toString(36)}1`));
  });

  it("skips couples where the pair does not map: three venues, one without the pair, give two rules", () => {
    const a = arb({ selected: ["okx", "cryptocom", "kalshi_perps"], pair: "ETH-USDT-SWAP", margin: "0.3" });
    const rules = buildArbRules({ ...a, selected: ["okx", "cryptocom", "bitget"] }, NOW);
    expect(rules).toHaveLength(2);
    expect(rules.every((r) => r.spread?.alert_only === true && r.orders?.length === 0 && r.spread?.condition_value === 0.3)).toBe(true);
    expect(arbConfirmation({ ...a, selected: ["okx", "cryptocom", "bitget"] }, 2)).toBe(
      "✓ Created 2 arb alerts — ETH / USDT · PERP across OKX, Crypto.com, Bitget, firing at ≥0.3% margin (60s cooldown).",
    );
    expect(() => buildArbRules(arb({ selected: ["bitget", "binance"] }))).toThrow("No valid exchange pairs to watch.");
  });

  it("across all venues: one alert on the universal pair with no platform", () => {
    const a = arb({ allVenues: true, selected: [], todayVenues: ["okx", "hyperliquid"], cooldown: 120 });
    const [rule, ...rest] = buildArbRules(a, NOW);
    expect(rest).toEqual([]);
    expect(rule).toMatchObject({
      name: "Arb: BTC / USDT · PERP across all connected venues (≥0.1%)",
      spread: { pair: "BTC-USDT-SWAP", condition: "any_venue_arb", condition_value: 0.1, alert_only: true, poll_seconds: 10, cooldown_seconds: 120 },
      orders: [],
    });
    expect("platform" in rule).toBe(false);
    expect(arbConfirmation(a, 1)).toBe(
      "✓ Created an arb alert for BTC / USDT · PERP across all connected venues (OKX, Hyperliquid today), firing at ≥0.1% margin (120s cooldown). Venues you connect later are included automatically.",
    );
  });

  it("confirms execution rules with their size and mode", () => {
    expect(arbConfirmation(arb({ execute: true, size: "250", unit: "usd", dryRun: false }), 2)).toBe(
      "✓ Created 2 arb execution rules — BTC / USDT · PERP across OKX, Crypto.com, ≥0.1% margin. Fires 250 USD per leg (sell the rich bid / buy the cheap ask). LIVE.",
    );
  });
});

describe("the stealth order", () => {
  const a = { side: "buy", venue: "coinbase", pair: "ethusd", direction: "above", stop: "4000", orderType: "market", limit: "", unit: "usd", amount: "50" } as const;

  it("a market buy of 50 USD on Coinbase when ETH rises to 4000", () => {
    const rule = buildStealthRule(a, NOW);
    expect(rule).toMatchObject({
      name: "Stealth BUY ETH / USD @ market when ≥ 4000", type: "price_trigger", active: true, one_shot: true, platform: "coinbase",
      trigger: { asset: "ETH-USD", condition: "price_above", value: 4000 },
    });
    expect(rule.action).toEqual({ type: "place_order", side: "buy", currency_pair: "ETH-USD", order_type: "market", quantity_mode: "fixed_usd", budget_value: 50 });
    expect(rule.id).toMatch(/^rule_/);
    expect(stealthConfirmation(a)).toBe(
      "✓ Stealth buy order armed on Coinbase: when ETH / USD ≥ $4000, submit a market buy of 50 USD. Nothing rests on the book until then.",
    );
  });

  it("a limit sell carries its price, and a pair the venue does not list is refused", () => {
    const sell = { ...a, side: "sell", direction: "below", orderType: "limit", limit: "3900", unit: "asset", amount: "0.5" } as const;
    expect(buildStealthRule(sell, NOW).action).toMatchObject({ order_type: "limit", price: 3900, quantity: 0.5, quantity_mode: "fixed" });
    expect(buildStealthRule(sell, NOW).trigger?.condition).toBe("price_below");
    expect(stealthConfirmation(sell)).toContain("submit a limit sell of 0.5 @ $3900.");
    expect(() => buildStealthRule({ ...a, pair: "solusd", venue: "uniswap" })).toThrow("Pair not tradable on this exchange.");
  });

  // The review, the name and the confirmation show the numbers the rule stores.
  it("names and confirms the numbers as they are stored", () => {
    const typed = { ...a, side: "sell", direction: "below", orderType: "limit", stop: "060000.", limit: "61000.50", unit: "asset", amount: ".0010" } as const;
    const rule = buildStealthRule(typed, NOW);
    expect(rule.name).toBe("Stealth SELL ETH / USD @ 61000.5 when ≤ 60000");
    expect(rule.trigger?.value).toBe(60000);
    expect(rule.action).toMatchObject({ price: 61000.5, quantity: 0.001 });
    expect(stealthConfirmation(typed)).toBe(
      "✓ Stealth sell order armed on Coinbase: when ETH / USD ≤ $60000, submit a limit sell of 0.001 @ $61000.5. Nothing rests on the book until then.",
    );
    expect(storedText("0.00001234")).toBe("0.00001234");
  });
});

// Every number a wizard asks for goes through the one reader: a text it
// refuses keeps the step from going on, with a sentence under the field.
describe("the wizards' typed numbers", () => {
  it.each(REFUSED_TEXTS)("refuse %j", (t) => {
    expect(positive(t)).toBe(false);
    expect(amountField(t).error).toBe(`“${t.trim()}” is not an amount: type digits, with a point for decimals (like 1.5).`);
    expect(priceField(t).error).toBe(`“${t.trim()}” is not a price: type digits, with a point for decimals (like 2500.5).`);
    expect(marginField(t)).toEqual({ value: null, error: `“${t.trim()}” is not a margin: type a percentage, digits, with a point for decimals (like 0.5).` });
  });
  it.each(PLAIN_TEXTS)("take %j as %s", (t, n) => {
    expect(positive(t)).toBe(true);
    expect(storedNumber(t)).toBe(n);
    expect(marginField(t).value).toBe(n);
  });
  it("wait silently on an empty field and refuse 0 with a sentence", () => {
    expect(positive("")).toBe(false);
    expect(amountField("")).toEqual({ value: null, error: "" });
    expect(marginField("0")).toEqual({ value: null, error: "Type a margin above 0 %." });
    expect(positive(0.1)).toBe(true);
  });
});

describe("trade the news", () => {
  const news = (patch: Partial<NewsAnswers>): NewsAnswers => ({
    event: "CPI release", outcome: "hike ", reaction: "alert", side: "buy", amount: "", unit: "asset", venues: ["okx", "kraken"], dryRun: true, ...patch,
  });

  it("an alert on two venues is two one-shot notify rules, as typed", () => {
    const rules = buildNewsRules(news({}), NOW);
    expect(rules.map((r) => [r.platform, r.action, r.one_shot, r.event, r.name])).toEqual([
      ["okx", { type: "notify" }, true, { name: "CPI release", condition_value: "hike " }, "News alert: CPI release = hike  (OKX)"],
      ["kraken", { type: "notify" }, true, { name: "CPI release", condition_value: "hike " }, "News alert: CPI release = hike  (Kraken)"],
    ]);
    expect(newsConfirmation(news({}))).toBe('✓ News alert armed: notify when "CPI release" = "hike ".');
    expect(() => buildNewsRules(news({ venues: [] }))).toThrow("Pick at least one venue.");
  });

  it("a trade maps the pair per venue; a rebalance has no platform", () => {
    const t = news({ reaction: "trade", pair: "btcusd", side: "sell", amount: "0.1", venues: ["kraken"] });
    expect(buildNewsRules(t, NOW)[0]).toMatchObject({
      name: "News SELL BTC / USD on Kraken: CPI release = hike ",
      action: { type: "place_order", side: "sell", currency_pair: "XBTUSD", order_type: "market", quantity: 0.1 },
    });
    expect(newsConfirmation(t)).toBe('✓ Trade-the-news armed: when "CPI release" = "hike ", sell 0.1 BTC / USD on Kraken. Dry run is ON.');
    const r = news({ reaction: "rebalance", template: { id: "t1", name: "60/40" }, dryRun: false });
    const [rule] = buildNewsRules(r, NOW);
    expect(rule).toMatchObject({ name: "News rebalance → 60/40: CPI release = hike ", action: { type: "rebalance", template_id: "t1" } });
    expect("platform" in rule).toBe(false);
    expect(newsConfirmation(r)).toBe('✓ Auto-rebalance armed: when "CPI release" = "hike ", rebalance all eligible accounts to "60/40". LIVE.');
  });
});

describe("automated rebalancing", () => {
  it("a window from 14:00 to 16:30 local lasts 150 minutes from a UTC start", () => {
    const rule = buildRebalanceRule(
      { event: "FOMC rate decision", outcome: "cut", template: { id: "t1", name: "Core" }, window: true, start: "2026-06-01T14:00", stop: "2026-06-01T16:30", repeat: false, dryRun: true },
      NOW,
    );
    expect(rule.event).toEqual({
      name: "FOMC rate decision", condition_value: "cut", window_start: new Date("2026-06-01T14:00").toISOString(), window_duration_minutes: 150,
    });
    expect(rule.event?.window_start).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(rule).toMatchObject({ one_shot: true, name: "Auto-rebalance → Core: FOMC rate decision = cut", action: { type: "rebalance", template_id: "t1" } });
    expect("platform" in rule).toBe(false);
  });

  it("repeats when asked, and a stop not after the start is no window", () => {
    const rule = buildRebalanceRule({ event: "e", outcome: "o", template: { id: "t", name: "n" }, window: false, start: "", stop: "", repeat: true, dryRun: true }, NOW);
    expect(rule.one_shot).toBe(false);
    expect(rule.event).toEqual({ name: "e", condition_value: "o" });
    expect(windowValid("2026-06-01T14:00", "2026-06-01T14:00")).toBe(false);
    expect(windowValid("2026-06-01T14:00", "")).toBe(false);
    expect(windowValid("2026-06-01T14:00", "2026-06-01T14:01")).toBe(true);
  });
});

describe("what the wizards build", () => {
  it("opens in the editor and saves unchanged", () => {
    const rules = [
      ...buildArbRules(arb({ execute: true, size: "0.01" }), NOW),
      buildStealthRule({ side: "buy", venue: "coinbase", pair: "ethusd", direction: "above", stop: "4000", orderType: "limit", limit: "3990", unit: "usd", amount: "50" }, NOW),
      ...buildNewsRules({ event: "CPI", outcome: "hike", reaction: "trade", pair: "btcusd", side: "buy", amount: "1", unit: "asset", venues: ["okx"], dryRun: true }, NOW),
      buildRebalanceRule({ event: "e", outcome: "o", template: { id: "t", name: "n" }, window: true, start: "2026-06-01T14:00", stop: "2026-06-01T15:00", repeat: true, dryRun: true }, NOW),
    ];
    for (const r of rules) expect(normaliseRule(r)).toEqual(r);
  });
});
