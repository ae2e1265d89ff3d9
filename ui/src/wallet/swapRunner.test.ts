// The swap runner over a recorded stand-in wallet and a scripted core: the
// wallet receives exactly what the core's steps produced, signatures travel
// on every later step, and every failure ends the run with its text and no
// further step.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeCore, type FakeCore } from "../testing/fakeCore";
import { installStandInWallet, session, type StandInWallet } from "../testing/standInWallet";
import type { OrderStatus, SwapStep, WalletTx } from "./types";

const ADDR = "0x" + "ab".repeat(20);
const QUOTE = { quote_id: "q1", chain_id: 8453, amount_in: "100", symbol_in: "USDC", symbol_out: "WETH" };

type Runner = typeof import("./swapRunner");
let core: FakeCore;
let wallet: StandInWallet;
let runner: Runner;
let steps: (SwapStep | string)[];
let outcome: Record<string, string>;
let orderStates: OrderStatus[];

const tx = (n: number, chain = 8453): WalletTx => ({
  chain_id: chain,
  from: ADDR,
  to: "0x" + String(n).repeat(40).slice(0, 40),
  data: "0x095ea7b3" + String(n).repeat(64).slice(0, 64),
  value: n === 3 ? "0xde0b6b3a7640000" : "0x0",
  gas: "0x" + (50000 + n).toString(16),
});
const typed = (name: string) => ({ types: { EIP712Domain: [] }, primaryType: name, domain: { chainId: 8453 }, message: { n: name } });
const hashOf = (i: number) => "0x" + String(i).padStart(64, "0");

beforeEach(async () => {
  core = installFakeCore();
  wallet = installStandInWallet([session("t1", Math.floor(Date.now() / 1000) + 9 * 86400, [`eip155:8453:${ADDR}`])]);
  let sent = 0;
  wallet.answer = (method) => (method === "eth_sendTransaction" ? hashOf(++sent).toUpperCase().replace("0X", "0x") : `0xsig${wallet.requests.length}`);
  steps = [];
  outcome = {};
  orderStates = [];
  for (const cmd of ["wallet_report_session", "wallet_report_relay"]) core.handle(cmd, () => null);
  core.handle("swap_next_step", () => {
    const s = steps.shift();
    if (s === undefined) throw "no step left";
    if (typeof s === "string") throw s;
    return s;
  });
  core.handle("swap_track", ({ kind, txHash }) => {
    const hash = String(txHash).toLowerCase();
    const record = { hash, chain_id: 8453, kind, summary: `Swap 100 USDC → WETH`, status: "pending", submitted_at: 1, updated_at: 1, explorer_url: `https://basescan.org/tx/${hash}` };
    const end = outcome[String(kind)] ?? "confirmed";
    if (end !== "hold")
      setTimeout(() => {
        core.emit("wallet-tx-updated", { ...record, hash: "0x" + "f".repeat(64), status: "confirmed" });
        core.emit("wallet-tx-updated", record);
        core.emit("wallet-tx-updated", { ...record, status: end });
      }, 0);
    return record;
  });
  core.handle("swap_order_status", () => (orderStates.length > 1 ? orderStates.shift() : orderStates[0]));
  vi.resetModules();
  const wc = await import("../data/walletConnect");
  await wc.initWalletConnect("p");
  runner = await import("./swapRunner");
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__HELIX_SIGN_CLIENT__;
});

// What the wallet should have been asked, derived from the core's steps alone.
function expectedRequests(script: SwapStep[]): { topic: string; chainId: string; method: string; params: unknown }[] {
  return script.flatMap((s): { topic: string; chainId: string; method: string; params: unknown }[] => {
    if (s.tx && s.kind !== "dry_run") {
      const { from, to, data, value, gas } = s.tx;
      return [{ topic: "t1", chainId: `eip155:${s.tx.chain_id}`, method: "eth_sendTransaction", params: [{ from, to, data, value, gas }] }];
    }
    if (s.kind === "permit" || s.kind === "sign_order")
      return [{ topic: "t1", chainId: "eip155:8453", method: "eth_signTypedData_v4", params: [ADDR, JSON.stringify(s.typed_data)] }];
    return [];
  });
}

const nextStepArgs = () => core.callsOf("swap_next_step").map((c) => [c.args.permitSignature, c.args.orderSignature, c.args.unlimitedApproval]);

describe("runSwap sends the wallet only what the core's steps produced", () => {
  const cases: { name: string; script: SwapStep[]; phases: string[]; tracked: string[]; sigs: unknown[][]; result: object }[] = [
    {
      name: "approve, then swap",
      script: [{ kind: "approve", tx: tx(1), symbol: "USDC", unlimited: false, spender: "0xspender" }, { kind: "swap", tx: tx(2) }],
      phases: ["approve", "approving", "swap", "submitted"],
      tracked: ["approve", "swap"],
      sigs: [[null, null, true], [null, null, true]],
      result: { ok: true, dry: false, text: "Swap 100 USDC → WETH", explorer: `https://basescan.org/tx/${hashOf(2)}`, ref: hashOf(2), amountOut: null },
    },
    {
      name: "wrap, Permit2 signature, swap (the signature travels on)",
      script: [{ kind: "wrap", tx: tx(3), symbol: "ETH" }, { kind: "permit", typed_data: typed("PermitSingle") }, { kind: "swap", tx: tx(4) }],
      phases: ["wrap", "wrapping", "permit", "swap", "submitted"],
      tracked: ["wrap", "swap"],
      sigs: [[null, null, true], [null, null, true], ["0xsig2", null, true]],
      result: { ok: true, dry: false, ref: hashOf(2) },
    },
    {
      name: "Permit2 and Definitive signatures, then the order fills",
      script: [{ kind: "permit", typed_data: typed("PermitSingle") }, { kind: "sign_order", typed_data: typed("Order") }, { kind: "order", order_id: "ord-9" }],
      phases: ["permit", "sign_order", "order"],
      tracked: [],
      sigs: [[null, null, true], ["0xsig1", null, true], ["0xsig1", "0xsig2", true]],
      result: { ok: true, dry: false, text: "100 USDC → WETH via Definitive", explorer: null, ref: "ord-9", amountOut: 0.031 },
    },
    {
      name: "a dry run, which never reaches the wallet",
      script: [{ kind: "dry_run", tx: tx(5), note: "Dry run: 100 USDC → 0.0312 WETH would succeed." }],
      phases: [],
      tracked: [],
      sigs: [[null, null, true]],
      result: { ok: true, dry: true, text: "Dry run: 100 USDC → 0.0312 WETH would succeed.", explorer: null, ref: null, amountOut: null },
    },
  ];
  it.each(cases)("$name", async ({ script, phases, tracked, sigs, result }) => {
    steps = [...script];
    orderStates = [{ state: "filled", status: "ORDER_STATUS_FILLED", reason: null, received: 0.031 }];
    const seen: string[] = [];
    const submitted: unknown[] = [];
    const got = await runner.runSwap(QUOTE, ADDR, true, (p) => seen.push(p), (i) => submitted.push(i));
    expect(wallet.requests).toEqual(expectedRequests(script));
    expect(seen).toEqual(phases);
    expect(core.callsOf("swap_track").map((c) => c.args.kind)).toEqual(tracked);
    expect(nextStepArgs()).toEqual(sigs);
    expect(got).toMatchObject(result);
    expect(submitted).toHaveLength(phases.includes("submitted") || phases.includes("order") ? 1 : 0);
  });
});

describe("runSwap ends on the first failure, with no further step", () => {
  const approve: SwapStep = { kind: "approve", tx: tx(1), symbol: "USDC" };
  const swap: SwapStep = { kind: "swap", tx: tx(2) };
  it.each([
    ["the wallet rejects", (): void => void (wallet.answer = () => Promise.reject({ code: 4001, message: "User rejected" })), [approve, swap], "Request rejected in your wallet.", 0],
    ["the approval reverts", (): void => void (outcome.approve = "failed"), [approve, swap], "Transaction failed on-chain.", 1],
    ["the swap is dropped", (): void => void (outcome.swap = "dropped"), [swap, approve], "Transaction dropped on-chain.", 1],
    ["the core refuses the step", () => {}, ["This quote expired. Get a new quote.", swap], "This quote expired. Get a new quote.", 0],
    ["the core hands out an unknown step", () => {}, [{ kind: "bridge" }, swap], "Unexpected step: bridge", 0],
  ] as const)("%s", async (_n, arrange, script, text, trackedCount) => {
    arrange();
    steps = [...script] as (SwapStep | string)[];
    await expect(runner.runSwap(QUOTE, ADDR)).rejects.toThrow(text);
    expect(core.callsOf("swap_next_step")).toHaveLength(1);
    expect(core.callsOf("swap_track")).toHaveLength(trackedCount);
    expect(steps).toHaveLength(1);
  });

  it("a chain that never confirms times out after 600 s", async () => {
    vi.useFakeTimers();
    outcome.swap = "hold";
    steps = [swap, approve];
    const run = runner.runSwap(QUOTE, ADDR);
    const seen = expect(run).rejects.toThrow("Timed out waiting for confirmation. Check the explorer.");
    await vi.advanceTimersByTimeAsync(600_000);
    await seen;
    expect(steps).toHaveLength(1);
  });

  it("a wallet that never answers ends the run after 600 s and nothing more is sent", async () => {
    vi.useFakeTimers();
    wallet.answer = () => new Promise(() => {});
    steps = [approve, swap];
    const run = runner.runSwap(QUOTE, ADDR);
    const seen = expect(run).rejects.toThrow(runner.WALLET_SILENT);
    await vi.advanceTimersByTimeAsync(599_999);
    expect(core.callsOf("swap_track")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await seen;
    expect(wallet.requests).toHaveLength(1);
    expect(core.callsOf("swap_next_step")).toHaveLength(1);
  });
});

describe("the Definitive fill", () => {
  it.each([
    [{ state: "failed", status: "ORDER_STATUS_REJECTED", reason: "REASON_INSUFFICIENT_LIQUIDITY_ON_VENUE", received: null }, "Definitive order not filled: insufficient liquidity on venue"],
    [{ state: "failed", status: "ORDER_STATUS_CANCELLED", reason: null, received: null }, "Definitive order not filled: ORDER_STATUS_CANCELLED"],
  ])("a failed order reads %j", async (status, text) => {
    orderStates = [status as OrderStatus];
    await expect(runner.waitForDefinitiveFill("q1")).rejects.toThrow(text);
  });

  it("polls every 3 s and gives up after ten minutes of pending", async () => {
    vi.useFakeTimers();
    orderStates = [{ state: "pending", status: "ORDER_STATUS_OPEN", reason: null, received: null }];
    const wait = runner.waitForDefinitiveFill("q1");
    const seen = expect(wait).rejects.toThrow("Timed out waiting for the Definitive order. Check Reports → Open Orders.");
    await vi.advanceTimersByTimeAsync(9_000);
    expect(core.callsOf("swap_order_status")).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(600_000);
    await seen;
    expect(core.callsOf("swap_order_status").length).toBeGreaterThanOrEqual(200);
  });
});

describe("swapPhaseText", () => {
  it.each([
    ["wrap", "Wrap ETH in your wallet (Definitive trades the wrapped token)…"],
    ["wrapping", "Waiting for the wrap to confirm on-chain…"],
    ["approve", "Approve ETH in your wallet (one-time per token and venue)…"],
    ["approving", "Waiting for the approval to confirm on-chain…"],
    ["permit", "Sign the Permit2 message in your wallet (no gas)…"],
    ["sign_order", "Sign the Definitive order in your wallet (no gas)…"],
    ["swap", "Confirm the swap in your wallet…"],
    ["submitted", "Swap submitted — waiting for confirmation…"],
    ["order", "Order submitted to Definitive — waiting for the fill…"],
    ["other", "Working…"],
  ])("%s", (phase, text) => expect(runner.swapPhaseText(phase, "ETH")).toBe(text));
});

describe("a wallet that never answers", () => {
  it("says that a request left open in the wallet can still go through", () => {
    expect(runner.WALLET_SILENT).not.toMatch(/Nothing more was sent/);
    expect(runner.WALLET_SILENT).toMatch(/may still be open in your wallet/);
  });
});
