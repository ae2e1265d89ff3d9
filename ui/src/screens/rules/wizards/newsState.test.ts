import { describe, expect, it } from "vitest";

import { initialNewsState, newsCandidates, newsReducer, newsVenues, type NewsAction, type NewsState } from "./newsState";

// Two exchange accounts and a DEX venue switched on, as the user would have
// them: OKX and Coinbase hold keys, Uniswap trades only through the wallet.
const keys = {
  okx_api_key: true, okx_secret_key: true, okx_passphrase: true,
  coinbase_api_key: true, coinbase_private_key: true,
};
const enabled = { uniswap: true };

const run = (actions: NewsAction[], from: NewsState = initialNewsState) => actions.reduce(newsReducer, from);
const built = (s: NewsState) => newsVenues(s, newsCandidates(s, keys, enabled));

const toReaction: NewsAction[] = [
  { type: "event", value: "CPI release" },
  { type: "go", step: "outcome" },
  { type: "outcome", value: "hotter" },
  { type: "go", step: "reaction" },
];

describe("Trade the News venues", () => {
  it("offers every enabled venue for an alert and only exchange accounts listing the pair for a trade", () => {
    const alert = run([...toReaction, { type: "reaction", value: "alert" }]);
    expect(newsCandidates(alert, keys, enabled).map((v) => v.id)).toEqual(expect.arrayContaining(["okx", "coinbase", "uniswap"]));
    const trade = run([...toReaction, { type: "reaction", value: "trade" }, { type: "market", value: "spot" }, { type: "pair", value: "btcusd" }]);
    const ids = newsCandidates(trade, keys, enabled).map((v) => v.id);
    expect(ids).toContain("coinbase");
    expect(ids).not.toContain("uniswap");
  });

  it.each<[string, NewsAction[]]>([
    [
      "alert picked first, then a trade through fresh market and pair chips",
      [
        ...toReaction,
        { type: "reaction", value: "alert" },
        { type: "go", step: "venues" },
        { type: "venue", id: "uniswap" },
        { type: "go", step: "reaction" },
        { type: "reaction", value: "trade" },
        { type: "go", step: "market" },
        { type: "market", value: "spot" },
        { type: "pair", value: "btcusd" },
        { type: "amount", value: "1" },
        { type: "go", step: "venues" },
      ],
    ],
    [
      "a trade's market and pair kept, an alert venue picked, then back to the trade with Continue",
      [
        ...toReaction,
        { type: "reaction", value: "trade" },
        { type: "market", value: "spot" },
        { type: "pair", value: "btcusd" },
        { type: "amount", value: "1" },
        { type: "go", step: "reaction" },
        { type: "reaction", value: "alert" },
        { type: "go", step: "venues" },
        { type: "venue", id: "uniswap" },
        { type: "venue", id: "coinbase" },
        { type: "go", step: "reaction" },
        { type: "reaction", value: "trade" },
        { type: "go", step: "market" },
        { type: "go", step: "pair" },
        { type: "go", step: "order" },
        { type: "go", step: "venues" },
      ],
    ],
  ])("never arms a trade on a venue picked for an alert: %s", (_, actions) => {
    const s = run(actions);
    expect(s.reaction).toBe("trade");
    expect(built(s)).not.toContain("uniswap");
    expect(built(s)).toEqual([]);
  });

  it("keeps only the picked venues still on offer, in the order picked", () => {
    const s: NewsState = { ...initialNewsState, reaction: "trade", pair: "btcusd", venues: ["uniswap", "coinbase", "okx"] };
    expect(built(s)).toEqual(["coinbase", "okx"]);
  });

  it("keeps the venues when the same reaction is chosen again, and clears them when the pair changes", () => {
    const picked = run([{ type: "reaction", value: "alert" }, { type: "venue", id: "okx" }, { type: "reaction", value: "alert" }]);
    expect(picked.venues).toEqual(["okx"]);
    expect(run([{ type: "reaction", value: "trade" }, { type: "venue", id: "okx" }, { type: "pair", value: "ethusd" }]).venues).toEqual([]);
    expect(run([{ type: "venue", id: "okx" }, { type: "venue", id: "okx" }]).venues).toEqual([]);
  });
});
