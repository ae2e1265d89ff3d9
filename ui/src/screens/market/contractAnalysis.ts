// The state of the contract analysis under the predictions view. An answer
// belongs to the contract it was asked for: it is shown only while that
// contract (on that venue) is still the selected one and no later request
// for it has been sent; anything else that arrives is dropped.

import { useCallback, useEffect, useReducer } from "react";

import { errorText, invoke } from "../../core";
import { useLatestRequest } from "../../data/latestRequest";

// The analysis record is read field by field, each with its fallback.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- see above
export type Loose = Record<string, any>;
export type Outcome = Loose & { kind?: string };

export interface AnalysisState {
  // The contract shown: "{platform}:{ticker}", null with none selected.
  contract: string | null;
  // The request whose answer is awaited for it; 0 with none.
  pending: number;
  running: boolean;
  outcome: Outcome | null;
  error: string;
}

export type AnalysisAction =
  | { type: "select"; contract: string | null }
  | { type: "start"; contract: string; request: number }
  | { type: "answer"; contract: string; request: number; outcome: Outcome | null }
  | { type: "failure"; contract: string; request: number; error: string }
  | { type: "dismiss" };

export function contractKey(platform: string, ticker: string): string {
  return `${platform}:${ticker}`;
}

export function initialAnalysis(contract: string | null): AnalysisState {
  return { contract, pending: 0, running: false, outcome: null, error: "" };
}

// Whether an answer to `request` for `contract` is the one awaited now.
function awaited(state: AnalysisState, contract: string, request: number): boolean {
  return state.contract === contract && state.pending === request;
}

export function analysisReducer(state: AnalysisState, action: AnalysisAction): AnalysisState {
  switch (action.type) {
    case "select":
      return action.contract === state.contract ? state : initialAnalysis(action.contract);
    case "start":
      if (action.contract !== state.contract) return state;
      return { ...state, pending: action.request, running: true, error: "" };
    case "answer":
      if (!awaited(state, action.contract, action.request)) return state;
      return { ...state, pending: 0, running: false, outcome: action.outcome, error: "" };
    case "failure":
      if (!awaited(state, action.contract, action.request)) return state;
      return { ...state, pending: 0, running: false, outcome: null, error: action.error };
    case "dismiss":
      return { ...state, outcome: null, error: "" };
  }
}

// The analysis of the selected contract: its state, a run with an optional
// choice ("backup", "cache") and the dismissal of the shown outcome.
export function useContractAnalysis(ticker: string | null, platform: string) {
  const contract = ticker ? contractKey(platform, ticker) : null;
  const [state, dispatch] = useReducer(analysisReducer, contract, initialAnalysis);
  const requests = useLatestRequest();
  useEffect(() => dispatch({ type: "select", contract }), [contract]);
  const run = useCallback(
    (choice: string | null) => {
      if (!ticker || !contract) return;
      const request = requests.begin().id;
      dispatch({ type: "start", contract, request });
      invoke("analyze_contract", { ticker, choice, platform }).then(
        (o) => dispatch({ type: "answer", contract, request, outcome: (o as Outcome | null) ?? null }),
        (e) => dispatch({ type: "failure", contract, request, error: errorText(e) }),
      );
    },
    [ticker, platform, contract, requests],
  );
  const dismiss = useCallback(() => dispatch({ type: "dismiss" }), []);
  // What is shown belongs to the selected contract only.
  const current = state.contract === contract ? state : initialAnalysis(contract);
  return { state: current, run, dismiss };
}
