import { describe, expect, it } from "vitest";

import {
  armedText,
  countdownText,
  decimalFilter,
  limitDirection,
  limitRule,
  startChain,
  startTokens,
  tokenForBase,
  watchedBase,
} from "./swapForm";
import type { WalletChain } from "./types";

const t = (symbol: string, address: string) => ({ symbol, address, decimals: 18 });
const base: WalletChain = { id: 8453, key: "base", name: "Base", native_symbol: "ETH", tokens: [t("USDC", "0xusdc"), t("WETH", "0xweth"), t("cbBTC", "0xcbbtc")] };
const avax: WalletChain = { id: 43114, key: "avalanche", name: "Avalanche", native_symbol: "AVAX", tokens: [t("USDC", "0xausdc"), t("BTC.b", "0xbtcb"), t("WETH.e", "0xwethe")] };
const eth: WalletChain = { id: 1, key: "ethereum", name: "Ethereum", native_symbol: "ETH", tokens: [t("USDC", "0xeusdc"), t("WBTC", "0xwbtc")] };

describe("tokens of a base", () => {
  it.each([
    [base, "ETH", ""],
    [base, "BTC", "0xcbbtc"],
    [avax, "BTC", "0xbtcb"],
    [avax, "ETH", "0xwethe"],
    [eth, "BTC", "0xwbtc"],
    [eth, "DOGE", undefined],
    [undefined, "ETH", undefined],
  ])("%#: %s", (chain, b, want) => expect(tokenForBase(chain, b)).toBe(want));

  it.each([
    ["WETH", "ETH"],
    ["cbBTC", "BTC"],
    ["BTC.b", "BTC"],
    ["WAVAX", "AVAX"],
    ["ARB", "ARB"],
    ["USDC", undefined],
    ["WBNB", undefined],
  ])("%s is watched as %s", (sym, want) => expect(watchedBase(sym)).toBe(want));
});

describe("start values", () => {
  it("starts a pharaoh prefill on Avalanche when the wallet approved it", () => {
    expect(startChain([eth, base, avax], undefined, "ETH", "pharaoh")).toBe(43114);
    expect(startChain([eth, base], undefined, undefined, "pharaoh")).toBe(1);
    expect(startChain([eth, base], 1, undefined, undefined)).toBe(1);
    expect(startChain([eth, avax], undefined, "BTC", undefined)).toBe(43114);
  });

  it("picks USDC against the base by side, else native against USDC", () => {
    const assets = [{ symbol: "ETH", address: null, decimals: 18 }, ...base.tokens];
    expect(startTokens(base, assets, null, "ETH", "buy")).toEqual({ pay: "0xusdc", receive: "" });
    expect(startTokens(base, assets, null, "BTC", "sell")).toEqual({ pay: "0xcbbtc", receive: "0xusdc" });
    expect(startTokens(base, assets, null, undefined, undefined)).toEqual({ pay: "", receive: "0xusdc" });
    expect(startTokens(base, assets, { chain_id: 8453, token_in: null, token_out: "0xweth" }, "BTC", "buy")).toEqual({ pay: "", receive: "0xweth" });
  });

  it("filters decimals and counts down", () => {
    expect(decimalFilter("1,2a.3.4")).toBe("12.34");
    expect(countdownText(299.7)).toBe("4:59");
    expect(countdownText(-3)).toBe("0:00");
  });
});

describe("limit rules", () => {
  it.each([
    ["USDC", "WETH", "buy"],
    ["cbBTC", "USDT", "sell"],
    ["ETH", "WBTC", undefined],
    ["USDC", "DAI", undefined],
  ])("%s → %s is %s", (a, b, want) => expect(limitDirection(a, b)).toBe(want));

  const input = {
    direction: "buy" as const,
    base: "ETH",
    limit: 2500,
    amount: "100",
    paySymbol: "USDC",
    receiveSymbol: "WETH",
    venue: null,
    chainId: 8453,
    pay: "0xusdc",
    receive: "0xweth",
    slippagePct: 0.5,
    approvalMinutes: 15,
    now: 1_700_000_000_000,
    random: () => 0.5,
  };

  it("saves a buy as a price_below rule on ETH-USD", () => {
    expect(limitRule(input)).toEqual({
      id: `limit_${(1_700_000_000_000).toString(36)}iii`,
      name: "Limit BUY ETH @ $2,500 (100 USDC → WETH)",
      type: "price_trigger",
      active: true,
      one_shot: true,
      createdAt: "1700000000000",
      platform: "uniswap",
      trigger: { asset: "ETH-USD", condition: "price_below", value: 2500 },
      action: {
        type: "wallet_swap",
        side: "buy",
        price: 2500,
        wallet_swap: {
          chain_id: 8453, token_in: "0xusdc", token_out: "0xweth", symbol_in: "USDC", symbol_out: "WETH",
          amount: "100", slippage_bps: 50, venue: null, approval_minutes: 15,
        },
      },
    });
  });

  it("an edited sell keeps its id and createdAt, native as null", () => {
    const r = limitRule({ ...input, direction: "sell", base: "BTC", pay: "", editRule: { id: "limit_x", createdAt: "5" }, venue: "aero" });
    expect(r).toMatchObject({ id: "limit_x", createdAt: "5", platform: "aero", trigger: { asset: "BTC-USD", condition: "price_above" } });
    expect((r.action as { wallet_swap: { token_in: unknown } }).wallet_swap.token_in).toBeNull();
  });

  it("says what was armed", () => {
    expect(
      armedText({ editing: false, direction: "buy", base: "ETH", venueName: "Uniswap", limit: "2500", amount: "100", paySymbol: "USDC", receiveSymbol: "WETH", chainName: "Base", minutes: 5 }),
    ).toBe(
      "Limit order armed. Buy ETH when Uniswap's price drops to 2500: 100 USDC → WETH on Base. You'll have 5 min to approve it in your wallet; it never fills worse than your limit.",
    );
  });
});
