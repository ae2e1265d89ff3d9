import { describe, expect, it } from "vitest";

import {
  canTrade,
  enabledVenues,
  hasCredentials,
  isConfigured,
  isEnabled,
  venueById,
  venueCatalogue,
  venueColour,
  venueLabel,
  type KeyStatus,
} from "./catalogue";

const v = (id: string) => venueById(id)!;
const coinbaseKeys: KeyStatus = { coinbase_api_key: true, coinbase_private_key: true };

describe("venue catalogue", () => {
  it("lists the nineteen venues once each, in catalogue order", () => {
    const ids = venueCatalogue.map((x) => x.id);
    expect(new Set(ids).size).toBe(19);
    expect(ids.slice(0, 3)).toEqual(["coinbase", "kraken", "cryptocom"]);
    expect(ids.at(-1)).toBe("okx_dex");
    expect(venueById("sfox_prod")).toBeUndefined();
    expect(venueLabel("sfox_prod")).toBe("sfox_prod");
    expect(venueColour("kalshi")).toBe("#9CA3AF");
  });

  it.each([
    // venue, keys, enabled map, isEnabled
    ["coinbase", coinbaseKeys, {}, true],
    ["coinbase", coinbaseKeys, { coinbase: false }, false],
    ["coinbase", { coinbase_api_key: true }, {}, false],
    ["coinbase", {}, { coinbase: true }, true], // public data switched on
    ["coinbase", { coinbase_oauth: true }, {}, true],
    ["kalshi", {}, { kalshi: true }, false], // no public data
    ["uniswap", {}, {}, false],
    ["uniswap", {}, { uniswap: true }, true],
    ["okx_dex", { okx_dex_api_key: true, okx_dex_secret_key: true, okx_dex_passphrase: true, okx_dex_project_id: true }, {}, false],
  ])("isEnabled %s with %j and %j is %s", (id, keys, enabled, expected) => {
    expect(isEnabled(v(id), keys, enabled)).toBe(expected);
  });

  it("counts browser sign-in only for venues that offer it", () => {
    expect(hasCredentials(v("coinbase"), { coinbase_oauth: true })).toBe(true);
    expect(hasCredentials(v("kraken"), { kraken_oauth: true })).toBe(false);
    expect(hasCredentials(undefined, coinbaseKeys)).toBe(false);
  });

  it("lets Hyperliquid trade only once its trading is approved", () => {
    expect(canTrade(v("hyperliquid"), {})).toBe(false);
    expect(canTrade(v("hyperliquid"), { hyperliquid_trading: true })).toBe(true);
    expect(canTrade(v("uniswap"), {})).toBe(false);
  });

  it("counts an entry of the enabled map as configured whatever its value", () => {
    expect(isConfigured(v("uniswap"), { uniswap: false })).toBe(true);
    expect(isConfigured(v("kraken"), { kraken: false })).toBe(true);
    expect(isConfigured(v("kalshi"), { kalshi: true })).toBe(false);
  });

  it("keeps catalogue order in the enabled list", () => {
    const keys = { ...coinbaseKeys, kraken_api_key: true, kraken_private_key: true };
    expect(enabledVenues(keys, { uniswap: true }).map((x) => x.id)).toEqual(["coinbase", "kraken", "uniswap"]);
  });
});
