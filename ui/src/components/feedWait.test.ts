import { describe, expect, it } from "vitest";

import { FEED_TIMEOUT_MS, bookWaitText, groupErrors, priceWaitText, readableError } from "./feedWait";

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
  it("become one sentence with the details behind it, and never name a build variable", () => {
    const g = groupErrors(
      [
        ["Ethereum", "error sending request to https://eth.example: could not resolve host eth.example"],
        ["Base", "error sending request to https://base.example: could not resolve host base.example"],
        ["Polygon", "set HELIX_RPC_POLYGON at build time to reach Polygon"],
      ],
      "network",
    );
    expect(g.sentence).toBe("3 networks can't be read right now (Ethereum, Base and Polygon).");
    expect(g.details.map((d) => d.name)).toEqual(["Ethereum", "Base", "Polygon"]);
    expect(g.details[2].text).toBe("No address is configured for reaching Polygon.");
    expect(JSON.stringify(g)).not.toMatch(/\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b/);
    expect(groupErrors([["Base", "boom"]], "network").sentence).toBe("Base can't be read right now.");
    expect(groupErrors([], "network").sentence).toBe("");
  });
});

describe("what a raw venue error says on screen", () => {
  it.each([
    ["Definitive", "Definitive: set HELIX_DEFINITIVE_API_KEY at build time", "Definitive isn't set up in this build."],
    ["OKX DEX", "missing OKX_DEX_API_SECRET", "OKX DEX isn't set up in this build."],
    ["Polygon", "set HELIX_RPC_POLYGON at build time to reach Polygon", "No address is configured for reaching Polygon."],
    ["Uniswap", "Uniswap HTTP 503: busy", "Uniswap HTTP 503: busy"],
  ])("%s: %s", (name, raw, shown) => {
    expect(readableError(name, raw)).toBe(shown);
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
