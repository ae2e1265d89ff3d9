import { describe, expect, it } from "vitest";

import {
  FEED_TIMEOUT_MS,
  NOT_CONFIGURED,
  bookWaitText,
  groupErrors,
  isUnreachable,
  noQuoteGroup,
  priceWaitText,
  readableError,
  serviceFailure,
} from "./feedWait";

const OFFLINE = "error sending request to https://api.polymarket.us/v1/markets: could not resolve host api.polymarket.us (Name or service not known)";

describe("an order book that does not come", () => {
  it.each([
    [["binance"], 0, "Waiting for order books…"],
    [["binance"], FEED_TIMEOUT_MS - 1, "Waiting for order books…"],
    [["binance"], FEED_TIMEOUT_MS, "Binance can't be reached: no order book arrived in 15 seconds. It keeps trying."],
    [["binance", "okx"], FEED_TIMEOUT_MS, "Binance and OKX can't be reached: no order book arrived in 15 seconds. They keep trying."],
    [["binance", "okx", "kraken"], FEED_TIMEOUT_MS * 2, "Binance, OKX and Kraken can't be reached: no order book arrived in 15 seconds. They keep trying."],
  ])("%j after %i ms", (venues, waited, text) => {
    expect(bookWaitText(venues, waited)).toBe(text);
  });
});

describe("many errors of one kind", () => {
  it("become one sentence with the details behind it, and read the core's code, not the words", () => {
    const g = groupErrors(
      [
        ["Ethereum", "error sending request to https://eth.example: could not resolve host eth.example"],
        ["Base", "error sending request to https://base.example: could not resolve host base.example"],
        ["Definitive", "Definitive isn't set up in this build: it needs the application's Definitive API key (HELIX_DEFINITIVE_API_KEY).", NOT_CONFIGURED],
      ],
      "network",
    );
    expect(g.sentence).toBe("3 networks can't be read right now (Ethereum, Base and Definitive).");
    expect(g.details.map((d) => d.name)).toEqual(["Ethereum", "Base", "Definitive"]);
    expect(g.details[2].text).toBe("Definitive isn't set up in this build.");
    expect(JSON.stringify(g)).not.toMatch(/\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b/);
    expect(groupErrors([["Base", "boom"]], "network").sentence).toBe("Base can't be read right now.");
    expect(groupErrors([], "network").sentence).toBe("");
  });
});

describe("what a raw venue error says on screen", () => {
  it.each([
    // Only the core's code says a service is not configured.
    ["Definitive", "Definitive isn't set up in this build: it needs the application's Definitive API key (HELIX_DEFINITIVE_API_KEY).", NOT_CONFIGURED, "Definitive isn't set up in this build."],
    // A venue's own upper-case codes are its words, shown as they are.
    ["Binance", "Binance error -2010: INSUFFICIENT_BALANCE", undefined, "Binance error -2010: INSUFFICIENT_BALANCE"],
    ["OKX DEX", "OKX DEX: TOKEN_NOT_SUPPORTED", undefined, "OKX DEX: TOKEN_NOT_SUPPORTED"],
    ["Definitive", "Definitive: API_KEY_EXPIRED", undefined, "Definitive: API_KEY_EXPIRED"],
    ["Uniswap", "Uniswap HTTP 503: busy", undefined, "Uniswap HTTP 503: busy"],
  ])("%s: %s (%s)", (name, raw, code, shown) => {
    expect(readableError(name, raw, code)).toBe(shown);
  });
});

describe("a service that cannot be reached", () => {
  it.each([
    [OFFLINE, true],
    ["request to https://api.kalshi.com/x timed out after 15000 ms", true],
    ["error reading response from https://x: connection reset by peer", true],
    ["Polymarket US HTTP 500 Internal Server Error: busy", false],
    ["AI is paused. Resume to send messages.", false],
  ])("%s", (text, unreachable) => {
    expect(isUnreachable(text)).toBe(unreachable);
  });

  it("is one sentence with the transport's words behind Details; any other failure is shown as it is", () => {
    expect(serviceFailure("Polymarket US", OFFLINE)).toEqual({
      sentence: "Polymarket US can't be reached right now.",
      details: [{ name: "Polymarket US", text: OFFLINE }],
    });
    expect(serviceFailure("Kalshi", "Kalshi HTTP 500: busy")).toEqual({ sentence: "Kalshi HTTP 500: busy", details: [] });
    expect(serviceFailure("Definitive", { message: "Definitive isn't set up in this build: (HELIX_DEFINITIVE_API_KEY)", code: NOT_CONFIGURED })).toEqual({
      sentence: "Definitive isn't set up in this build.",
      details: [],
    });
    expect(serviceFailure("X", "")).toEqual({ sentence: "", details: [] });
  });

});

describe("a swap no venue could quote", () => {
  const failures = [
    { venue: "uniswap", venue_name: "Uniswap", error: "error sending request to https://base.example: could not resolve host base.example", error_code: null },
    { venue: "sushiswap", venue_name: "SushiSwap", error: "error sending request to https://api.sushi.com/swap: could not resolve host api.sushi.com", error_code: null },
    {
      venue: "definitive",
      venue_name: "Definitive",
      error: "Definitive isn't set up in this build: it needs the application's Definitive API key (HELIX_DEFINITIVE_API_KEY).",
      error_code: NOT_CONFIGURED,
    },
  ];
  const message = `No venue could quote this swap. ${failures.map((f) => `${f.venue_name}: ${f.error}`).join(" · ")}`;

  it("says offline in one sentence, and no build variable anywhere", () => {
    const g = noQuoteGroup({ message, failures });
    expect(g.sentence).toBe("No venue could quote this swap: Uniswap and SushiSwap can't be reached right now.");
    expect(g.details).toEqual([
      { name: "Uniswap", text: failures[0].error },
      { name: "SushiSwap", text: failures[1].error },
      { name: "Definitive", text: "Definitive isn't set up in this build." },
    ]);
    expect(JSON.stringify(g)).not.toMatch(/\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b/);
  });

  it("names a venue's own refusal, and shows any other failure as it came", () => {
    const refused = [failures[0], { venue: "aero", venue_name: "Aero", error: "price is past your limit", error_code: null }];
    expect(noQuoteGroup({ message: "No venue could quote this swap. …", failures: refused }).sentence).toBe("No venue could quote this swap.");
    expect(noQuoteGroup("Enter a valid amount.")).toEqual({ sentence: "Enter a valid amount.", details: [] });
    expect(noQuoteGroup(new Error("boom"))).toEqual({ sentence: "boom", details: [] });
  });
});

describe("prices that do not come", () => {
  it.each([
    [[], FEED_TIMEOUT_MS, ""],
    [["kraken"], FEED_TIMEOUT_MS - 1, ""],
    [["kraken"], FEED_TIMEOUT_MS, "Kraken can't be reached: no price arrived in 15 seconds. It keeps trying."],
    [["kraken", "okx"], FEED_TIMEOUT_MS, "Kraken and OKX can't be reached: no price arrived in 15 seconds. They keep trying."],
  ])("%j after %i ms", (venues, waited, text) => {
    expect(priceWaitText(venues, waited)).toBe(text);
  });
});
