import { describe, expect, it } from "vitest";

import { marksFrom, placeMarks } from "./marks";

describe("order marks", () => {
  const marks = marksFrom(
    [{ id: "1", platform: "okx", currency_pair: "BTC-USDT", side: "buy", price: 60000, status: "open" }],
    [
      { active: true, type: "price_trigger", platform: "uniswap", trigger: { asset: "ETH-USD", value: 3000 }, action: { type: "wallet_swap", side: "buy" } },
      { active: false, type: "price_trigger", platform: "uniswap", trigger: { asset: "ETH-USD", value: 1 }, action: { type: "wallet_swap", side: "buy" } },
      { active: true, type: "price_trigger", platform: "okx", trigger: { asset: "BTC", value: 1 }, action: { type: "notify" } },
    ],
  );

  it("collects open orders and active limit-swap rules", () => {
    expect(marks).toEqual([
      { platform: "okx", currency_pair: "BTC-USDT", side: "buy", price: 60000 },
      { platform: "uniswap", currency_pair: "ETH-USD", side: "buy", price: 3000, limitRule: true },
    ]);
  });

  it.each([
    ["btcusd", ["okx", "kraken"], [["okx", "BUY"]]],
    ["ethusd", ["okx", "kraken"], [[null, "LIMIT BUY · Uniswap"]]],
    ["ethusd", [], []],
    ["solusd", ["okx"], []],
  ])("places marks on the %s chart", (pair, venues, out) => {
    expect(placeMarks(marks, pair, venues).map((p) => [p.onVenue, p.title])).toEqual(out);
  });
});
