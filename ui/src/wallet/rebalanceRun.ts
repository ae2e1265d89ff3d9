// The wallet rebalance run: opens the session in the core, then for each leg
// in order gets a fresh quote, runs it through the swap runner (the user
// approves it in the wallet) and records its outcome; a failed leg waits for
// the user's decision (retry, skip it, stop here). The legs' amounts are the
// core's own. The outcome says whether a session is still live, so that the
// screen always offers a way on.

import type { SwapInfo, SwapPhase, SwapResult } from "./swapRunner";
import type { QuoteView } from "./types";

export type LegDecision = "retry" | "skip" | "stop";

export interface LegProgress {
  status: string;
  phase?: string;
  venue?: string;
  out?: string;
  explorer?: string | null;
  error?: string;
  note?: string;
}

export interface RunLeg {
  to_token: string;
}

export interface RunSession {
  id: string;
}

export interface RebalanceRunDeps<S extends RunSession> {
  start(): Promise<S>;
  quote(legIndex: number): Promise<QuoteView>;
  swap(quote: QuoteView, onPhase: (phase: SwapPhase) => void, onSubmitted: (info: SwapInfo) => void): Promise<SwapResult>;
  record(sessionId: string, legIndex: number, update: Record<string, unknown>): Promise<unknown>;
  finish(sessionId: string, aborted: boolean): Promise<S>;
  // Asked after a failed leg unless a stop was already requested.
  decide(legIndex: number, error: string): Promise<LegDecision>;
  mark(legIndex: number, patch: Partial<LegProgress>): void;
  started(session: S): void;
  stopRequested(): boolean;
  requestStop(): void;
  errorText(e: unknown): string;
}

export type RunOutcome<S> =
  // The core refused to open a session: nothing was swapped.
  | { kind: "refused"; error: string }
  | { kind: "finished"; session: S }
  // Every leg is done but the core did not close the session.
  | { kind: "unfinished"; session: S; aborted: boolean; error: string };

export function legErrorText(e: unknown, text: string): string {
  const code = e && typeof e === "object" ? String((e as { code?: unknown }).code ?? "") : "";
  return /reject|denied|declin|cancel|4001/i.test(`${text} ${code}`) ? "Rejected in your wallet." : text;
}

export function dryRunStatus(text: string): "filled" | "skipped" {
  return text.startsWith("Dry run:") ? "filled" : "skipped";
}

export function quoteAmountOut(q: QuoteView | undefined): number | undefined {
  const n = Number(q?.amount_out);
  return Number.isFinite(n) ? n : undefined;
}

const quiet = (p: Promise<unknown>) => p.then(
  () => undefined,
  () => undefined,
);

async function runLeg<S extends RunSession>(session: S, i: number, leg: RunLeg, d: RebalanceRunDeps<S>): Promise<void> {
  // A record that fails to reach the core is not retried.
  const record = (update: Record<string, unknown>) => quiet(d.record(session.id, i, update));
  for (;;) {
    d.mark(i, { status: "running", phase: "quoting", error: undefined });
    let venue: string | undefined;
    try {
      const quote = await d.quote(i);
      venue = quote.venue_name;
      d.mark(i, { venue, out: `${quote.amount_out} ${quote.symbol_out || leg.to_token}` });
      if (quote.blocked) throw new Error(quote.blocked);
      const result = await d.swap(
        quote,
        (phase) => d.mark(i, { phase }),
        (info) => {
          d.mark(i, { status: "submitted", explorer: info.explorer });
          void record({ status: "submitted", venue, order_ref: info.ref, tx_url: info.explorer });
        },
      );
      if (result.dry) {
        const status = dryRunStatus(result.text);
        d.mark(i, { status, note: result.text, phase: undefined });
        await record({ status, venue, ...(status === "skipped" ? { error: result.text } : {}), gas_usd: quote.gas_usd });
      } else {
        d.mark(i, { status: "filled", phase: undefined, explorer: result.explorer });
        await record({
          status: "filled",
          venue,
          order_ref: result.ref,
          tx_url: result.explorer,
          amount_out: result.amountOut ?? quoteAmountOut(quote),
          gas_usd: quote.gas_usd,
        });
      }
      return;
    } catch (e) {
      const text = legErrorText(e, d.errorText(e));
      d.mark(i, { status: "failed", error: text, phase: undefined });
      const decision: LegDecision = d.stopRequested() ? "stop" : await d.decide(i, text);
      if (decision === "retry") continue;
      const status = decision === "skip" ? "skipped" : "failed";
      d.mark(i, { status });
      await record({ status, ...(venue ? { venue } : {}), error: text });
      if (decision === "stop") d.requestStop();
      return;
    }
  }
}

export async function finishRun<S extends RunSession>(session: S, d: Pick<RebalanceRunDeps<S>, "finish" | "stopRequested" | "errorText">): Promise<RunOutcome<S>> {
  const aborted = d.stopRequested();
  try {
    return { kind: "finished", session: await d.finish(session.id, aborted) };
  } catch (e) {
    return { kind: "unfinished", session, aborted, error: d.errorText(e) };
  }
}

export async function runWalletRebalance<S extends RunSession>(legs: readonly RunLeg[], d: RebalanceRunDeps<S>): Promise<RunOutcome<S>> {
  let session: S;
  try {
    session = await d.start();
  } catch (e) {
    return { kind: "refused", error: d.errorText(e) };
  }
  d.started(session);
  for (let i = 0; i < legs.length && !d.stopRequested(); i++) await runLeg(session, i, legs[i], d);
  return finishRun(session, d);
}
