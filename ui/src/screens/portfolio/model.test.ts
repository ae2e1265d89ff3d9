import { describe, expect, it } from "vitest";
import { PLAIN_TEXTS, REFUSED_TEXTS } from "../../testing/typedTexts";

import {
  ageText,
  applyEvent,
  canSave,
  cardFigures,
  donutTotal,
  mergeSession,
  platformName,
  priceSymbols,
  ringArcs,
  spotMap,
  statusWord,
  templateToSave,
  orderNumberText,
  totalText,
  weightField,
  weightTotal,
  type RebalanceSession,
} from "./model";

const inst = (symbol: string, base: string, quote: string, kind = "spot") => ({ symbol, base, quote, kind });

describe("exchange card figures", () => {
  it("values Kraken's XXBT through the BTC market and points out the cash", () => {
    const spot = spotMap([inst("XBTUSD", "XBT", "USD")]);
    const balances = [
      { currency: "XXBT", balance: 0.5, available: 0.5 },
      { currency: "USD", balance: 1000, available: 1000 },
    ];
    expect(priceSymbols(balances, spot)).toEqual(["XBTUSD"]);
    const f = cardFigures(balances, spot, { XBTUSD: { last: 60000, ask: 0, bid: 0 } });
    expect(f.rows.map((r) => [r.currency, r.value])).toEqual([["XXBT", 30000], ["USD", 1000]]);
    expect(f.total).toBe(31000);
    expect(donutTotal(f.total)).toBe("$31k");
    expect(f.cashPct.toFixed(1)).toBe("3.2");
  });

  it("prefers the USD market, ignores unknown quotes and hides dust but not stable zeros", () => {
    const spot = spotMap([inst("ETH-USDT", "ETH", "USDT"), inst("ETH-USD", "ETH", "USD"), inst("ADA-EUR", "ADA", "EUR"), inst("SOL-PERP", "SOL", "USD", "perp")]);
    expect(spot.get("ETH")?.symbol).toBe("ETH-USD");
    expect(spot.has("ADA")).toBe(false);
    expect(spot.has("SOL")).toBe(false);
    const f = cardFigures(
      [
        { currency: "ETH", balance: 1, available: 1 },
        { currency: "ADA", balance: 100, available: 100 },
        { currency: "DOGE", balance: 0.01, available: 0 },
        { currency: "USDC", balance: 0, available: 0 },
      ],
      new Map([...spot, ["DOGE", { symbol: "DOGE-USD", rank: 0 }]]),
      { "ETH-USD": { last: 0, ask: 3000, bid: 0 }, "DOGE-USD": { last: 1, ask: 1, bid: 1 } },
    );
    expect(f.rows.map((r) => r.currency)).toEqual(["ETH", "USDC"]);
    expect(f.rows[0].value).toBe(3000);
  });

  it("gives the age of the last good answer", () => {
    expect(ageText(undefined, 0)).toBe("");
    expect(ageText(1000, 60_999)).toBe("59s ago");
    expect(ageText(0.001, 3_599_000)).toBe("59m ago");
    expect(ageText(1, 7_300_001)).toBe("2h ago");
  });
});

describe("rings", () => {
  it("runs the arcs clockwise from the top, one unit per percent", () => {
    expect(ringArcs([{ symbol: "BTC", value: 3 }, { symbol: "X", value: 0 }, { symbol: "ETH", value: 1 }])).toEqual([
      { symbol: "BTC", colour: "#F97316", dash: "75.00 25.00", offset: "0.00" },
      { symbol: "ETH", colour: "#627EEA", dash: "25.00 75.00", offset: "-75.00" },
    ]);
    expect(ringArcs([{ symbol: "BTC", value: 0 }])).toEqual([]);
  });
});

describe("template editor", () => {
  it.each([
    [["60", "39.95"], true],
    [["60", "39.8"], false],
    [["100.1"], true],
    [["abc", "100"], false],
    [["5O", "100"], false],
    [["", "100"], false],
  ])("weights %j can be saved: %s", (weights, ok) => {
    expect(canSave("T", weights.map((w) => ({ symbol: "BTC", weight: w })))).toBe(ok);
  });

  // A typo in a weight is no 0 % target: the plan would sell all of the asset.
  it.each(REFUSED_TEXTS)("refuses the weight %j at its field, counts it as missing and keeps Save off", (t) => {
    const rows = [{ symbol: "BTC", weight: "100" }, { symbol: "PEPE", weight: t }];
    expect(weightField(t)).toEqual({ value: null, error: `“${t.trim()}” is not a weight: type a percentage, digits, with a point for decimals (like 25.5).` });
    expect(weightTotal(rows)).toBe(100);
    expect(totalText(rows)).toBe("100.0% · 1 weight missing");
    expect(canSave("T", rows)).toBe(false);
  });
  it.each(PLAIN_TEXTS)("reads the weight %j as %s", (t, n) => expect(weightField(t)).toEqual({ value: n, error: "" }));

  it("upper-cases symbols and drops empty rows", () => {
    expect(templateToSave("", " Core ", [{ symbol: " eth ", weight: "40" }, { symbol: "", weight: "60" }, { symbol: "btc", weight: "" }])).toEqual({
      id: "",
      name: "Core",
      assets: [
        { symbol: "ETH", target_weight: 40, asset_type: "crypto" },
        { symbol: "BTC", target_weight: 0, asset_type: "crypto" },
      ],
      created_at: "",
      updated_at: "",
    });
    expect(canSave(" ", [{ symbol: "BTC", weight: "100" }])).toBe(false);
  });
});

describe("run views", () => {
  it("names statuses and venues", () => {
    expect(statusWord("partial")).toBe("Partial Complete");
    expect(statusWord("aborted")).toBe("Aborted");
    expect(platformName("wallet_base")).toBe("Wallet · Base");
    expect(platformName("coinbase")).toBe("Coinbase");
  });

  it("applies an order update to every matching order of that account only", () => {
    const order = (symbol: string, action: string) => ({ action, symbol, qty_ordered: 1, notional_usd: 10, status: "queued" });
    const s: RebalanceSession = {
      id: "rb_1",
      template_name: "T",
      status: "running",
      dry_run: false,
      accounts: ["coinbase", "kraken"].map((platform) => ({
        platform,
        status: "running",
        portfolio_value_usd: 0,
        final_allocations: [],
        orders: [order("BTC", "SELL"), order("BTC", "BUY")],
        total_fees_usd: 0,
        retry_count: 0,
        max_residual_drift: 0,
      })),
    };
    const next = applyEvent(s, { session_id: "rb_1", kind: "order_update", platform: "kraken", order: { ...order("BTC", "SELL"), status: "filled", qty_filled: 1 } });
    expect(next?.accounts[0].orders.map((o) => o.status)).toEqual(["queued", "queued"]);
    expect(next?.accounts[1].orders.map((o) => o.status)).toEqual(["filled", "queued"]);
    expect(applyEvent(s, { kind: "account_update", platform: "coinbase", account_status: "partial" })?.accounts[0].status).toBe("partial");
  });

  it("keeps the unchanged accounts and orders of a session read again, and takes every change", () => {
    const order = (symbol: string, status: string) => ({ action: "SELL", symbol, qty_ordered: 1, notional_usd: 10, status });
    const session = (kraken: string, fees: number): RebalanceSession => ({
      id: "rb_1",
      template_name: "T",
      status: "running",
      dry_run: false,
      accounts: [
        { platform: "coinbase", status: "running", portfolio_value_usd: 0, final_allocations: [{ symbol: "BTC", actual_weight: 1, target_weight: 1, residual_drift: 0 }], orders: [order("BTC", "filled"), order("ETH", "queued")], total_fees_usd: 1, retry_count: 0, max_residual_drift: 0 },
        { platform: "kraken", status: "running", portfolio_value_usd: 0, final_allocations: [], orders: [order("BTC", "queued"), order("ETH", kraken)], total_fees_usd: fees, retry_count: 0, max_residual_drift: 0 },
      ],
    });
    const prev = session("queued", 0);
    const same = mergeSession(prev, session("queued", 0));
    expect(same).toBe(prev);
    const next = mergeSession(prev, session("filled", 0.5))!;
    expect(next).toEqual(session("filled", 0.5));
    expect(next).not.toBe(prev);
    expect(next.accounts[0]).toBe(prev.accounts[0]);
    expect(next.accounts[1]).not.toBe(prev.accounts[1]);
    expect(next.accounts[1].orders[0]).toBe(prev.accounts[1].orders[0]);
    expect(next.accounts[1].orders[1].status).toBe("filled");
    // A field that went away, an order more, and no session before.
    const { max_residual_drift: _gone, ...rest } = session("queued", 0).accounts[0];
    const shorter = mergeSession(prev, { ...prev, accounts: [rest as RebalanceSession["accounts"][0], { ...prev.accounts[1], orders: [...prev.accounts[1].orders, order("SOL", "queued")] }] })!;
    expect("max_residual_drift" in shorter.accounts[0]).toBe(false);
    expect(shorter.accounts[1].orders).toHaveLength(3);
    expect(shorter.accounts[1].orders[0]).toBe(prev.accounts[1].orders[0]);
    expect(mergeSession(null, prev)).toBe(prev);
    expect(mergeSession(prev, null)).toBeNull();
  });
});

describe("portfolio money in the user's locale", () => {
  it.each([
    // locale, whole dollars, cents, amount
    ["en-US", "$1,235", "$1,234.50", "1,234.57"],
    ["de-DE", "$1.235", "$1.234,50", "1.234,57"],
    ["fr-FR", "$1\u202f235", "$1\u202f234,50", "1\u202f234,57"],
  ])("%s", async (locale, whole, cents, amount) => {
    const { money0, money2 } = await import("./model");
    const { tokenAmount } = await import("../../components/format");
    expect(money0(1234.5, locale)).toBe(whole);
    expect(money2(1234.5, locale)).toBe(cents);
    expect(tokenAmount(1234.5678, locale)).toBe(amount);
  });

  it("never shows a negative zero", async () => {
    const { money2, signedPct } = await import("./model");
    expect(money2(-0.001, "en-US")).toBe("$0.00");
    expect(signedPct(-0.04)).toBe("0.0");
    expect(signedPct(-1.26)).toBe("-1.3");
    expect(signedPct(2)).toBe("+2.0");
  });

  // The report's residual drift and max residual.
  it.each([
    [-0.004, "0.00", "0.0"],
    [-0.0000001, "0.00", "0.0"],
    [-0.006, "-0.01", "0.0"],
    [0.004, "0.00", "0.0"],
    [1.26, "+1.26", "+1.3"],
    [-1.26, "-1.26", "-1.3"],
  ])("signed %s reads %s and %s", async (n, two, one) => {
    const { signed1, signed2 } = await import("./model");
    expect(signed2(n)).toBe(two);
    expect(signed1(n)).toBe(one);
  });
});

describe("template rows without a symbol", () => {
  it("count for nothing: the total is what will be saved", async () => {
    const { weightTotal } = await import("./model");
    const rows = [{ symbol: "BTC", weight: "60" }, { symbol: " ", weight: "40" }];
    expect(weightTotal(rows)).toBe(60);
    expect(canSave("T", rows)).toBe(false);
    const saved = templateToSave("", "T", rows).assets.reduce((s, a) => s + a.target_weight, 0);
    expect(saved).toBe(weightTotal(rows));
  });
});

// Preview and report show the quantity and price sent, not six decimals of them.
describe("an order's numbers", () => {
  it.each([
    [0.00413585, "0.00413585"],
    [0.00001234, "0.00001234"],
    ["0.00001234", "0.00001234"],
    [1.733333, "1.733333"],
    [810372.7714748784, "810372.7714748784"],
    [2, "2"],
    [1e-7, "0.0000001"],
    [undefined, "—"],
    ["market", "market"],
  ])("%j reads %s", (v, text) => expect(orderNumberText(v)).toBe(text));
});
