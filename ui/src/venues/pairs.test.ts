import { describe, expect, it } from "vitest";

import { pairLabel, splitPair, tradeAvailability, venueSymbol } from "./pairs";

describe("venueSymbol", () => {
  it.each([
    // pair, venue, symbol
    ["btcusd", "kraken", "XBTUSD"],
    ["ethusd", "kraken", "ETHUSD"],
    ["btcusd", "bitfinex", "tBTCUSD"],
    ["xbtusd", "bitfinex", "tBTCUSD"],
    ["btcusd", "hyperliquid", "BTC/USDC"],
    ["ethbtc", "hyperliquid", undefined],
    ["btcusd", "bitstamp", "btcusd"],
    ["xbtusd", "bitstamp", "btcusd"],
    ["xbtusd", "okx", "BTC-USDT"],
    ["ethbtc", "okx", "ETH-USDT"],
    ["xbtusd", "coinbase", "XBT-USD"],
    ["solusdc", "coinbase", "SOL-USD"],
    ["dogeusd", "cryptocom", "DOGE_USDT"],
    ["btcusdt", "binance", "BTCUSDT"],
    ["xbtusd", "bitget", "BTCUSDT"],
    ["ethusd", "sfox_prod", "ethusd"],
    ["ethusd", "aero", "ETH-USD"],
    ["xbtusdt", "uniswap", "BTC-USD"],
    ["solusd", "uniswap", undefined],
    ["etheth", "definitive", undefined],
    ["btcusd", "kalshi", undefined],
    ["btcusd", "polymarket_us", undefined],
    ["usd", "okx", undefined],
    ["btc-usd", "okx", undefined],
    ["", "okx", undefined],
  ])("%s on %s is %s", (pair, venue, symbol) => {
    expect(venueSymbol(pair, venue)).toBe(symbol);
  });

  it.each([
    ["BTC-USDT-SWAP", "okx", "BTC-USDT-SWAP"],
    ["btc-usdt-swap", "okx", "BTC-USDT-SWAP"],
    ["BTC-USDT-SWAP", "cryptocom", "BTCUSD-PERP"],
    ["BTC-USD-SWAP", "cryptocom", undefined],
    ["1INCH-USDT-SWAP", "cryptocom", undefined],
    ["BTC-USDT-SWAP", "coinbase", undefined],
    ["ETH-USDT-SWAP", "kalshi_perps", "ETH-PERP"],
    ["ETH-USD-SWAP", "kalshi_perps", "ETH-PERP"],
    ["ETH-USDC-SWAP", "kalshi_perps", undefined],
    ["SOL-USDT-SWAP", "hyperliquid", "SOL"],
    ["1INCH-USD-SWAP", "hyperliquid", "1INCH"],
  ])("perpetual %s on %s is %s", (pair, venue, symbol) => {
    expect(venueSymbol(pair, venue)).toBe(symbol);
  });
});

describe("display forms", () => {
  it.each([
    ["BTC-USDT-SWAP", "BTC / USDT · PERP"],
    ["BTC-SWAP", "BTC · PERP"],
    ["A-B-C-SWAP", "A-B-C · PERP"],
    ["ethusd", "ETH / USD"],
    ["btcusdt", "BTC / USDT"],
    ["ethbtc", "ETH / BTC"],
    ["usd", "USD"],
    ["abc", "ABC"],
  ])("pairLabel %s reads %s", (pair, label) => {
    expect(pairLabel(pair)).toBe(label);
  });

  it.each([
    ["BTC-USDT-SWAP", { base: "BTC", quote: "USDT" }],
    ["ethusdc", { base: "ETH", quote: "USDC" }],
    ["ethbtc", { base: "ETH", quote: "BTC" }],
    ["PEPE", { base: "PEPE", quote: "USD" }],
  ])("splitPair %s", (pair, split) => {
    expect(splitPair(pair)).toEqual(split);
  });
});

describe("tradeAvailability", () => {
  it.each([
    // venue, pair, keys, ok, walletSwap, hint
    ["uniswap", "ethusd", {}, true, true, undefined],
    ["uniswap", "solusd", {}, false, true, "Uniswap is connected for market data only."],
    ["kraken", "btcusd", { kraken_api_key: true, kraken_private_key: true }, true, false, undefined],
    ["kraken", "btcusd", {}, false, false, "Kraken is on public data. Add an API key in Settings to trade."],
    ["hyperliquid", "btcusd", {}, false, false, "To trade on Hyperliquid, enable it in Settings → DEX Trading."],
    ["hyperliquid", "btcusd", { hyperliquid_trading: true }, true, false, undefined],
    ["kalshi", "btcusd", { kalshi_api_key_id: true, kalshi_private_key_pem: true }, false, false, "Kalshi is connected for market data only."],
  ])("%s %s", (venue, pair, keys, ok, walletSwap, hint) => {
    const t = tradeAvailability(venue, pair, keys);
    expect(t.ok).toBe(ok);
    expect(t.walletSwap).toBe(walletSwap);
    expect(t.hint).toBe(hint);
  });
});

describe("pair search", () => {
  it.each([
    ["btcusd", "BTC/USD", true],
    ["BTC-USDT-SWAP", " btc usdt ", true],
    ["ethusd", "e_t-h", true],
    ["ethusd", "btc", false],
  ])("%s matches %j: %s", async (pair, query, hit) => {
    const { pairMatches } = await import("./widgets");
    expect(pairMatches(pair, query)).toBe(hit);
  });
});
