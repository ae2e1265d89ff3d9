// One universal pair name ("btcusd", "BTC-USDT-SWAP") and each venue's own
// symbol for it, plus the forms in which pairs are shown.

import { dispatchWindowEvent } from "../eventMap";
import { canTrade, isWalletSwapVenue, venueById, venueLabel, type KeyStatus } from "./catalogue";

const SPOT = /^([a-z]+?)(usdt|usdc|usd|eth|btc)$/;
const PERP_USD_OR_USDT = /^([A-Z0-9]+)-USDT?-SWAP$/;
const PERP_USDT_LETTERS = /^([A-Z]+)-USDT-SWAP$/;
const DEX_BASES = new Set(["BTC", "ETH", "ARB", "POL", "AVAX"]);
const DOLLAR_QUOTES = new Set(["usd", "usdc", "usdt"]);

function perpSymbol(upper: string, venue: string): string | undefined {
  switch (venue) {
    case "okx":
      return upper;
    case "kalshi_perps": {
      const m = PERP_USD_OR_USDT.exec(upper);
      return m ? `${m[1]}-PERP` : undefined;
    }
    case "hyperliquid": {
      const m = PERP_USD_OR_USDT.exec(upper);
      return m ? m[1] : undefined;
    }
    case "cryptocom": {
      const m = PERP_USDT_LETTERS.exec(upper);
      return m ? `${m[1]}USD-PERP` : undefined;
    }
    default:
      return undefined;
  }
}

// Centralised venues are always quoted in their dollar market, so a pair
// quoted in eth or btc maps to the venue's dollar market.
function spotSymbol(base: string, quote: string, venue: string): string | undefined {
  const B = base.toUpperCase();
  const btcB = base === "xbt" ? "BTC" : B;
  switch (venue) {
    case "sfox_staging":
    case "sfox_prod":
      return `${base}usd`;
    case "okx":
      return `${btcB}-USDT`;
    case "coinbase":
      return `${B}-USD`;
    case "kraken":
      return `${base === "btc" ? "XBT" : B}USD`;
    case "cryptocom":
      return `${B}_USDT`;
    case "binance":
    case "bitget":
      return `${btcB}USDT`;
    case "bitfinex":
      return `t${btcB}USD`;
    case "bitstamp":
      return `${base === "xbt" ? "btc" : base}usd`;
    case "hyperliquid":
      return DOLLAR_QUOTES.has(quote) ? `${btcB}/USDC` : undefined;
    case "uniswap":
    case "sushiswap":
    case "aero":
    case "pharaoh":
    case "pancakeswap":
    case "definitive":
    case "okx_dex":
      return DOLLAR_QUOTES.has(quote) && DEX_BASES.has(btcB) ? `${btcB}-USD` : undefined;
    default:
      return undefined;
  }
}

// The venue's own symbol for a universal pair, or nothing when the venue
// does not list it (it then shows no chip, book or candles for it).
export function venueSymbol(pair: string, venue: string): string | undefined {
  if (!pair) return undefined;
  const upper = pair.toUpperCase();
  if (upper.endsWith("-SWAP")) return perpSymbol(upper, venue);
  const m = SPOT.exec(pair.toLowerCase());
  if (!m) return undefined;
  return spotSymbol(m[1], m[2], venue);
}

export interface SplitPair {
  base: string;
  quote: string;
}

export function splitPair(pair: string): SplitPair {
  const upper = pair.toUpperCase();
  const perp = /^(.+)-(USDT|USDC|USD)-SWAP$/.exec(upper);
  if (perp) return { base: perp[1], quote: perp[2] };
  const spot = /^([A-Z]+?)(USDT|USDC|USD|ETH|BTC)$/.exec(upper);
  if (spot) return { base: spot[1], quote: spot[2] };
  return { base: upper, quote: "USD" };
}

export function pairLabel(pair: string): string {
  const upper = pair.toUpperCase();
  if (upper.endsWith("-SWAP")) {
    const rest = upper.slice(0, -"-SWAP".length);
    const parts = rest.split("-");
    return parts.length === 2 ? `${parts[0]} / ${parts[1]} · PERP` : `${rest} · PERP`;
  }
  const lower = pair.toLowerCase();
  for (const suffix of ["usdt", "usdc", "usd", "eth", "btc"]) {
    if (lower.endsWith(suffix) && lower.length > suffix.length) {
      return `${lower.slice(0, -suffix.length).toUpperCase()} / ${suffix.toUpperCase()}`;
    }
  }
  return upper;
}

export interface TradeAvailability {
  ok: boolean;
  walletSwap: boolean;
  symbol?: string;
  hint?: string;
}

export function tradeAvailability(venue: string, pair: string, keys: KeyStatus): TradeAvailability {
  const symbol = venueSymbol(pair, venue);
  const walletSwap = isWalletSwapVenue(venue);
  const v = venueById(venue);
  const ok = symbol !== undefined && (walletSwap || (!!v && canTrade(v, keys)));
  if (ok) return { ok, walletSwap, symbol };
  const label = venueLabel(venue);
  let hint: string;
  if (v?.tradeKey) hint = `To trade on ${label}, enable it in Settings → DEX Trading.`;
  else if (v?.publicData) hint = `${label} is on public data. Add an API key in Settings to trade.`;
  else hint = `${label} is connected for market data only.`;
  return { ok, walletSwap, symbol, hint };
}

// Acting on a venue that can trade: wallet-swap venues open the swap dialog
// (through the shell), every other venue the order ticket.
export function actOnTrade(
  venue: string,
  pair: string,
  side: "buy" | "sell",
  keys: KeyStatus,
  openTicket: (venue: string, side: "buy" | "sell") => void,
): boolean {
  const t = tradeAvailability(venue, pair, keys);
  if (!t.ok) return false;
  if (t.walletSwap) {
    const m = /^([A-Z0-9]+)-USD$/.exec(t.symbol ?? "");
    dispatchWindowEvent("zavro-open-swap", { base: m ? m[1] : undefined, side, venue });
  } else {
    openTicket(venue, side);
  }
  return true;
}
