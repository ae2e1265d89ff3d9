// The swap dialog's logic: the chain's tokens, what is quoted, the quote
// itself and the run of one swap. The dialog keeps the layout.

import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";

import { errorText, invoke } from "../core";
import { dispatchWindowEvent } from "../eventMap";
import { armedText, limitRule, QUOTE_DEBOUNCE_MS, QUOTE_REFRESH_MS, slippageField, swapAmountField, type LimitInput } from "./swapForm";
import { runSwap, type SwapInfo, type SwapPhase } from "./swapRunner";
import type { QuoteView, SwapAsset, WalletChain } from "./types";

export interface ChainTokens {
  chainId: number;
  assets: SwapAsset[];
  pay: string;
  receive: string;
}

export interface QuoteForm {
  chainId: number | undefined;
  // The tokens in hand and the chain they belong to.
  tokens: ChainTokens | null;
  amount: string;
  slippage: string;
  venue: string | null;
  request: { limit_price: number; expires_at: number } | null;
}

// What to quote, or nothing: a chain's tokens are only ever quoted on that
// chain, so after a chain change nothing is quoted until its list arrives;
// an amount or slippage that is not a number quotes nothing either.
export function swapQuoteArgs(f: QuoteForm) {
  const t = f.tokens;
  if (f.chainId === undefined || !t || t.chainId !== f.chainId || t.assets.length === 0) return null;
  const slippage = slippageField(f.slippage).value;
  if (swapAmountField(f.amount).value === null || slippage === null || t.pay === t.receive) return null;
  return {
    chainId: f.chainId,
    tokenIn: t.pay || null,
    tokenOut: t.receive || null,
    amount: f.amount.trim(),
    slippageBps: Math.round(slippage * 100),
    venue: f.venue,
    limitPrice: f.request ? f.request.limit_price : null,
    expiresAt: f.request ? f.request.expires_at : null,
  };
}

export type QuoteArgs = NonNullable<ReturnType<typeof swapQuoteArgs>>;

// On every chain change: the chain's venues and assets; the tokens are set
// from `pick` when the assets arrive, and until then there are none.
export function useChainTokens(
  chain: WalletChain | undefined,
  pick: (chain: WalletChain, assets: SwapAsset[]) => { pay: string; receive: string },
  onError: (text: string) => void,
) {
  const [venues, setVenues] = useState<string[]>([]);
  const [tokens, setTokens] = useState<ChainTokens | null>(null);
  const id = chain?.id;
  useEffect(() => {
    if (!chain) return;
    let live = true;
    setTokens((t) => (t && t.chainId !== chain.id ? null : t));
    invoke("swap_venues", { chainId: chain.id }).then(
      (v) => live && setVenues(Array.isArray(v) ? v : []),
      () => live && setVenues([]),
    );
    invoke("swap_assets", { chainId: chain.id }).then(
      (a) => {
        if (!live) return;
        const list = Array.isArray(a) ? a : [];
        setTokens({ chainId: chain.id, assets: list, ...pick(chain, list) });
      },
      (e) => live && onError(errorText(e)),
    );
    return () => {
      live = false;
    };
    // A new chain, not a new callback, is what reads the lists again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  const current = tokens && tokens.chainId === id ? tokens : null;
  const setPay = (pay: string) => setTokens((t) => (t ? { ...t, pay } : t));
  const setReceive = (receive: string) => setTokens((t) => (t ? { ...t, receive } : t));
  return { venues, tokens: current, setPay, setReceive };
}

// The quote of the settled inputs: 450 ms after they last changed and every
// 20 seconds after that while `live`; only the latest inputs' answer shows.
export function useSwapQuote(args: QuoteArgs | null, live: boolean) {
  const [settled, setSettled] = useState(args);
  useEffect(() => {
    const t = setTimeout(() => setSettled(args), QUOTE_DEBOUNCE_MS);
    return () => clearTimeout(t);
  }, [args]);
  const enabled = live && settled !== null;
  const q = useQuery({
    queryKey: ["swap_quote", settled],
    queryFn: () => invoke("swap_quote", settled!),
    enabled,
    refetchInterval: enabled ? QUOTE_REFRESH_MS : false,
    staleTime: 0,
    gcTime: 0,
    retry: false,
  });
  const quote: QuoteView | null = args !== null && settled === args && !q.isError ? (q.data ?? null) : null;
  const error = args !== null && q.isError ? errorText(q.error) : "";
  // The rejection itself, for the venues' failures it may carry.
  const failure: unknown = args !== null && q.isError ? q.error : null;
  return { quote, error, failure, firstPending: args !== null && !quote && !error, fetching: q.isFetching };
}

export interface SwapFinal {
  text: string;
  explorer: string | null;
  dry: boolean;
}

// One swap at a time through the runner; the shell hears when a run starts
// and ends, so that no other request replaces the dialog meanwhile.
export function useSwapRun(onRunning?: (running: boolean) => void) {
  const [phase, setPhase] = useState<SwapPhase | "working" | null>(null);
  const [interim, setInterim] = useState<SwapInfo | null>(null);
  const [final, setFinal] = useState<SwapFinal | null>(null);
  const [error, setError] = useState("");
  const running = phase !== null;
  const told = useRef(false);
  useEffect(() => {
    if (told.current === running) return;
    told.current = running;
    onRunning?.(running);
  }, [running, onRunning]);

  const run = async (quote: QuoteView, address: string, unlimited: boolean) => {
    if (running) return;
    setError("");
    setPhase("working");
    try {
      const result = await runSwap(quote, address, unlimited, (p, info) => {
        setPhase(p);
        if ((p === "submitted" || p === "order") && info && "text" in info) setInterim(info as SwapInfo);
      });
      setFinal({ text: result.dry ? result.text : `Confirmed: ${result.text}`, explorer: result.explorer, dry: result.dry });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setPhase(null);
      setInterim(null);
    }
  };
  return { phase, interim, final, error, setError, running, run };
}

// Saves a limit swap as a one-shot rule and tells the Rules tab; the text of
// what was armed; the core's refusal is thrown as it came.
export async function placeLimitSwap(
  order: LimitInput,
  shown: { venueName: string; limitText: string; chainName: string },
): Promise<string> {
  await invoke("update_rule", { rule: limitRule(order) });
  dispatchWindowEvent("zavro-rules-changed");
  return armedText({
    editing: Boolean(order.editRule),
    direction: order.direction,
    base: order.base,
    venueName: shown.venueName,
    limit: shown.limitText,
    amount: order.amount,
    paySymbol: order.paySymbol,
    receiveSymbol: order.receiveSymbol,
    chainName: shown.chainName,
    minutes: order.approvalMinutes,
  });
}
