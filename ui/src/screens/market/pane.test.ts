import { describe, expect, it } from "vitest";

import { fundingNextText, fundingRateText, orderSource, predictionConnections, shownVenues, sortChips, spotPairList } from "./pane";

const coinbaseKeys = { coinbase_api_key: true, coinbase_private_key: true };
const krakenKeys = { kraken_api_key: true, kraken_private_key: true };

describe("the market pane", () => {
  it("adds spot pairs from dollar instruments only", () => {
    const list = spotPairList([
      { symbol: "ADA-USD", base: "ADA", quote: "USD", kind: "spot" },
      { symbol: "1INCH", base: "1INCH", quote: "USD", kind: "spot" },
      { symbol: "BTC-PERP", base: "AVAX", quote: "USD", kind: "perp" },
      { symbol: "ETHUSD", base: "eth", quote: "usdt", kind: "" },
      { symbol: "LINKEUR", base: "LINK", quote: "EUR", kind: "spot" },
      { symbol: "ATOM", base: "ATOM", quote: "DAI", kind: "spot" },
    ]);
    expect(list).toEqual(["btcusd", "ethusd", "solusd", "dogeusd", "xrpusd", "adausd", "atomusd"]);
    expect(spotPairList(undefined)).toHaveLength(5);
  });

  it("shows the enabled venues, or only the focused one", () => {
    expect(shownVenues(null, {}, {})).toEqual([]);
    expect(shownVenues("coinbase", coinbaseKeys, {})).toEqual(["coinbase"]);
    expect(shownVenues("kalshi", coinbaseKeys, {})).toEqual(shownVenues(null, coinbaseKeys, {}));
    expect(shownVenues(null, { ...coinbaseKeys, kalshi_api_key_id: true, kalshi_private_key_pem: true }, {})).not.toContain("kalshi");
  });

  it("knows which prediction venues are connected", () => {
    const k = { kalshi_api_key_id: true, kalshi_private_key_pem: true };
    expect(predictionConnections(k, {})).toMatchObject({ kalshi: true });
    expect(predictionConnections(k, { kalshi: false })).toMatchObject({ kalshi: false });
  });

  it("sorts chips by price with the unpriced last", () => {
    const prices: Record<string, number | undefined> = { a: 3, b: undefined, c: 1, d: 3 };
    expect(sortChips(["a", "b", "c", "d"], (v) => prices[v], false)).toEqual(["c", "a", "d", "b"]);
    expect(sortChips(["a", "b", "c", "d"], (v) => prices[v], true)).toEqual(["a", "d", "c", "b"]);
  });

  it.each([
    [90, "in 1h 30m"],
    [120, "in 2h"],
    [45, "in 45m"],
    [0, "now"],
  ])("reads a settlement %s minutes away as %s", (min, text) => expect(fundingNextText(1e6 + min * 60_000, 1e6)).toBe(text));

  it.each([
    [-0.0001, "-0.0100%"],
    [0.00025, "+0.0250%"],
    [undefined, "—"],
  ])("reads a rate of %s as %s", (r, t) => expect(fundingRateText(r)).toBe(t));

  it.each([
    ["sfox_prod", "SFox (Production)"],
    ["binance", "binance"],
    [null, "—"],
  ])("names the order source %s", (p, t) => expect(orderSource(p)).toBe(t));

  it("keeps a public-data venue only when switched on", () => {
    expect(shownVenues(null, krakenKeys, {})).toEqual(["kraken"]);
    expect(shownVenues(null, {}, { coinbase: true })).toEqual(["coinbase"]);
  });
});
