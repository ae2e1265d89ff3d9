// Runs a swap one core step at a time: the core decides what comes next
// (wrap, approve, a Permit2 or Definitive signature, the swap itself, or a
// dry run) and the runner does what only the wallet can do, then asks
// again. What goes to the wallet is the step's own transaction or typed
// data, unchanged. Any failure ends the run by throwing its text.

import { errorText, invoke, listen } from "../core";
import type { OrderStatus, QuoteView, SwapStep, TrackedTx, WalletTx } from "./types";
import { walletRequest } from "../data/walletConnect";

export const CONFIRM_WAIT_MS = 600_000;
export const FILL_WAIT_MS = 600_000;
export const FILL_POLL_MS = 3000;
// A wallet that never answers would hold the run (and the dialog, which
// cannot close while a swap runs) for ever.
export const WALLET_ANSWER_MS = 600_000;
// The request itself stays open in the wallet, where a late approval still
// signs or broadcasts it; the text says so.
export const WALLET_SILENT =
  "Your wallet did not answer within 10 minutes, so the swap stopped here. The request may still be open in your wallet: reject it there, as approving it now can still send it.";

export type SwapPhase =
  | "wrap"
  | "wrapping"
  | "approve"
  | "approving"
  | "permit"
  | "sign_order"
  | "swap"
  | "submitted"
  | "order";

export interface SwapInfo {
  text: string;
  explorer: string | null;
  ref: string | null;
}

export interface SwapResult extends SwapInfo {
  ok: true;
  dry: boolean;
  amountOut: number | null;
}

export function swapPhaseText(phase: string, symbol: string): string {
  switch (phase) {
    case "wrap":
      return `Wrap ${symbol} in your wallet (Definitive trades the wrapped token)…`;
    case "wrapping":
      return "Waiting for the wrap to confirm on-chain…";
    case "approve":
      return `Approve ${symbol} in your wallet (one-time per token and venue)…`;
    case "approving":
      return "Waiting for the approval to confirm on-chain…";
    case "permit":
      return "Sign the Permit2 message in your wallet (no gas)…";
    case "sign_order":
      return "Sign the Definitive order in your wallet (no gas)…";
    case "swap":
      return "Confirm the swap in your wallet…";
    case "submitted":
      return "Swap submitted — waiting for confirmation…";
    case "order":
      return "Order submitted to Definitive — waiting for the fill…";
    default:
      return "Working…";
  }
}

function answered<T>(request: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const silent = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(WALLET_SILENT)), WALLET_ANSWER_MS);
  });
  return Promise.race([request, silent]).finally(() => clearTimeout(timer));
}

// The wallet gets exactly the five fields of the core's transaction.
export function sendWalletTx(tx: WalletTx): Promise<string> {
  const { from, to, data, value, gas } = tx;
  return answered(walletRequest<string>(tx.chain_id, "eth_sendTransaction", [{ from, to, data, value, gas }])).then(String);
}

export function waitForConfirmation(hash: string): Promise<TrackedTx> {
  const want = hash.toLowerCase();
  return new Promise<TrackedTx>((resolve, reject) => {
    let done = false;
    let off: (() => void) | null = null;
    const finish = () => {
      done = true;
      clearTimeout(timer);
      off?.();
    };
    const timer = setTimeout(() => {
      finish();
      reject(new Error("Timed out waiting for confirmation. Check the explorer."));
    }, CONFIRM_WAIT_MS);
    listen("wallet-tx-updated", (e) => {
      const tx = e.payload;
      if (done || !tx || String(tx.hash).toLowerCase() !== want || tx.status === "pending") return;
      finish();
      if (tx.status === "confirmed") resolve(tx);
      else reject(new Error(`Transaction ${tx.status} on-chain.`));
    }).then(
      (u) => (done ? u() : (off = u)),
      (e) => {
        finish();
        reject(new Error(errorText(e)));
      },
    );
  });
}

function fillReason(status: OrderStatus): string {
  if (status.reason) return status.reason.replace(/^REASON_/, "").replace(/_/g, " ").toLowerCase();
  return status.status;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export async function waitForDefinitiveFill(quoteId: string): Promise<OrderStatus> {
  const deadline = Date.now() + FILL_WAIT_MS;
  for (;;) {
    const status = await invoke("swap_order_status", { quoteId });
    if (status.state === "filled") return status;
    if (status.state === "failed") throw new Error(`Definitive order not filled: ${fillReason(status)}`);
    if (Date.now() > deadline) throw new Error("Timed out waiting for the Definitive order. Check Reports → Open Orders.");
    await sleep(FILL_POLL_MS);
  }
}

// The core rejects with its message as a plain string; the run throws it
// as an error with that text.
async function core<T>(call: Promise<T>): Promise<T> {
  try {
    return await call;
  } catch (e) {
    throw e instanceof Error ? e : new Error(errorText(e));
  }
}

function txOf(step: SwapStep): WalletTx {
  if (!step.tx) throw new Error(`The ${step.kind} step carries no transaction.`);
  return step.tx;
}

export async function runSwap(
  quote: Pick<QuoteView, "quote_id" | "chain_id" | "amount_in" | "symbol_in" | "symbol_out">,
  address: string,
  unlimited = false,
  onPhase: (phase: SwapPhase, info?: SwapStep | SwapInfo) => void = () => {},
  onSubmitted: (info: SwapInfo) => void = () => {},
): Promise<SwapResult> {
  let permitSignature: string | null = null;
  let orderSignature: string | null = null;
  for (;;) {
    const step: SwapStep = await core(
      invoke("swap_next_step", { quoteId: quote.quote_id, unlimitedApproval: unlimited, permitSignature, orderSignature }),
    );
    switch (step.kind) {
      case "wrap":
      case "approve": {
        onPhase(step.kind, step);
        const hash = await sendWalletTx(txOf(step));
        await core(invoke("swap_track", { quoteId: quote.quote_id, kind: step.kind, txHash: hash }));
        onPhase(step.kind === "wrap" ? "wrapping" : "approving", step);
        await waitForConfirmation(hash);
        break;
      }
      case "permit":
      case "sign_order": {
        onPhase(step.kind, step);
        const signature: string = String(
          await answered(
            walletRequest(quote.chain_id, "eth_signTypedData_v4", [address, JSON.stringify(step.typed_data)]),
          ),
        );
        if (step.kind === "permit") permitSignature = signature;
        else orderSignature = signature;
        break;
      }
      case "swap": {
        onPhase("swap", step);
        const hash = await sendWalletTx(txOf(step));
        const tracked = await core(invoke("swap_track", { quoteId: quote.quote_id, kind: "swap", txHash: hash }));
        const info: SwapInfo = { text: tracked.summary, explorer: tracked.explorer_url || null, ref: hash };
        onPhase("submitted", info);
        onSubmitted(info);
        await waitForConfirmation(hash);
        return { ok: true, dry: false, ...info, amountOut: null };
      }
      case "order": {
        const info: SwapInfo = {
          text: `${quote.amount_in} ${quote.symbol_in} → ${quote.symbol_out} via Definitive`,
          explorer: null,
          ref: step.order_id ?? null,
        };
        onPhase("order", info);
        onSubmitted(info);
        const status = await waitForDefinitiveFill(quote.quote_id);
        const received = typeof status.received === "number" && Number.isFinite(status.received) ? status.received : null;
        return { ok: true, dry: false, ...info, amountOut: received };
      }
      case "dry_run":
        return { ok: true, dry: true, text: step.note ?? "", explorer: null, ref: null, amountOut: null };
      default:
        throw new Error(`Unexpected step: ${step.kind}`);
    }
  }
}
