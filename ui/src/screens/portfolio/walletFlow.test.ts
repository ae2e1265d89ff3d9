import { describe, expect, it } from "vitest";

import { swapOpen } from "./WalletChainCard";
import { chainDefaults, dryRunStatus, reserveNote, legErrorText, legQuoteArgs, startChainId, type Leg, type WalletPlan } from "./walletFlow";

describe("wallet rebalance rules", () => {
  it("starts on the preferred approved chain with its defaults", () => {
    expect(startChainId([137])).toBe(137);
    expect(startChainId([1, 137, 8453])).toBe(8453);
    expect(startChainId([10, 250])).toBe(10);
    expect(startChainId([])).toBeUndefined();
    expect(chainDefaults(137)).toEqual({ gasReserve: "2", minSwap: "5" });
    expect(chainDefaults(1)).toEqual({ gasReserve: "0.01", minSwap: "50" });
    expect(chainDefaults(10)).toEqual({ gasReserve: "0", minSwap: "5" });
  });

  it("quotes a leg at the core's amount, or all of it", () => {
    const plan = { chain_id: 8453, gas_reserve: 0.002 } as WalletPlan;
    const leg = { from_address: "0xa", to_address: "0xb", amount_in: "12.5", full_balance: false } as Leg;
    expect(legQuoteArgs(plan, leg, 0.5)).toEqual({ chainId: 8453, tokenIn: "0xa", tokenOut: "0xb", amount: "12.5", slippageBps: 50, venue: null, keepNative: "0.002" });
    expect(legQuoteArgs(plan, { ...leg, full_balance: true }, 1.234).amount).toBe("max");
    expect(legQuoteArgs(plan, leg, 1.234).slippageBps).toBe(123);
  });

  it.each([
    ["User rejected the request.", undefined, "Rejected in your wallet."],
    ["Request DENIED", undefined, "Rejected in your wallet."],
    ["failed", 4001, "Rejected in your wallet."],
    ["execution reverted", undefined, "execution reverted"],
  ])("reads %s (code %s) as %s", (text, code, out) => {
    expect(legErrorText(code === undefined ? text : { code, message: text }, text)).toBe(out);
  });

  it("counts a dry run as filled only when the core says it would succeed", () => {
    expect(dryRunStatus("Dry run: the swap would succeed.")).toBe("filled");
    expect(dryRunStatus("No route on this chain")).toBe("skipped");
  });

  it("swaps a holding for USDC, and USDC for the native token", () => {
    const entry = { id: 8453, native_symbol: "ETH", tokens: [{ symbol: "USDC", address: "0xc1" }, { symbol: "WETH", address: "0xc3" }] };
    expect(swapOpen(entry, 8453, "WETH")).toEqual({ chain_id: 8453, token_in: "0xc3", token_out: "0xc1", amount: "", slippage_bps: 50 });
    expect(swapOpen(entry, 8453, "ETH")?.token_in).toBe("");
    expect(swapOpen(entry, 8453, "USDC")).toEqual({ chain_id: 8453, token_in: "0xc1", token_out: "", amount: "", slippage_bps: 50 });
    expect(swapOpen(entry, 8453, "PEPE")).toBeUndefined();
  });
});

describe("the gas reserve note", () => {
  const plan = (held: number, usd: number | null) => ({ reserve_held: held, reserve_held_usd: usd, native_symbol: "ETH" }) as unknown as WalletPlan;
  it.each([
    [0, 10, ""],
    [0.0123456, 41.2345, "Held back for gas and left out of the rebalance: 0.01235 ETH (≈ 41.23). Lower the gas reserve to rebalance more of it."],
    [2, null, "Held back for gas and left out of the rebalance: 2 ETH. Lower the gas reserve to rebalance more of it."],
    [1.5, 4500, "Held back for gas and left out of the rebalance: 1.5 ETH (≈ 4,500.00). Lower the gas reserve to rebalance more of it."],
  ])("%f held, %s dollars", (held, usd, text) => expect(reserveNote(plan(held, usd))).toBe(text));
});
