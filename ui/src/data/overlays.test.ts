// The shell's overlays that move money: one swap dialog whose running swap
// nothing replaces, and one Portfolio Manager at a time.

import { describe, expect, it } from "vitest";

import { initialShellState, shellReducer, type ShellAction, type ShellState } from "./shellState";

const session = { session: { address: "0x" + "1".repeat(40) }, health: "connected" };
const run = (s: ShellState, ...actions: ShellAction[]) => actions.reduce(shellReducer, s);
const connected = () => run(initialShellState(), { type: "walletStatus", status: session });

describe("a swap asked for while another one runs", () => {
  const request = { request: { rule_id: "r1", expires_at: 100 } };
  const proposal = { open: { chain_id: 8453, token_in: "", token_out: "0xu", amount: "1" } };

  it.each([
    ["a triggered limit swap", { type: "coreSwap", value: request } as ShellAction, request],
    ["the assistant's proposal", { type: "coreSwap", value: proposal } as ShellAction, proposal],
    ["a screen's swap button", { type: "openSwap", request: { base: "ETH" } } as ShellAction, { base: "ETH" }],
  ])("%s waits for the run, then opens when the dialog closes", (_name, ask, prefill) => {
    let s = run(connected(), { type: "openSwap", request: true }, { type: "swapRunning", running: true }, ask);
    expect(s.swapDialog).toBe(true);
    expect(s.waitingSwap).toEqual(prefill);
    // The run ends: the dialog keeps its result on screen and offers the waiting one.
    s = run(s, { type: "swapRunning", running: false });
    expect([s.swapDialog, s.waitingSwap]).toEqual([true, prefill]);
    s = run(s, { type: "closeSwap" });
    expect([s.swapDialog, s.waitingSwap, s.swapRunning]).toEqual([prefill, null, false]);
    s = run(s, { type: "closeSwap" });
    expect(s.swapDialog).toBeNull();
  });

  it("replaces an idle dialog at once, and a later request waits in place of an earlier one", () => {
    let s = run(connected(), { type: "openSwap", request: true }, { type: "coreSwap", value: proposal });
    expect([s.swapDialog, s.waitingSwap]).toEqual([proposal, null]);
    s = run(s, { type: "swapRunning", running: true }, { type: "coreSwap", value: request }, { type: "coreSwap", value: proposal });
    expect([s.swapDialog, s.waitingSwap]).toEqual([proposal, proposal]);
  });
});

describe("one Portfolio Manager at a time", () => {
  it("opens from the screen through the shell, and a rebalance request leaves an open one alone", () => {
    let s = run(initialShellState(), { type: "portfolioManager", mode: "exchanges" });
    expect(s.walletRebalance).toEqual({ mode: "exchanges" });
    s = run(s, { type: "tab", tab: "Rules" }, { type: "walletRebalance", request: { templateId: "tpl_1", trigger: "chat" } });
    expect(s.tab).toBe("Portfolios");
    expect(s.walletRebalance).toEqual({ mode: "exchanges" });
    s = run(s, { type: "closeWalletRebalance" }, { type: "walletRebalance", request: { templateId: "tpl_1", trigger: "chat" } });
    expect(s.walletRebalance).toEqual({ mode: "wallet", templateId: "tpl_1", trigger: "chat" });
    // The screen's button does nothing while the core's overlay is open.
    s = run(s, { type: "portfolioManager", mode: "exchanges" });
    expect(s.walletRebalance).toEqual({ mode: "wallet", templateId: "tpl_1", trigger: "chat" });
  });
});
