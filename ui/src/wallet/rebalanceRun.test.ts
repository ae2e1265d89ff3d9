import { describe, expect, it } from "vitest";

import { runWalletRebalance, type LegDecision, type LegProgress, type RebalanceRunDeps } from "./rebalanceRun";
import type { SwapResult } from "./swapRunner";
import type { QuoteView } from "./types";

interface S {
  id: string;
  status: string;
}

const quote = (n: number, extra: Partial<QuoteView> = {}) =>
  ({ quote_id: `q${n}`, venue_name: "Aero", amount_out: "10.5", symbol_out: "USDC", gas_usd: 0.02, ...extra }) as QuoteView;
const filled = (ref: string): SwapResult => ({ ok: true, dry: false, text: "swapped", explorer: `https://x/${ref}`, ref, amountOut: null });

// A run against scripted answers: each leg's swaps in turn, and the user's decisions in turn.
function harness(opts: {
  legs: number;
  start?: () => Promise<S>;
  finish?: () => Promise<S>;
  swaps: Record<number, (() => Promise<SwapResult>)[]>;
  decisions?: LegDecision[];
  quotes?: Record<number, QuoteView>;
  onSwap?: (leg: number) => void;
}) {
  let stop = false;
  const log: string[] = [];
  const records: [number, Record<string, unknown>][] = [];
  const progress: LegProgress[] = Array.from({ length: opts.legs }, () => ({ status: "queued" }));
  const decisions = [...(opts.decisions ?? [])];
  let current = -1;
  const deps: RebalanceRunDeps<S> = {
    start: opts.start ?? (() => Promise.resolve({ id: "rb_1", status: "running" })),
    quote: (i) => {
      current = i;
      log.push(`quote ${i}`);
      return Promise.resolve(opts.quotes?.[i] ?? quote(i));
    },
    swap: (_q, _phase, submitted) => {
      opts.onSwap?.(current);
      const next = opts.swaps[current].shift();
      if (!next) throw new Error("no scripted swap");
      return next().then((r) => {
        if (!r.dry) submitted({ text: r.text, explorer: r.explorer, ref: r.ref });
        return r;
      });
    },
    record: (_id, i, update) => {
      records.push([i, update]);
      return Promise.resolve();
    },
    finish: opts.finish ?? ((id) => Promise.resolve({ id, status: stop ? "aborted" : "complete" })),
    decide: (i, error) => {
      log.push(`decide ${i}: ${error}`);
      return Promise.resolve(decisions.shift() ?? "stop");
    },
    mark: (i, patch) => void (progress[i] = { ...progress[i], ...patch }),
    started: (s) => void log.push(`started ${s.id}`),
    stopRequested: () => stop,
    requestStop: () => void (stop = true),
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
  };
  return { deps, log, records, progress, requestStop: () => (stop = true), legs: Array.from({ length: opts.legs }, () => ({ to_token: "USDC" })) };
}

describe("the wallet rebalance run", () => {
  it("runs each leg with a fresh quote and records what the wallet did", async () => {
    const h = harness({ legs: 2, swaps: { 0: [() => Promise.resolve(filled("0xa"))], 1: [() => Promise.resolve(filled("0xb"))] } });
    const out = await runWalletRebalance(h.legs, h.deps);
    expect(out).toEqual({ kind: "finished", session: { id: "rb_1", status: "complete" } });
    expect(h.log).toEqual(["started rb_1", "quote 0", "quote 1"]);
    expect(h.records.map(([i, u]) => [i, u.status, u.order_ref])).toEqual([
      [0, "submitted", "0xa"],
      [0, "filled", "0xa"],
      [1, "submitted", "0xb"],
      [1, "filled", "0xb"],
    ]);
    expect(h.records[1][1]).toMatchObject({ venue: "Aero", amount_out: 10.5, gas_usd: 0.02, tx_url: "https://x/0xa" });
    expect(h.progress.map((p) => p.status)).toEqual(["filled", "filled"]);
  });

  it("asks after a refusal: retry quotes again, skip records the leg and goes on", async () => {
    const refuse = () => Promise.reject(Object.assign(new Error("failed"), { code: 4001 }));
    const h = harness({
      legs: 2,
      swaps: { 0: [refuse, refuse], 1: [() => Promise.resolve(filled("0xb"))] },
      decisions: ["retry", "skip"],
    });
    const out = await runWalletRebalance(h.legs, h.deps);
    expect(out.kind).toBe("finished");
    expect(h.log).toEqual([
      "started rb_1",
      "quote 0",
      "decide 0: Rejected in your wallet.",
      "quote 0",
      "decide 0: Rejected in your wallet.",
      "quote 1",
    ]);
    expect(h.records[0]).toEqual([0, { status: "skipped", venue: "Aero", error: "Rejected in your wallet." }]);
    expect(h.progress[0]).toMatchObject({ status: "skipped", error: "Rejected in your wallet." });
  });

  it("stops after the running leg when asked, and finishes the session as aborted", async () => {
    const h = harness({ legs: 3, swaps: { 0: [() => Promise.resolve(filled("0xa"))] } });
    h.deps.swap = ((orig) => (q, p, s) => {
      h.requestStop();
      return orig(q, p, s);
    })(h.deps.swap);
    const out = await runWalletRebalance(h.legs, h.deps);
    expect(out).toEqual({ kind: "finished", session: { id: "rb_1", status: "aborted" } });
    expect(h.log.filter((l) => l.startsWith("quote"))).toEqual(["quote 0"]);
  });

  it("a failure after a stop request ends the run without asking; Stop here fails the leg", async () => {
    const h = harness({ legs: 2, swaps: { 0: [() => Promise.reject(new Error("execution reverted"))] }, decisions: ["stop"] });
    const out = await runWalletRebalance(h.legs, h.deps);
    expect(out).toMatchObject({ kind: "finished", session: { status: "aborted" } });
    expect(h.records).toEqual([[0, { status: "failed", venue: "Aero", error: "execution reverted" }]]);
  });

  it("a blocked quote fails its leg with the core's text, before the wallet is asked", async () => {
    let asked = 0;
    const h = harness({ legs: 1, swaps: { 0: [] }, quotes: { 0: quote(0, { blocked: "Pool too thin." }) }, decisions: ["skip"], onSwap: () => asked++ });
    await runWalletRebalance(h.legs, h.deps);
    expect(asked).toBe(0);
    expect(h.log).toContain("decide 0: Pool too thin.");
  });

  it("records a dry run that was not simulated as skipped, with the core's note", async () => {
    const dry = (text: string) => () => Promise.resolve({ ok: true, dry: true, text, explorer: null, ref: null, amountOut: null } as SwapResult);
    const h = harness({ legs: 2, swaps: { 0: [dry("Dry run: 1 ETH → 3000 USDC")], 1: [dry("No route on this chain.")] } });
    await runWalletRebalance(h.legs, h.deps);
    expect(h.records).toEqual([
      [0, { status: "filled", venue: "Aero", gas_usd: 0.02 }],
      [1, { status: "skipped", venue: "Aero", error: "No route on this chain.", gas_usd: 0.02 }],
    ]);
  });

  it("says whether a session is live when the core refuses the start or the finish", async () => {
    const refused = harness({ legs: 1, swaps: { 0: [] }, start: () => Promise.reject(new Error("Trading is paused. Resume it to swap.")) });
    expect(await runWalletRebalance(refused.legs, refused.deps)).toEqual({ kind: "refused", error: "Trading is paused. Resume it to swap." });
    expect(refused.log).toEqual([]);

    const unfinished = harness({
      legs: 1,
      swaps: { 0: [() => Promise.resolve(filled("0xa"))] },
      finish: () => Promise.reject(new Error("Nothing to rebalance.")),
    });
    expect(await runWalletRebalance(unfinished.legs, unfinished.deps)).toEqual({
      kind: "unfinished",
      session: { id: "rb_1", status: "running" },
      aborted: false,
      error: "Nothing to rebalance.",
    });
  });
});
