import { describe, expect, it } from "vitest";

import {
  armedText,
  countdownText,
  limitDirection,
  limitView,
  limitRule,
  startChain,
  limitPriceField,
  slippageField,
  startTokens,
  swapAmountField,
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

  it("counts down", () => {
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

// What is typed stays as typed: a text that is not a plain decimal is never
// rewritten into one ("1,5" is not 15, "-1" is not 1, "7O00" is not 700).
describe("the amount, limit and slippage fields", () => {
  const notAmount = (t: string) => `“${t}” is not an amount: type digits, with a point for decimals (like 1.5).`;
  const notPrice = (t: string) => `“${t}” is not a price: type digits, with a point for decimals (like 2500.5).`;
  it.each([
    ["1.5", 1.5, ""],
    [" 2 ", 2, ""],
    [".5", 0.5, ""],
    ["3.", 3, ""],
    ["", null, ""],
    ["1,5", null, notAmount("1,5")],
    ["-1", null, notAmount("-1")],
    ["7O00", null, notAmount("7O00")],
    ["+1", null, notAmount("+1")],
    ["1e3", null, notAmount("1e3")],
    ["1.2.3", null, notAmount("1.2.3")],
    [".", null, notAmount(".")],
    ["0", null, "Type an amount above 0."],
    ["0.000", null, "Type an amount above 0."],
  ])("the amount %j reads as %s", (text, value, error) => expect(swapAmountField(text)).toEqual({ value, error }));

  it.each([
    ["2500", 2500, ""],
    ["", null, ""],
    ["2,500", null, notPrice("2,500")],
    ["-2500", null, notPrice("-2500")],
    ["0", null, "Type a price above 0."],
  ])("the limit %j reads as %s", (text, value, error) => expect(limitPriceField(text)).toEqual({ value, error }));

  it.each([
    ["0.5", 0.5, ""],
    ["0", 0, ""],
    ["1", 1, ""],
    ["", null, "Type a slippage, like 0.5."],
    ["abc", null, "“abc” is not a slippage: type a percentage, with a point for decimals (like 0.5)."],
    ["0,5", null, "“0,5” is not a slippage: type a percentage, with a point for decimals (like 0.5)."],
    ["-1", null, "“-1” is not a slippage: type a percentage, with a point for decimals (like 0.5)."],
  ])("the slippage %j reads as %s", (text, value, error) => expect(slippageField(text)).toEqual({ value, error }));
});

describe("a limit swap's view", () => {
  const view = (x: Partial<Parameters<typeof limitView>[0]>) =>
    limitView({ paySymbol: "USDC", receiveSymbol: "WETH", limitText: "2500", amountText: "100", slippageText: "0.5", rate: 1 / 3000, quoteUsable: true, ...x });

  it("buys the base a stablecoin pays for, and sells the one it receives", () => {
    expect(view({})).toMatchObject({ direction: "buy", base: "ETH", limit: 2500, current: 3000, past: false, canPlace: true });
    expect(view({ paySymbol: "cbBTC", receiveSymbol: "USDC", limitText: "70000", rate: 65000 })).toMatchObject({ direction: "sell", base: "BTC", current: 65000, past: false, canPlace: true });
  });

  it.each([
    ["a buy whose price already fell to the limit", { limitText: "3100" }, true],
    ["a buy above the price", { limitText: "2900" }, false],
    ["a sell whose price already rose to the limit", { paySymbol: "WETH", receiveSymbol: "USDC", rate: 3000, limitText: "2900" }, true],
    ["a sell below the price", { paySymbol: "WETH", receiveSymbol: "USDC", rate: 3000, limitText: "3100" }, false],
    ["no quote yet", { rate: null, limitText: "3100" }, false],
    ["a limit that is not a number", { limitText: "3,100" }, false],
  ])("is past its limit for %s: %s", (_, x, past) => expect(view(x).past).toBe(past));

  it.each([
    ["no stablecoin on either side", { paySymbol: "ETH", receiveSymbol: "WBTC" }],
    ["a base it cannot watch", { receiveSymbol: "WBNB" }],
    ["no limit", { limitText: "" }],
    ["a limit that is not a number", { limitText: "2,500" }],
    ["an amount that is not a number", { amountText: "1,5" }],
    ["no amount", { amountText: "" }],
    ["a slippage that is not a number", { slippageText: "abc" }],
    ["no usable quote", { quoteUsable: false }],
  ])("cannot be placed with %s", (_, x) => expect(view(x).canPlace).toBe(false));

  it("says why the limit field is refused", () => {
    expect(view({ limitText: "-1" }).limitError).toBe("“-1” is not a price: type digits, with a point for decimals (like 2500.5).");
  });
});
