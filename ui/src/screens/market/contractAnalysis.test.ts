import { describe, expect, it } from "vitest";

import { analysisReducer, contractKey, initialAnalysis, type AnalysisAction, type AnalysisState } from "./contractAnalysis";

const A = contractKey("kalshi", "KXNBAGAME-A");
const B = contractKey("kalshi", "KXNBAGAME-B");
const resultOf = (name: string) => ({ kind: "result", result: { contract_summary: name } });

function replay(actions: AnalysisAction[], from: AnalysisState = initialAnalysis(A)): AnalysisState {
  return actions.reduce(analysisReducer, from);
}

describe("the contract analysis", () => {
  it("shows the answer of the selected contract's latest request", () => {
    const s = replay([
      { type: "start", contract: A, request: 1 },
      { type: "answer", contract: A, request: 1, outcome: resultOf("A") },
    ]);
    expect(s).toMatchObject({ contract: A, running: false, outcome: resultOf("A"), error: "" });
  });

  it.each<[string, AnalysisAction[]]>([
    [
      "an answer for a contract no longer selected",
      [
        { type: "start", contract: A, request: 1 },
        { type: "select", contract: B },
        { type: "answer", contract: A, request: 1, outcome: resultOf("A") },
      ],
    ],
    [
      "a failure for a contract no longer selected",
      [
        { type: "start", contract: A, request: 1 },
        { type: "select", contract: B },
        { type: "failure", contract: A, request: 1, error: "Kalshi is down." },
      ],
    ],
    [
      "the same ticker answered for the other venue",
      [
        { type: "start", contract: contractKey("polymarket_us", "KXNBAGAME-B"), request: 1 },
        { type: "select", contract: B },
        { type: "answer", contract: contractKey("polymarket_us", "KXNBAGAME-B"), request: 1, outcome: resultOf("pm") },
      ],
    ],
    [
      "an answer that comes back after the user went away and came back",
      [
        { type: "select", contract: A },
        { type: "start", contract: A, request: 1 },
        { type: "select", contract: B },
        { type: "select", contract: A },
        { type: "select", contract: B },
        { type: "answer", contract: A, request: 1, outcome: resultOf("A") },
      ],
    ],
  ])("drops %s", (_, actions) => {
    const s = replay(actions);
    expect(s.contract).toBe(B);
    expect(s.outcome).toBeNull();
    expect(s.error).toBe("");
    expect(s.running).toBe(false);
  });

  it("keeps only the latest of two requests for one contract", () => {
    const s = replay([
      { type: "start", contract: A, request: 1 },
      { type: "start", contract: A, request: 2 },
      { type: "answer", contract: A, request: 2, outcome: resultOf("second") },
      { type: "answer", contract: A, request: 1, outcome: resultOf("first") },
    ]);
    expect(s.outcome).toEqual(resultOf("second"));
    expect(replay([{ type: "start", contract: A, request: 1 }, { type: "start", contract: A, request: 2 },
      { type: "answer", contract: A, request: 1, outcome: resultOf("first") }]).running).toBe(true);
  });

  it("starts fresh for a newly selected contract and can be dismissed", () => {
    const shown = replay([
      { type: "start", contract: A, request: 1 },
      { type: "answer", contract: A, request: 1, outcome: { kind: "quota_exhausted", provider_label: "The Odds API" } },
    ]);
    expect(analysisReducer(shown, { type: "select", contract: A })).toBe(shown);
    expect(analysisReducer(shown, { type: "select", contract: B })).toEqual(initialAnalysis(B));
    expect(analysisReducer(shown, { type: "dismiss" }).outcome).toBeNull();
    expect(analysisReducer(initialAnalysis(null), { type: "start", contract: A, request: 1 }).running).toBe(false);
  });
});
