// The wallet plan of the "Action Plan" step, and the review's quotes of its
// legs.
//
// The plan: 500 ms after the chain, gas
// reserve, minimum swap or template last changed, the core plans again and
// only the latest request's answer is applied; while the reserve or the
// minimum is not a number, nothing is asked. A plan belongs to the inputs
// it was made for: from the first keystroke after it, it counts as loading,
// so that nothing goes on to quoting with the old reserve or minimum.

import { useEffect, useState } from "react";

import { errorText, invoke } from "../../core";
import { useLatestRequest } from "../../data/latestRequest";
import { slippageField } from "../../wallet/swapForm";
import type { QuoteView } from "../../wallet/types";
import { legQuoteArgs, planAmount, type WalletPlan } from "./walletFlow";

export const PLAN_DEBOUNCE_MS = 500;

export interface PlanInputs {
  templateId: string;
  chainId: number | undefined;
  gasReserve: string;
  minSwap: string;
}

export function useWalletPlan(inputs: PlanInputs, active: boolean) {
  const { templateId, chainId, gasReserve, minSwap } = inputs;
  const [plan, setPlan] = useState<WalletPlan | null>(null);
  const [error, setError] = useState("");
  // The inputs the shown plan (or error) answers.
  const [answered, setAnswered] = useState("");
  const planRequests = useLatestRequest();
  const key = JSON.stringify([templateId, chainId, gasReserve, minSwap]);

  useEffect(() => {
    if (!active || chainId === undefined) return;
    const request = planRequests.begin();
    const reserve = planAmount(gasReserve);
    const minLegUsd = planAmount(minSwap);
    if (reserve === undefined || minLegUsd === undefined) return;
    const t = setTimeout(() => {
      invoke("wallet_rebalance_plan", { templateId, chainId, gasReserve: reserve, minLegUsd }).then(
        (p) => {
          if (!request.isLatest()) return;
          setPlan(p as unknown as WalletPlan);
          setError("");
          setAnswered(key);
        },
        (e) => {
          if (!request.isLatest()) return;
          setPlan(null);
          setError(errorText(e));
          setAnswered(key);
        },
      );
    }, PLAN_DEBOUNCE_MS);
    return () => clearTimeout(t);
  }, [active, chainId, gasReserve, minSwap, templateId, key, planRequests]);

  const loading = active && chainId !== undefined && answered !== key;
  return { plan, loading, error, dropPlan: () => setPlan(null) };
}

export const LEG_QUOTE_DEBOUNCE_MS = 300;

export type QuoteState = { loading: true } | { quote: QuoteView } | { error: string };

// 300 ms after the plan or slippage last changed, and on refresh, every leg
// is quoted one after the other; a newer pass drops the answers of an older.
// `pass` counts the passes begun. A slippage that is not a number quotes
// nothing.
export function useLegQuotes(plan: WalletPlan, slippage: string) {
  const [quotes, setQuotes] = useState<QuoteState[]>([]);
  const [pass, setPass] = useState(0);
  const [nonce, setNonce] = useState(0);
  const passes = useLatestRequest();
  const slippagePct = slippageField(slippage).value;
  useEffect(() => {
    const current = passes.begin();
    if (slippagePct === null) {
      setQuotes([]);
      return;
    }
    const t = setTimeout(async () => {
      setPass((n) => n + 1);
      setQuotes(plan.legs.map(() => ({ loading: true })));
      for (let i = 0; i < plan.legs.length; i++) {
        let q: QuoteState;
        try {
          q = { quote: await invoke("swap_quote", legQuoteArgs(plan, plan.legs[i], slippagePct)) };
        } catch (e) {
          q = { error: errorText(e) };
        }
        if (!current.isLatest()) return;
        setQuotes((qs) => qs.map((x, j) => (j === i ? q : x)));
      }
    }, LEG_QUOTE_DEBOUNCE_MS);
    return () => clearTimeout(t);
  }, [plan, slippagePct, nonce, passes]);
  return { quotes, pass, refresh: () => setNonce((x) => x + 1) };
}
