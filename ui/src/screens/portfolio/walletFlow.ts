// The wallet rebalance's own rules: each chain's gas reserve and minimum
// swap, the chain it starts on, a leg's quote arguments (the core's amounts,
// unchanged), and how a leg's outcome is read.

import { group2 } from "../../components/format";
import { DEFAULT_CHAIN_ORDER, DEFAULT_SLIPPAGE } from "../../components/walletText";
import { readPlainDecimal } from "../../components/typedNumber";
import type { AccountPlan } from "./model";

export interface Leg {
  from_symbol: string;
  from_token: string;
  from_address: string;
  from_decimals?: number;
  to_symbol: string;
  to_token: string;
  to_address: string;
  amount_in: string;
  full_balance: boolean;
  usd: number;
}

export interface WalletPlan {
  chain_id: number;
  chain_name: string;
  native_symbol: string;
  gas_reserve: number;
  reserve_held: number;
  reserve_held_usd?: number | null;
  min_leg_usd: number;
  plan: AccountPlan;
  legs: Leg[];
  skipped: { symbol: string; notional_usd: number; reason: string }[];
}

const DEFAULTS: Record<number, [string, string]> = {
  1: ["0.01", "50"],
  42161: ["0.002", "5"],
  8453: ["0.002", "5"],
  137: ["2", "5"],
  43114: ["0.1", "5"],
};

export function chainDefaults(chainId: number): { gasReserve: string; minSwap: string } {
  const [gasReserve, minSwap] = DEFAULTS[chainId] ?? ["0", "5"];
  return { gasReserve, minSwap };
}

export const PREFERRED_CHAINS = DEFAULT_CHAIN_ORDER;
export { DEFAULT_SLIPPAGE };

export function startChainId(approved: readonly number[]): number | undefined {
  return PREFERRED_CHAINS.find((id) => approved.includes(id)) ?? approved[0];
}

// The slippage is the reviewed field's number: a text that is not one
// never reaches a quote.
export function legQuoteArgs(plan: WalletPlan, leg: Leg, slippagePct: number) {
  return {
    chainId: plan.chain_id,
    tokenIn: leg.from_address,
    tokenOut: leg.to_address,
    amount: leg.full_balance ? "max" : leg.amount_in,
    slippageBps: Math.round(slippagePct * 100),
    venue: null,
    keepNative: String(plan.gas_reserve),
  };
}

// How a leg's outcome is read lives with the run loop.
// The gas the plan keeps back, in native units and, when known, its dollar
// value with two decimals.
export function reserveNote(plan: Pick<WalletPlan, "reserve_held" | "reserve_held_usd" | "native_symbol">): string {
  if (!(plan.reserve_held > 0)) return "";
  const usd = plan.reserve_held_usd;
  return (
    `Held back for gas and left out of the rebalance: ${Number(plan.reserve_held.toPrecision(4))} ${plan.native_symbol}` +
    (usd !== null && usd !== undefined ? ` (≈ ${group2(usd)})` : "") +
    ". Lower the gas reserve to rebalance more of it."
  );
}

export { dryRunStatus, legErrorText, quoteAmountOut } from "../../wallet/rebalanceRun";

export const LEG_ICONS: Record<string, string> = {
  queued: "…",
  running: "→",
  submitted: "→",
  filled: "✓",
  failed: "✕",
  skipped: "–",
};

export function legIcon(status: string): string {
  return LEG_ICONS[status] ?? "•";
}

// The gas reserve or minimum swap as the plan takes it: an emptied field is
// 0 (no reserve, no minimum); text that is not a plain decimal (".", "1,5",
// "-1") is no amount at all, so the plan waits for one instead of reading
// it as 0 or as another number.
export function planAmount(text: string): number | undefined {
  const r = readPlainDecimal(text);
  return r.kind === "number" ? r.value : r.kind === "empty" ? 0 : undefined;
}

// What such a field says under it.
export function planAmountError(text: string): string {
  const r = readPlainDecimal(text);
  return r.kind === "invalid" ? `“${r.text}” is not an amount: type digits, with a point for decimals (like 1.5).` : "";
}

// The sentences under the wallet's controls, one line each and named by
// their field, so two refusals never share a place.
export function controlErrors(gasReserve: string, minSwap: string, native: string): string[] {
  const out: string[] = [];
  const gas = planAmountError(gasReserve);
  if (gas) out.push(`Gas reserve${native ? ` (${native})` : ""}: ${gas}`);
  const min = planAmountError(minSwap);
  if (min) out.push(`Min swap ($): ${min}`);
  return out;
}
