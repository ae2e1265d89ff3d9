// The swap dialog's rules without the screen: which chain and tokens it
// starts on, which base a limit order watches, and the limit-swap rule it
// saves.

import { DEFAULT_CHAIN_ORDER, DEFAULT_SLIPPAGE, isKnownVenue, VENUE_LABELS } from "../components/walletText";
import type { SwapAsset, WalletChain } from "./types";
import type { Rule } from "../wire";
import { amountField, notNumberSentence, priceField, readPlainDecimal, type FieldValue } from "../components/typedNumber";

export { DEFAULT_CHAIN_ORDER, DEFAULT_SLIPPAGE, isKnownVenue, VENUE_LABELS };
export const VENUE_CHAIN_ORDER: Record<string, number[]> = {
  aero: [8453, 1, 42161],
  pharaoh: [43114],
  pancakeswap: [8453, 42161, 1],
};
export const STABLECOINS = ["USDC", "USDT", "DAI"];
export const WATCHABLE_BASES = ["BTC", "ETH", "ARB", "POL", "AVAX"];
export const APPROVAL_WINDOWS: [number, string][] = [
  [2, "2 min"],
  [5, "5 min"],
  [15, "15 min"],
  [60, "1 hour"],
];
export const QUOTE_DEBOUNCE_MS = 450;
export const QUOTE_REFRESH_MS = 20_000;

// The token of a base symbol on a chain: "" for the native coin, else the
// first listed token under one of the base's usual wrapped names.
export function tokenForBase(chain: WalletChain | undefined, base: string | undefined | null): string | undefined {
  if (!chain || !base) return undefined;
  if (base === chain.native_symbol) return "";
  for (const name of [base, `W${base}`, `cb${base}`, `${base}.b`, `W${base}.e`]) {
    const t = chain.tokens.find((x) => x.symbol === name);
    if (t) return t.address;
  }
  return undefined;
}

// The watchable base behind a token symbol (WETH → ETH, cbBTC → BTC, BTC.b → BTC).
export function watchedBase(symbol: string | undefined): string | undefined {
  if (!symbol) return undefined;
  const s = symbol.replace(/\.[A-Za-z]$/, "").replace(/^cb/, "");
  if (WATCHABLE_BASES.includes(s)) return s;
  if (s.startsWith("W") && WATCHABLE_BASES.includes(s.slice(1))) return s.slice(1);
  return undefined;
}

export type { FieldValue };
export { readPlainDecimal };

function plainDecimal(text: string, what: string, example: string): { value: number } | { error: string } | null {
  const r = readPlainDecimal(text);
  if (r.kind === "empty") return null;
  if (r.kind === "invalid") return { error: notNumberSentence(r.text, what, example) };
  return { value: r.value };
}

export const swapAmountField = (text: string): FieldValue => amountField(text);
export const limitPriceField = (text: string): FieldValue => priceField(text);

// A slippage in percent; 0 is a slippage, an emptied field is not.
export function slippageField(text: string): FieldValue {
  const r = plainDecimal(text, "a slippage", "a percentage, with a point for decimals (like 0.5)");
  if (r === null) return { value: null, error: "Type a slippage, like 0.5." };
  return "error" in r ? { value: null, error: r.error } : { value: r.value, error: "" };
}

export function dollarText(n: number): string {
  return "$" + n.toLocaleString(undefined, { maximumFractionDigits: Math.abs(n) < 10 ? 4 : 2 });
}

export function preferredChains(offered: WalletChain[], venue: string | undefined | null): WalletChain[] {
  const order = (venue && VENUE_CHAIN_ORDER[venue]) || DEFAULT_CHAIN_ORDER;
  return order.map((id) => offered.find((c) => c.id === id)).filter((c): c is WalletChain => Boolean(c));
}

export function startChain(
  offered: WalletChain[],
  givenChain: number | undefined,
  base: string | undefined,
  venue: string | undefined | null,
): number | undefined {
  if (givenChain !== undefined && offered.some((c) => c.id === givenChain)) return givenChain;
  const preferred = preferredChains(offered, venue);
  if (base) {
    const hit = preferred.find((c) => tokenForBase(c, base) !== undefined);
    if (hit) return hit.id;
  }
  return preferred[0]?.id ?? offered[0]?.id;
}

export const addr = (a: string | null | undefined) => a ?? "";

// Pay and receive tokens once a chain's assets are known.
export function startTokens(
  chain: WalletChain,
  assets: SwapAsset[],
  given: { chain_id?: number; token_in?: string | null; token_out?: string | null } | null,
  base: string | undefined,
  side: string | undefined,
): { pay: string; receive: string } {
  if (given && given.chain_id === chain.id) return { pay: addr(given.token_in), receive: addr(given.token_out) };
  const usdc = assets.find((a) => a.symbol === "USDC");
  const baseToken = tokenForBase(chain, base);
  if (baseToken !== undefined && usdc) {
    return side === "buy" ? { pay: addr(usdc.address), receive: baseToken } : { pay: baseToken, receive: addr(usdc.address) };
  }
  return { pay: "", receive: usdc ? addr(usdc.address) : "" };
}

export type Direction = "buy" | "sell";

export function limitDirection(paySymbol: string | undefined, receiveSymbol: string | undefined): Direction | undefined {
  const payStable = STABLECOINS.includes(paySymbol ?? "");
  const recvStable = STABLECOINS.includes(receiveSymbol ?? "");
  if (payStable && !recvStable) return "buy";
  if (recvStable && !payStable) return "sell";
  return undefined;
}

// What the limit form shows and allows: which way the swap trades the
// watched base, the price now in dollars per base, whether that price is
// already past the limit, and whether the order can be placed.
export function limitView(i: {
  paySymbol: string | undefined;
  receiveSymbol: string | undefined;
  limitText: string;
  amountText: string;
  slippageText: string;
  // The quote's rate: units received per unit paid.
  rate: number | null | undefined;
  // A quote has arrived and nothing blocks it.
  quoteUsable: boolean;
}) {
  const direction = limitDirection(i.paySymbol, i.receiveSymbol);
  const base = direction === "buy" ? watchedBase(i.receiveSymbol) : direction === "sell" ? watchedBase(i.paySymbol) : undefined;
  const limit = limitPriceField(i.limitText);
  const rate = i.rate ?? null;
  const current = rate !== null && rate > 0 ? (direction === "buy" ? 1 / rate : rate) : null;
  const past = current !== null && limit.value !== null && (direction === "buy" ? current <= limit.value : current >= limit.value);
  const canPlace = Boolean(
    direction &&
      base &&
      limit.value !== null &&
      swapAmountField(i.amountText).value !== null &&
      slippageField(i.slippageText).value !== null &&
      i.quoteUsable,
  );
  return { direction, base, limit: limit.value, limitError: limit.error, current, past, canPlace };
}

export interface LimitInput {
  editRule?: { id?: string; createdAt?: string } | null;
  direction: Direction;
  base: string;
  limit: number;
  amount: string;
  paySymbol: string;
  receiveSymbol: string;
  venue: string | null;
  chainId: number;
  pay: string;
  receive: string;
  slippagePct: number;
  approvalMinutes: number;
  now: number;
  random: () => number;
}

function randomTail(random: () => number): string {
  let s = "";
  for (let i = 0; i < 3; i++) s += Math.floor(random() * 36).toString(36);
  return s;
}

export function limitRule(i: LimitInput): Rule {
  const side = i.direction === "buy" ? "BUY" : "SELL";
  return {
    id: i.editRule?.id ?? `limit_${i.now.toString(36)}${randomTail(i.random)}`,
    name: `Limit ${side} ${i.base} @ ${dollarText(i.limit)} (${i.amount} ${i.paySymbol} → ${i.receiveSymbol})`,
    type: "price_trigger",
    active: true,
    one_shot: true,
    createdAt: i.editRule?.createdAt ?? String(i.now),
    platform: isKnownVenue(i.venue) ? i.venue : "uniswap",
    trigger: { asset: `${i.base}-USD`, condition: i.direction === "buy" ? "price_below" : "price_above", value: i.limit },
    action: {
      type: "wallet_swap",
      side: i.direction,
      price: i.limit,
      wallet_swap: {
        chain_id: i.chainId,
        token_in: i.pay || null,
        token_out: i.receive || null,
        symbol_in: i.paySymbol,
        symbol_out: i.receiveSymbol,
        amount: i.amount,
        slippage_bps: Math.round(i.slippagePct * 100),
        venue: i.venue,
        approval_minutes: i.approvalMinutes,
      },
    },
  };
}

export function armedText(i: {
  editing: boolean;
  direction: Direction;
  base: string;
  venueName: string;
  limit: string;
  amount: string;
  paySymbol: string;
  receiveSymbol: string;
  chainName: string;
  minutes: number;
}): string {
  return (
    `Limit order ${i.editing ? "saved and armed" : "armed"}. ` +
    `${i.direction === "buy" ? "Buy" : "Sell"} ${i.base} when ${i.venueName}'s price ` +
    `${i.direction === "buy" ? "drops to" : "rises to"} ${i.limit}: ${i.amount} ${i.paySymbol} → ${i.receiveSymbol} ` +
    `on ${i.chainName}. You'll have ${i.minutes} min to approve it in your wallet; it never fills worse than your limit.`
  );
}

export function countdownText(secondsLeft: number): string {
  const s = Math.max(0, Math.floor(secondsLeft));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
