import { describe, expect, it } from "vitest";

import { noOrdersReason, noPlans, planReducer, type PlanAction, type PlanState } from "./exchangePlans";
import { usablePlans, type AccountPlan } from "./model";

const plan = (platform: string, qty: number, error: string | null = null) =>
  ({
    platform,
    portfolio_value_usd: 1000,
    rows: [],
    orders: error ? [] : [{ action: "SELL", symbol: "BTC", asset_type: "crypto", qty, price: 50000, notional_usd: qty * 50000, est_fee_usd: 1, drift_before: 5, drift_after: 0 }],
    skipped: [],
    est_total_fees_usd: 1,
    has_unlisted: false,
    error,
  }) as unknown as AccountPlan;
const run = (s: PlanState, ...as: PlanAction[]) => as.reduce(planReducer, s);
const sent = (s: PlanState) => usablePlans(s.plans, s.selected).map((p) => p.platform);

describe("the accounts a rebalance sends orders to", () => {
  it("selects every account that could be planned, the first time", () => {
    let s = run(noPlans, { type: "planned", plans: [plan("coinbase", 1), plan("kraken", 2), plan("okx", 0, "okx HTTP 401: bad key")], at: 1, fresh: true });
    expect([...s.selected].sort()).toEqual(["coinbase", "kraken"]);
    expect(s.acknowledged).toBe(false);
    // A new run (another template, "New rebalance") starts from every account again.
    s = run(s, { type: "toggle", platform: "kraken" }, { type: "planned", plans: [plan("coinbase", 1), plan("kraken", 2)], at: 2, fresh: true });
    expect([...s.selected].sort()).toEqual(["coinbase", "kraken"]);
  });

  it("keeps the user's choice across a refreshed snapshot, and the acknowledgement only for the same orders", () => {
    let s = run(
      noPlans,
      { type: "planned", plans: [plan("coinbase", 1), plan("kraken", 2)], at: 1, fresh: true },
      { type: "toggle", platform: "kraken" },
      { type: "acknowledge", value: true },
    );
    expect(sent(s)).toEqual(["coinbase"]);
    // Prices moved: new quantities, so what was acknowledged is not what would be sent.
    s = run(s, { type: "planned", plans: [plan("coinbase", 1.1), plan("kraken", 2.2)], at: 2, fresh: false });
    expect(sent(s)).toEqual(["coinbase"]);
    expect(s.acknowledged).toBe(false);
    expect(s.plannedAt).toBe(2);

    s = run(s, { type: "acknowledge", value: true }, { type: "planned", plans: [plan("coinbase", 1.1), plan("kraken", 3)], at: 3, fresh: false });
    expect(sent(s)).toEqual(["coinbase"]);
    expect(s.acknowledged).toBe(true);
  });

  it("drops from the choice an account that now fails, and a refresh that fails clears the acknowledgement", () => {
    let s = run(noPlans, { type: "planned", plans: [plan("coinbase", 1), plan("kraken", 2)], at: 1, fresh: true }, { type: "acknowledge", value: true });
    s = run(s, { type: "planned", plans: [plan("coinbase", 1), plan("kraken", 0, "kraken HTTP 500: down")], at: 2, fresh: false });
    expect(sent(s)).toEqual(["coinbase"]);
    expect([...s.selected]).toEqual(["coinbase"]);
    expect(s.acknowledged).toBe(false);
    // An account dropped from the choice stays out until the user picks it again.
    s = run(s, { type: "planned", plans: [plan("coinbase", 1), plan("kraken", 2)], at: 3, fresh: false });
    expect(sent(s)).toEqual(["coinbase"]);
    s = run(s, { type: "acknowledge", value: true }, { type: "failed" });
    expect([s.plans, s.acknowledged]).toEqual([[], false]);
  });
});

describe("the review's line for an account without orders", () => {
  const row = (symbol: string, drift: number, current_usd = 500) => ({ symbol, current_weight: 50 + drift, current_usd, target_weight: 50, drift });
  const account = (over: Partial<AccountPlan>) =>
    ({ platform: "kraken", portfolio_value_usd: 1000, rows: [row("BTC", 0.02), row("ETH", -0.02)], orders: [], skipped: [], est_total_fees_usd: 0, ...over }) as AccountPlan;
  it.each([
    ["has orders", account({ orders: plan("kraken", 1).orders }), null],
    ["reads 0.0 drift everywhere", account({}), "No orders: already on target."],
    [
      "has only skipped trades",
      account({ rows: [row("BTC", 0.4), row("ETH", -0.4)], skipped: [{ action: "BUY", symbol: "ETH", notional_usd: 8, reason: "below $10.00 min trade" }] }),
      "No orders: every trade it needs is skipped, as listed below.",
    ],
    ["holds nothing", account({ portfolio_value_usd: 0, rows: [row("BTC", -50, 0)] }), "No orders: the account holds nothing to rebalance."],
    // Differences too small to trade leave no record: nothing more is claimed.
    ["drifts a little with nothing recorded", account({ rows: [row("BTC", 0.3), row("ETH", -0.3)] }), "No orders planned for this account."],
    ["has no rows at all", account({ rows: [] }), "No orders planned for this account."],
  ])("an account that %s", (_, p, line) => {
    expect(noOrdersReason(p)).toBe(line);
  });
});
