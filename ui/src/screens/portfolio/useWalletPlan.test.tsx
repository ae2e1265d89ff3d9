import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { installFakeCore, type FakeCore } from "../../testing/fakeCore";
import type { WalletPlan } from "./walletFlow";
import { LEG_QUOTE_DEBOUNCE_MS, PLAN_DEBOUNCE_MS, useLegQuotes, useWalletPlan, type PlanInputs } from "./useWalletPlan";

let core: FakeCore;
beforeEach(() => {
  vi.useFakeTimers();
  core = installFakeCore();
  core.handle("wallet_rebalance_plan", (a) => ({ chain_id: a.chainId, gas_reserve: a.gasReserve, min_leg_usd: a.minLegUsd, legs: [{}] }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(PLAN_DEBOUNCE_MS + 10));

it("counts a plan as stale from the first keystroke until the answer for the new values", async () => {
  const start: PlanInputs = { templateId: "tpl_1", chainId: 8453, gasReserve: "0.002", minSwap: "5" };
  const { result, rerender } = renderHook((p: PlanInputs) => useWalletPlan(p, true), { initialProps: start });
  expect(result.current.loading).toBe(true);
  await settle();
  expect(result.current.loading).toBe(false);
  expect(result.current.plan?.gas_reserve).toBe(0.002);

  // Typing a new reserve: the plan on screen is no longer the one Next would use.
  rerender({ ...start, gasReserve: "0.5" });
  expect(result.current.loading).toBe(true);
  await act(() => vi.advanceTimersByTimeAsync(PLAN_DEBOUNCE_MS - 100));
  expect(result.current.loading).toBe(true);
  rerender({ ...start, gasReserve: "0.5", minSwap: "20" });
  await settle();
  expect(result.current.loading).toBe(false);
  expect([result.current.plan?.gas_reserve, result.current.plan?.min_leg_usd]).toEqual([0.5, 20]);
  expect(core.callsOf("wallet_rebalance_plan").map((c) => [c.args.gasReserve, c.args.minLegUsd])).toEqual([
    [0.002, 5],
    [0.5, 20],
  ]);
});

it("drops the answer of an older request and shows the failure of the latest", async () => {
  const start: PlanInputs = { templateId: "tpl_1", chainId: 8453, gasReserve: "0.002", minSwap: "5" };
  let release: (v: unknown) => void = () => {};
  core.handle("wallet_rebalance_plan", (a) =>
    a.minLegUsd === 5 ? new Promise((r) => (release = r)) : Promise.reject("Trading is paused. Resume it to swap."),
  );
  const { result, rerender } = renderHook((p: PlanInputs) => useWalletPlan(p, true), { initialProps: start });
  await settle();
  rerender({ ...start, minSwap: "9" });
  await settle();
  release({ legs: [] });
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(result.current).toMatchObject({ plan: null, loading: false, error: "Trading is paused. Resume it to swap." });
});

it("quotes every leg in turn and drops the answers of a pass that a slippage change replaced", async () => {
  const plan = { chain_id: 137, gas_reserve: 2, legs: [{ from_address: "0xa", to_address: "0xb", amount_in: "1" }, { from_address: "0xa", to_address: "0xc", amount_in: "2" }] } as unknown as WalletPlan;
  const held: ((v: unknown) => void)[] = [];
  core.handle("swap_quote", (a) => (a.slippageBps === 50 ? new Promise((r) => held.push(r)) : { venue_name: `at ${a.slippageBps}`, tokenOut: a.tokenOut }));
  const { result, rerender } = renderHook(({ s }: { s: string }) => useLegQuotes(plan, s), { initialProps: { s: "0.5" } });
  await act(() => vi.advanceTimersByTimeAsync(LEG_QUOTE_DEBOUNCE_MS + 10));
  expect(result.current.quotes).toEqual([{ loading: true }, { loading: true }]);
  rerender({ s: "1" });
  await act(() => vi.advanceTimersByTimeAsync(LEG_QUOTE_DEBOUNCE_MS + 10));
  held.forEach((r) => r({ venue_name: "stale" }));
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(result.current.quotes.map((q) => ("quote" in q ? q.quote.venue_name : q))).toEqual(["at 100", "at 100"]);
  expect(core.callsOf("swap_quote").map((c) => [c.args.slippageBps, c.args.tokenOut])).toEqual([
    [50, "0xb"],
    [100, "0xb"],
    [100, "0xc"],
  ]);
});

// A field the decimal filter lets through can still not be a number ("."):
// the plan is not asked for with 0 in its place, it waits for a number. An
// emptied field plans with 0 (no reserve, no minimum).
it.each([
  { what: "a reserve of '.'", inputs: { gasReserve: ".", minSwap: "5" }, sent: null },
  { what: "a minimum of '.'", inputs: { gasReserve: "2", minSwap: "." }, sent: null },
  { what: "an emptied reserve", inputs: { gasReserve: "", minSwap: "5" }, sent: [0, 5] },
  { what: "an emptied minimum", inputs: { gasReserve: "2", minSwap: "" }, sent: [2, 0] },
  { what: "a reserve typed as '.5'", inputs: { gasReserve: ".5", minSwap: "5." }, sent: [0.5, 5] },
  { what: "a reserve of '1,5'", inputs: { gasReserve: "1,5", minSwap: "5" }, sent: null },
  { what: "a reserve of '-1'", inputs: { gasReserve: "-1", minSwap: "5" }, sent: null },
  { what: "a minimum of '1e3'", inputs: { gasReserve: "2", minSwap: "1e3" }, sent: null },
])("plans for $what as the numbers the fields hold", async ({ inputs, sent }) => {
  const start: PlanInputs = { templateId: "tpl_1", chainId: 137, gasReserve: "2", minSwap: "5" };
  const { result, rerender } = renderHook((p: PlanInputs) => useWalletPlan(p, true), { initialProps: start });
  await settle();
  rerender({ ...start, ...inputs });
  await settle();
  const asked = core.callsOf("wallet_rebalance_plan").map((c) => [c.args.gasReserve, c.args.minLegUsd]);
  if (sent === null) {
    expect(asked).toEqual([[2, 5]]);
    // The plan for the old numbers stays on screen, but as stale: Next waits.
    expect(result.current.loading).toBe(true);
    expect(result.current.plan?.gas_reserve).toBe(2);
  } else {
    expect(asked).toEqual([[2, 5], sent]);
    expect(result.current.loading).toBe(false);
  }
});

it("quotes nothing at a slippage that is not a number, and counts each pass it begins", async () => {
  const plan = { chain_id: 137, gas_reserve: 2, legs: [{ from_address: "0xa", to_address: "0xb", amount_in: "1" }] } as unknown as WalletPlan;
  core.handle("swap_quote", (a) => ({ venue_name: `at ${a.slippageBps}` }));
  const { result, rerender } = renderHook(({ s }: { s: string }) => useLegQuotes(plan, s), { initialProps: { s: "0.5" } });
  const settleQuotes = () => act(() => vi.advanceTimersByTimeAsync(LEG_QUOTE_DEBOUNCE_MS + 10));
  await settleQuotes();
  expect(result.current.pass).toBe(1);
  for (const s of ["abc", "", "-1", "0,5"]) {
    rerender({ s });
    await settleQuotes();
    expect(result.current.quotes).toEqual([]);
  }
  act(() => result.current.refresh());
  await settleQuotes();
  expect(core.callsOf("swap_quote").map((c) => c.args.slippageBps)).toEqual([50]);
  rerender({ s: "0.5" });
  await settleQuotes();
  act(() => result.current.refresh());
  await settleQuotes();
  expect(result.current.pass).toBe(3);
  expect(core.callsOf("swap_quote").map((c) => c.args.slippageBps)).toEqual([50, 50, 50]);
});
