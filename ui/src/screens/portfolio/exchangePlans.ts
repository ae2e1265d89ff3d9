// The exchange accounts' plans of one rebalance: which accounts the user
// picked, and whether the review's acknowledgement still covers what
// "Confirm & execute" would send.

import { num } from "../../components/format";
import { usablePlans, type AccountPlan } from "./model";

// The acknowledgement covers the orders on screen when it was ticked; new
// plans keep it only when they would send exactly the same orders.
function sameOrders(a: readonly AccountPlan[], b: readonly AccountPlan[]): boolean {
  const orders = (ps: readonly AccountPlan[]) => JSON.stringify(ps.map((p) => [p.platform, p.orders ?? []]));
  return orders(a) === orders(b);
}

export interface PlanState {
  plans: AccountPlan[];
  selected: ReadonlySet<string>;
  acknowledged: boolean;
  plannedAt: number;
}

export type PlanAction =
  // `fresh`: the first plans of a run; otherwise a refreshed snapshot.
  | { type: "planned"; plans: AccountPlan[]; at: number; fresh: boolean }
  | { type: "failed" }
  | { type: "toggle"; platform: string }
  | { type: "acknowledge"; value: boolean };

export const noPlans: PlanState = { plans: [], selected: new Set(), acknowledged: false, plannedAt: 0 };

export function planReducer(s: PlanState, a: PlanAction): PlanState {
  switch (a.type) {
    case "planned": {
      const ok = a.plans.filter((p) => !p.error).map((p) => p.platform);
      // A refresh keeps the user's choice, less the accounts that now fail.
      const selected = new Set(a.fresh ? ok : ok.filter((p) => s.selected.has(p)));
      const same = !a.fresh && sameOrders(usablePlans(s.plans, s.selected), usablePlans(a.plans, selected));
      return { plans: a.plans, selected, plannedAt: a.at, acknowledged: s.acknowledged && same };
    }
    case "failed":
      return { ...s, plans: [], acknowledged: false };
    case "toggle": {
      const n = new Set(s.selected);
      if (n.has(a.platform)) n.delete(a.platform);
      else n.add(a.platform);
      return { ...s, selected: n };
    }
    case "acknowledge":
      return { ...s, acknowledged: a.value };
  }
}

// Drift as the account cards show it, with one decimal: below this it reads
// 0.0 and the account is on its targets.
const ON_TARGET = 0.05;

// Why the review lists no order for an account, from what the plan itself
// records; null while the account has orders. The planner drops differences
// too small to trade without a word, so without a recorded cause the line
// only says that nothing is planned.
export function noOrdersReason(plan: AccountPlan): string | null {
  if ((plan.orders ?? []).length > 0) return null;
  if ((plan.skipped ?? []).length > 0) return "No orders: every trade it needs is skipped, as listed below.";
  const rows = plan.rows ?? [];
  if (rows.length > 0 && rows.every((r) => Math.abs(num(r.drift)) < ON_TARGET)) return "No orders: already on target.";
  if (!(num(plan.portfolio_value_usd) > 0)) return "No orders: the account holds nothing to rebalance.";
  return "No orders planned for this account.";
}
