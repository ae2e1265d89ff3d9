import { describe, expect, it } from "vitest";

import { noPlans, planReducer, type PlanAction, type PlanState } from "./exchangePlans";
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
