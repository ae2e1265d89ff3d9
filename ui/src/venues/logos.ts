// Venue and provider marks: small monogram tiles in each venue's colour,
// carried inline; four of them are image files of their own.

import aeroLogo from "../assets/venues/aero.svg";
import pancakeswapLogo from "../assets/venues/pancakeswap.svg";
import pharaohLogo from "../assets/venues/pharaoh.svg";
import uniswapLogo from "../assets/venues/uniswap.svg";

function monogram(letters: string, colour: string, ink = "#fff"): string {
  const size = letters.length > 2 ? 11 : 14;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">` +
    `<rect width="32" height="32" rx="7" fill="${colour}"/>` +
    `<text x="16" y="${16 + size * 0.36}" font-family="sans-serif" font-size="${size}" font-weight="700" ` +
    `text-anchor="middle" fill="${ink}">${letters}</text></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

const sfox = monogram("SF", "#3B82F6");
const kalshi = monogram("K", "#00D395", "#0b1f17");

export const venueLogos: Readonly<Record<string, string>> = {
  sfox_staging: sfox,
  sfox_prod: sfox,
  coinbase: monogram("C", "#0052FF"),
  kraken: monogram("K", "#5741D9"),
  cryptocom: monogram("CR", "#00C2FF", "#002d3d"),
  okx: monogram("OKX", "#111111"),
  binance: monogram("B", "#F0B90B", "#1e1a06"),
  bitget: monogram("BG", "#00F0FF", "#00363a"),
  bitfinex: monogram("BF", "#16B157"),
  bitstamp: monogram("BS", "#00AA00"),
  kalshi,
  kalshi_perps: kalshi,
  uniswap: uniswapLogo,
  sushiswap: monogram("SU", "#A855F7"),
  aero: aeroLogo,
  pharaoh: pharaohLogo,
  pancakeswap: pancakeswapLogo,
  hyperliquid: monogram("HL", "#50E3C2", "#0c2a24"),
  definitive: monogram("D", "#84CC16", "#1a2604"),
};

export const aiProviderLogos: Readonly<Record<string, string>> = {
  claude: monogram("Cl", "#D97757"),
  openai: monogram("AI", "#10A37F"),
  gemini: monogram("G", "#4285F4"),
};
