// The wallet rebalance's review: what the legs' quotes add up to, and
// whether the user's confirmation still covers what "Swap" would run. The
// confirmation is given for the quotes on screen at one slippage; a new
// slippage, a new pass of quotes (a refresh) or a change in how many legs
// cannot be quoted is another plan, and the box is cleared.

import { useState } from "react";

import { group2 } from "../../components/format";
import { slippageField } from "../../wallet/swapForm";
import type { QuoteView } from "../../wallet/types";
import type { QuoteState } from "./useWalletPlan";
import type { WalletPlan } from "./walletFlow";

export interface ReviewSums {
  // Every leg has its answer.
  answered: boolean;
  // Each leg's usable quote, or undefined.
  good: (QuoteView | undefined)[];
  // Legs that failed to quote or whose quote is blocked: they will be skipped.
  unquotable: number;
  value: number;
  gas: string;
  venues: [string, string][];
}

export function reviewSums(plan: WalletPlan, quotes: readonly QuoteState[]): ReviewSums {
  const answered = quotes.length === plan.legs.length && quotes.every((q) => !("loading" in q));
  const good = quotes.map((q) => ("quote" in q && !q.quote.blocked ? q.quote : undefined));
  const unquotable = quotes.filter((q) => "error" in q || ("quote" in q && q.quote.blocked)).length;
  const value = good.some(Boolean)
    ? quotes.reduce((s, q, i) => s + ("quote" in q && q.quote.usd_value !== null ? q.quote.usd_value : plan.legs[i].usd), 0)
    : plan.legs.reduce((s, l) => s + l.usd, 0);
  const gas = answered ? `$${group2(quotes.reduce((s, q) => s + ("quote" in q ? (q.quote.gas_usd ?? 0) : 0), 0))}` : "…";
  const venues = [...new Map(good.filter((q): q is QuoteView => Boolean(q)).map((q) => [q.venue, q.venue_name])).entries()];
  return { answered, good, unquotable, value, gas, venues };
}

// What the confirmation is given for.
export function confirmedPlan(pass: number, slippagePct: number | null, unquotable: number): string {
  return JSON.stringify([pass, slippagePct, unquotable]);
}

// `pass` counts the passes of quotes; `known`: the dry-run setting has been read.
export function useWalletConfirmation(plan: WalletPlan, quotes: readonly QuoteState[], pass: number, slippage: string, known: boolean) {
  const sums = reviewSums(plan, quotes);
  const slip = slippageField(slippage);
  const current = confirmedPlan(pass, slip.value, sums.unquotable);
  const [confirmedFor, setConfirmedFor] = useState<string | null>(null);
  // Once another plan shows, the tick is gone for good: going back to the
  // old figures does not tick the box again by itself.
  if (confirmedFor !== null && confirmedFor !== current) setConfirmedFor(null);
  const confirmed = confirmedFor === current;
  return {
    ...sums,
    slippageError: slip.error,
    confirmed,
    confirm: (on: boolean) => setConfirmedFor(on ? current : null),
    canStart: confirmed && sums.answered && sums.good.some(Boolean) && known && slip.value !== null,
  };
}
