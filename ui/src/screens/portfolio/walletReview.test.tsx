import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import type { QuoteView } from "../../wallet/types";
import type { QuoteState } from "./useWalletPlan";
import type { WalletPlan } from "./walletFlow";
import { reviewSums, useWalletConfirmation } from "./walletReview";

afterEach(cleanup);

const plan = { legs: [{ usd: 300 }, { usd: 200 }] } as unknown as WalletPlan;
const quoted = (x: Partial<QuoteView> = {}): QuoteState => ({ quote: { venue: "uniswap", venue_name: "Uniswap", usd_value: 299, gas_usd: 0.5, blocked: null, ...x } as QuoteView });
const two = [quoted(), quoted({ usd_value: 199, venue: "aero", venue_name: "Aero" })];

describe("the wallet review's sums", () => {
  it("adds the quoted values and gas, and lists each venue once", () => {
    expect(reviewSums(plan, two)).toMatchObject({ answered: true, unquotable: 0, value: 498, gas: "$1.00", venues: [["uniswap", "Uniswap"], ["aero", "Aero"]] });
  });
  it("counts failed and blocked legs as unquotable, and waits for every answer", () => {
    expect(reviewSums(plan, [quoted({ blocked: "Price impact too high" }), { error: "no route" }])).toMatchObject({ answered: true, unquotable: 2, value: 500, good: [undefined, undefined] });
    expect(reviewSums(plan, [quoted(), { loading: true }])).toMatchObject({ answered: false, gas: "…" });
  });
});

interface Props {
  quotes: QuoteState[];
  pass: number;
  slippage: string;
  known?: boolean;
}
const confirmation = (start: Props) =>
  renderHook((p: Props) => useWalletConfirmation(plan, p.quotes, p.pass, p.slippage, p.known ?? true), { initialProps: start });

describe("the wallet review's confirmation", () => {
  // What was confirmed is the plan on screen; any of these makes another.
  it.each([
    ["a new slippage", { slippage: "1" }],
    ["a refresh of the quotes", { pass: 2 }],
    ["a leg that can no longer be quoted", { quotes: [two[0], { error: "no route" }] }],
    ["a leg whose quote is now blocked", { quotes: [two[0], quoted({ blocked: "Price impact too high" })] }],
  ])("is cleared by %s", (_, change) => {
    const start = { quotes: two, pass: 1, slippage: "0.5" };
    const { result, rerender } = confirmation(start);
    act(() => result.current.confirm(true));
    expect([result.current.confirmed, result.current.canStart]).toEqual([true, true]);
    rerender({ ...start, ...change });
    expect([result.current.confirmed, result.current.canStart]).toEqual([false, false]);
    // Going back to the old figures does not tick the box again.
    rerender({ ...start, pass: "pass" in change ? change.pass : start.pass });
    expect(result.current.confirmed).toBe(false);
  });

  it("holds while the same quotes stay on screen", () => {
    const start = { quotes: two, pass: 1, slippage: "0.5" };
    const { result, rerender } = confirmation(start);
    act(() => result.current.confirm(true));
    rerender({ ...start, quotes: [...two] });
    rerender({ ...start, slippage: "0.50" });
    expect(result.current.canStart).toBe(true);
  });

  it.each([
    ["a slippage that is not a number", { slippage: "abc" }, "“abc” is not a slippage: type a percentage, with a point for decimals (like 0.5)."],
    ["an emptied slippage", { slippage: "" }, "Type a slippage, like 0.5."],
    ["quotes still coming", { quotes: [two[0], { loading: true } as QuoteState] }, ""],
    ["no leg quoted", { quotes: [{ error: "no route" }, { error: "no route" }] as QuoteState[] }, ""],
    ["the dry-run setting not yet read", { known: false }, ""],
  ])("cannot start with %s", (_, change, error) => {
    const { result } = confirmation({ quotes: two, pass: 1, slippage: "0.5", ...change });
    act(() => result.current.confirm(true));
    expect(result.current.canStart).toBe(false);
    expect(result.current.slippageError).toBe(error);
  });
});
