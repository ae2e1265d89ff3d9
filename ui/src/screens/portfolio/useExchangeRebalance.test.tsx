// The exchange rebalance's hooks against a fake core: the plans with the
// user's choice and confirmation, and a run from its start through events
// and the poll to its report.

import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeCore, type FakeCore } from "../../testing/fakeCore";
import type { AccountPlan, AllocationTemplate, RebalanceSession, Step } from "./model";
import { SESSION_POLL_MS, useExchangePlans, useRebalanceRun } from "./useExchangeRebalance";

let core: FakeCore;
let errors: string[];
beforeEach(() => {
  core = installFakeCore();
  errors = [];
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const template = { id: "tpl_1", name: "Core 60/40", assets: [] } as unknown as AllocationTemplate;
const plan = (platform: string, qty: number) =>
  ({
    platform,
    portfolio_value_usd: 1000,
    rows: [],
    orders: [{ action: "SELL", symbol: "BTC", asset_type: "crypto", qty, price: 50000, notional_usd: qty * 50000, est_fee_usd: 1 }],
    skipped: [],
    error: null,
  }) as unknown as AccountPlan;
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe("the plans of a rebalance", () => {
  const plans = () => renderHook(() => useExchangePlans((t) => void (t && errors.push(t))));

  it("plans every account, keeps only the latest answer, and clears the confirmation on entering the review and on a new run", async () => {
    const answers: ((v: unknown) => void)[] = [];
    core.handle("compute_rebalance_plan", () => new Promise((r) => answers.push(r)));
    const { result } = plans();
    act(() => result.current.computePlans(template, true));
    act(() => result.current.computePlans(template, true));
    expect(result.current.loading).toBe(true);
    answers[1]([plan("coinbase", 1), plan("kraken", 2)]);
    await flush();
    answers[0]([plan("coinbase", 9)]);
    await flush();
    expect(result.current.chosen.map((p) => [p.platform, p.orders[0].qty])).toEqual([["coinbase", 1], ["kraken", 2]]);
    expect(result.current.loading).toBe(false);

    act(() => result.current.acknowledge(true));
    act(() => result.current.openReview());
    expect(result.current.acknowledged).toBe(false);

    act(() => result.current.toggle("kraken"));
    act(() => result.current.acknowledge(true));
    act(() => result.current.startOver(template, true));
    expect(result.current.acknowledged).toBe(false);
    answers[2]([plan("coinbase", 1), plan("kraken", 2)]);
    await flush();
    // A new run starts from every account again.
    expect(result.current.chosen.map((p) => p.platform)).toEqual(["coinbase", "kraken"]);
    expect(core.callsOf("compute_rebalance_plan").map((c) => c.args)).toEqual(Array(3).fill({ templateId: "tpl_1", platforms: null }));
  });

  it("starts a wallet run over without planning the exchanges", () => {
    const { result } = plans();
    act(() => result.current.acknowledge(true));
    act(() => result.current.startOver(template, false));
    expect(result.current.acknowledged).toBe(false);
    expect(core.callsOf("compute_rebalance_plan")).toEqual([]);
  });

  it("says why planning failed and drops the plans and the confirmation", async () => {
    core.handle("compute_rebalance_plan", () => [plan("coinbase", 1)]);
    const { result } = plans();
    act(() => result.current.computePlans(template, true));
    await flush();
    act(() => result.current.acknowledge(true));
    core.handle("compute_rebalance_plan", () => Promise.reject("Trading is paused."));
    act(() => result.current.computePlans(template, false));
    await flush();
    expect([result.current.plans, result.current.acknowledged, errors.at(-1)]).toEqual([[], false, "Trading is paused."]);
  });
});

describe("a rebalance run", () => {
  const session = (status: string, id = "rb_1"): RebalanceSession => ({ id, template_name: "Core 60/40", status, dry_run: true, accounts: [] });
  function wrapper({ children }: { children: ReactNode }) {
    return <QueryClientProvider client={new QueryClient()}>{children}</QueryClientProvider>;
  }
  const run = () =>
    renderHook(
      () => {
        const [step, setStep] = useState<Step>("Preview");
        return { step, ...useRebalanceRun(step, setStep, (t) => void (t && errors.push(t))) };
      },
      { wrapper },
    );

  it("starts with the plans it was given, follows its own events and ends in the report", async () => {
    let status = "running";
    core.handle("start_rebalance", () => "rb_1");
    core.handle("get_rebalance_session", () => session(status));
    const { result } = run();
    act(() => result.current.execute(template, true, [plan("coinbase", 1)]));
    expect(result.current.step).toBe("Execute");
    expect(result.current.session?.id).toBe("pending");
    await flush();
    expect(core.callsOf("start_rebalance")[0].args).toEqual({ templateId: "tpl_1", plans: [plan("coinbase", 1)] });
    expect(result.current.session?.id).toBe("rb_1");
    act(() => {
      core.emit("rebalance-event", { session_id: "rb_other", kind: "session_update", session_status: "complete" });
      core.emit("rebalance-event", { session_id: "rb_1", kind: "account_update", platform: "coinbase", account_status: "done" });
    });
    expect(result.current.log).toEqual(["coinbase  account done"]);
    expect(result.current.step).toBe("Execute");
    status = "complete";
    act(() => core.emit("rebalance-event", { session_id: "rb_1", kind: "session_update", session_status: "complete" }));
    await flush();
    expect(result.current.step).toBe("Report");
    expect(result.current.session?.status).toBe("complete");
  });

  it("goes back to the review with the core's refusal to start", async () => {
    core.handle("start_rebalance", () => Promise.reject("Trading is paused."));
    const { result } = run();
    act(() => result.current.execute(template, false, [plan("coinbase", 1)]));
    await flush();
    expect([result.current.step, result.current.session, result.current.starting, errors]).toEqual(["Preview", null, false, ["Trading is paused."]]);
  });

  it("reads the session every 1.5 s while it runs and moves to the report once it has ended", async () => {
    vi.useFakeTimers();
    let status = "running";
    core.handle("start_rebalance", () => "rb_1");
    core.handle("get_rebalance_session", () => session(status));
    const { result } = run();
    act(() => result.current.execute(template, true, [plan("coinbase", 1)]));
    await act(() => vi.advanceTimersByTimeAsync(10));
    const reads = () => core.callsOf("get_rebalance_session").length;
    const first = reads();
    await act(() => vi.advanceTimersByTimeAsync(SESSION_POLL_MS));
    expect(reads()).toBe(first + 1);
    expect(result.current.step).toBe("Execute");
    status = "aborted";
    await act(() => vi.advanceTimersByTimeAsync(SESSION_POLL_MS));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(result.current.step).toBe("Report");
    const after = reads();
    await act(() => vi.advanceTimersByTimeAsync(SESSION_POLL_MS * 3));
    expect(reads()).toBe(after);
  });

  it("retries, aborts and exports the run it holds, and takes over a wallet run's session", async () => {
    core.handle("start_rebalance", () => "rb_1");
    core.handle("get_rebalance_session", () => session("running"));
    core.handle("retry_rebalance_order", () => session("running"));
    core.handle("abort_rebalance", () => Promise.reject("Already finished."));
    core.handle("export_rebalance_csv", () => "/home/u/Desktop/rb_1.csv");
    const { result } = run();
    act(() => result.current.execute(template, true, [plan("coinbase", 1)]));
    await flush();
    act(() => result.current.retry("coinbase", "BTC", "SELL", true));
    act(() => result.current.abort());
    act(() => result.current.exportCsv());
    await flush();
    expect(core.callsOf("retry_rebalance_order")[0].args).toEqual({ sessionId: "rb_1", platform: "coinbase", symbol: "BTC", action: "SELL", asMarket: true });
    expect(core.callsOf("abort_rebalance")[0].args).toEqual({ sessionId: "rb_1" });
    expect(errors).toEqual(["Already finished."]);
    expect(result.current.exportPath).toBe("/home/u/Desktop/rb_1.csv");

    act(() => result.current.reset());
    act(() => result.current.started(session("running", "rb_wallet")));
    expect([result.current.session?.id, result.current.exportPath]).toEqual(["rb_wallet", null]);
    act(() => result.current.finished(session("complete", "rb_wallet")));
    expect([result.current.step, result.current.session?.status]).toEqual(["Report", "complete"]);
  });
});
