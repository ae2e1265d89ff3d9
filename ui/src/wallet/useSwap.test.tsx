// The swap dialog's hooks against a fake core: what is quoted from the form,
// the debounced quote that shows only the latest inputs' answer, the run of
// one swap, and a limit swap saved as a rule.

import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeCore, type FakeCore } from "../testing/fakeCore";
import { QUOTE_DEBOUNCE_MS, QUOTE_REFRESH_MS } from "./swapForm";
import type { QuoteView } from "./types";
import { placeLimitSwap, swapQuoteArgs, useSwapQuote, useSwapRun, type QuoteArgs, type QuoteForm } from "./useSwap";

let core: FakeCore;
beforeEach(() => {
  core = installFakeCore();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const tokens = { chainId: 8453, assets: [{ symbol: "ETH", address: null, decimals: 18 }, { symbol: "USDC", address: "0xusdc", decimals: 6 }], pay: "", receive: "0xusdc" };
const form = (x: Partial<QuoteForm> = {}): QuoteForm => ({ chainId: 8453, tokens, amount: "1.5", slippage: "0.5", venue: null, request: null, ...x });

describe("what the dialog quotes", () => {
  it("quotes the amount as typed, the slippage in basis points and a triggered request's limit", () => {
    expect(swapQuoteArgs(form({ amount: " 1.5 ", slippage: "1.25", request: { limit_price: 2500, expires_at: 99 } }))).toEqual({
      chainId: 8453, tokenIn: null, tokenOut: "0xusdc", amount: "1.5", slippageBps: 125, venue: null, limitPrice: 2500, expiresAt: 99,
    });
  });

  // Nothing is quoted from a text that is not the number the user meant:
  // the field says why instead.
  it.each([
    ["an amount with a comma", { amount: "1,5" }],
    ["a negative amount", { amount: "-1" }],
    ["an amount with a letter", { amount: "7O00" }],
    ["no amount", { amount: "" }],
    ["an amount of 0", { amount: "0" }],
    ["a slippage that is not a number", { slippage: "abc" }],
    ["an emptied slippage", { slippage: "" }],
    ["a negative slippage", { slippage: "-1" }],
    ["the same token on both sides", { tokens: { ...tokens, pay: "0xusdc" } }],
    ["the tokens of another chain", { chainId: 42161 }],
    ["no tokens yet", { tokens: null }],
  ])("quotes nothing for %s", (_, x) => expect(swapQuoteArgs(form(x))).toBeNull());
});

function wrapper({ children }: { children: ReactNode }) {
  return <QueryClientProvider client={new QueryClient()}>{children}</QueryClientProvider>;
}
const quote = (amount: string) => ({ quote_id: `q-${amount}`, amount_in: amount }) as unknown as QuoteView;

describe("the quote", () => {
  it("asks for the first inputs at once and for later ones once they settle, showing only the latest inputs' answer", async () => {
    vi.useFakeTimers();
    core.handle("swap_quote", (a) => quote(String(a.amount)));
    const args = (amount: string) => swapQuoteArgs(form({ amount }))!;
    const { result, rerender } = renderHook(({ args, live }: { args: QuoteArgs | null; live: boolean }) => useSwapQuote(args, live), {
      wrapper,
      initialProps: { args: args("1"), live: true },
    });
    expect(result.current.firstPending).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(result.current.quote?.quote_id).toBe("q-1");
    // A new amount hides the old quote at once, before it is asked.
    rerender({ args: args("2"), live: true });
    expect(result.current.quote).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(QUOTE_DEBOUNCE_MS - 50));
    rerender({ args: args("3"), live: true });
    await act(() => vi.advanceTimersByTimeAsync(QUOTE_DEBOUNCE_MS + 10));
    // "2" changed before it settled: never asked.
    expect(core.callsOf("swap_quote").map((c) => c.args.amount)).toEqual(["1", "3"]);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(result.current.quote?.quote_id).toBe("q-3");
    await act(() => vi.advanceTimersByTimeAsync(QUOTE_REFRESH_MS));
    expect(core.callsOf("swap_quote")).toHaveLength(3);
    // Not live (a run, a closed window): no more quotes.
    rerender({ args: args("3"), live: false });
    await act(() => vi.advanceTimersByTimeAsync(QUOTE_REFRESH_MS * 2));
    expect(core.callsOf("swap_quote")).toHaveLength(3);
  });

  it("shows the core's refusal, and nothing for inputs it cannot quote", async () => {
    vi.useFakeTimers();
    core.handle("swap_quote", () => Promise.reject("No route for this pair."));
    const { result, rerender } = renderHook(({ args }: { args: QuoteArgs | null }) => useSwapQuote(args, true), {
      wrapper,
      initialProps: { args: swapQuoteArgs(form()) },
    });
    await act(() => vi.advanceTimersByTimeAsync(QUOTE_DEBOUNCE_MS + 10));
    expect(result.current).toMatchObject({ quote: null, error: "No route for this pair.", firstPending: false });
    rerender({ args: swapQuoteArgs(form({ amount: "1,5" })) });
    expect(result.current).toMatchObject({ quote: null, error: "", firstPending: false });
  });
});

describe("the run of one swap", () => {
  it("tells the shell when it starts and ends, and ends on the dry run's text", async () => {
    let step: (v: unknown) => void = () => {};
    core.handle("swap_next_step", () => new Promise((r) => (step = r)));
    const told: boolean[] = [];
    const { result } = renderHook(() => useSwapRun((r) => told.push(r)));
    let done: Promise<void> = Promise.resolve();
    act(() => void (done = result.current.run(quote("1"), "0xabc", false)));
    expect([result.current.running, told]).toEqual([true, [true]]);
    await act(async () => {
      step({ kind: "dry_run", note: "Dry run: 1 ETH → 3000 USDC" });
      await done;
    });
    expect(result.current.final).toMatchObject({ text: "Dry run: 1 ETH → 3000 USDC", dry: true });
    expect([result.current.running, result.current.error]).toEqual([false, ""]);
    expect(told).toEqual([true, false]);
  });

  it("ends a refused run with its text and leaves the form usable", async () => {
    core.handle("swap_next_step", () => Promise.reject("Quote expired: quote again."));
    const { result } = renderHook(() => useSwapRun());
    await act(() => result.current.run(quote("1"), "0xabc", false));
    expect([result.current.final, result.current.error, result.current.running]).toEqual([null, "Quote expired: quote again.", false]);
  });
});

describe("a limit swap", () => {
  const order = {
    direction: "buy" as const, base: "ETH", limit: 2500, amount: "100", paySymbol: "USDC", receiveSymbol: "WETH", venue: null,
    chainId: 8453, pay: "0xusdc", receive: "0xweth", slippagePct: 0.5, approvalMinutes: 15, now: 1_700_000_000_000, random: () => 0.5,
  };
  const shown = { venueName: "Uniswap", limitText: "2500", chainName: "Base" };

  it("is saved as its rule, tells the Rules tab and says what was armed", async () => {
    core.handle("update_rule", () => null);
    let changed = 0;
    const count = () => changed++;
    window.addEventListener("zavro-rules-changed", count);
    const text = await placeLimitSwap(order, shown);
    window.removeEventListener("zavro-rules-changed", count);
    expect(text).toBe(
      "Limit order armed. Buy ETH when Uniswap's price drops to 2500: 100 USDC → WETH on Base. You'll have 15 min to approve it in your wallet; it never fills worse than your limit.",
    );
    const [{ args }] = core.callsOf("update_rule");
    expect(args.rule).toMatchObject({ trigger: { asset: "ETH-USD", condition: "price_below", value: 2500 }, action: { wallet_swap: { amount: "100", slippage_bps: 50 } } });
    expect(changed).toBe(1);
  });

  it("passes on the core's refusal and tells nobody", async () => {
    core.handle("update_rule", () => Promise.reject("Trading is paused."));
    let changed = 0;
    const count = () => changed++;
    window.addEventListener("zavro-rules-changed", count);
    await expect(placeLimitSwap(order, shown)).rejects.toBe("Trading is paused.");
    window.removeEventListener("zavro-rules-changed", count);
    expect(changed).toBe(0);
  });
});
