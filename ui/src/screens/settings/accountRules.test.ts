import { describe, expect, it } from "vitest";

import { venueById, venueCatalogue, type Venue } from "../../venues/catalogue";
import {
  addEntryLabel,
  addsWithoutForm,
  flipVenue,
  formKeys,
  listedVenues,
  offeredVenues,
  pairingUrl,
  rowLabel,
  venueSwitchOn,
  wholeInRange,
  withFullStop,
} from "./accountRules";

const venue = (id: string): Venue => venueById(id)!;

describe("a venue's switch", () => {
  it.each([
    // id, entry, data-only, shown on
    ["binance", undefined, false, true],
    ["binance", false, false, false],
    ["binance", true, false, true],
    ["uniswap", undefined, true, false],
    ["uniswap", true, true, true],
    ["uniswap", false, true, false],
  ])("%s with entry %s (data-only %s) reads %s and flips to the opposite", (id, entry, dataOnly, on) => {
    const enabled = entry === undefined ? {} : { [id]: entry };
    expect(venueSwitchOn(id, enabled, dataOnly)).toBe(on);
    const flipped = flipVenue(id, enabled, dataOnly);
    expect(flipped[id]).toBe(!on);
    expect(venueSwitchOn(id, flipped, dataOnly)).toBe(!on);
  });
});

describe("listed and offered venues", () => {
  const kalshiKeys = { kalshi_api_key_id: true, kalshi_private_key_pem: true };
  it.each([
    ["nothing stored", {}, {}, {}, []],
    ["a public-data venue switched on", {}, { coinbase: true }, {}, ["coinbase"]],
    ["a public-data venue switched off still listed", {}, { kraken: false }, {}, ["kraken"]],
    ["keys for one field of two", { okx_api_key: true }, {}, {}, []],
    ["Kalshi keys list Kalshi Perps too", kalshiKeys, {}, {}, ["kalshi", "kalshi_perps"]],
    ["a browser sign-in", {}, {}, { coinbase: true }, ["coinbase"]],
    ["a keyless DEX switched on", {}, { uniswap: true }, {}, ["uniswap"]],
  ])("%s", (_what, keys, enabled, signedIn, ids) => {
    const listed = listedVenues(keys, enabled, signedIn).map((v) => v.id);
    expect(listed).toEqual(ids);
    const offered = offeredVenues(keys, enabled, signedIn).map((v) => v.id);
    expect(offered.length + listed.length).toBe(venueCatalogue.length);
    expect(offered.filter((id) => listed.includes(id))).toEqual([]);
  });
});

describe("the add drop-down", () => {
  it.each([
    ["uniswap", "Uniswap · DEX", true],
    ["okx_dex", "OKX DEX", false],
    ["coinbase", "Coinbase", true],
    ["okx", "OKX", true],
    ["polymarket_us", "Polymarket US", false],
    ["kalshi", "Kalshi", false],
  ])("%s reads %s and adds without a form: %s", (id, label, noForm) => {
    expect(addEntryLabel(venue(id))).toBe(label);
    expect(addsWithoutForm(venue(id))).toBe(noForm);
  });
});

describe("messages from the venue's answers", () => {
  it.each([
    ["Invalid key", "Invalid key."],
    ["  Invalid key  ", "Invalid key."],
    ["Nope!", "Nope!"],
    ["Really?", "Really?"],
    ["Done.", "Done."],
  ])("%j ends as %j", (text, ended) => expect(withFullStop(text)).toBe(ended));

  it.each([
    ["okx", "production", "OKX (Production)"],
    ["okx", "demo", "OKX (Demo)"],
    ["okx", "staging", "OKX"],
    ["okx", null, "OKX"],
    ["binance", "production", "Binance"],
  ])("%s with environment %s is labelled %s", (id, env, label) => {
    expect(rowLabel(venue(id), env)).toBe(label);
  });
});

describe("the credential form", () => {
  it("refuses a blank field by its label and sends nothing", () => {
    expect(formKeys(venue("okx"), { okx_api_key: "k", okx_secret_key: "s", okx_passphrase: "   " })).toEqual({
      missing: "Passphrase",
    });
  });

  it("sends the trimmed fields and the environment, its default when untouched", () => {
    expect(formKeys(venue("okx"), { okx_api_key: " k ", okx_secret_key: "s\n", okx_passphrase: "p" })).toEqual({
      keys: { okx_api_key: "k", okx_secret_key: "s", okx_passphrase: "p", okx_environment: "demo" },
    });
    expect(
      formKeys(venue("okx"), { okx_api_key: "k", okx_secret_key: "s", okx_passphrase: "p", okx_environment: "production" }),
    ).toMatchObject({ keys: { okx_environment: "production" } });
    expect(formKeys(venue("binance"), { binance_api_key: "k", binance_secret_key: "s" })).toEqual({
      keys: { binance_api_key: "k", binance_secret_key: "s" },
    });
  });
});

describe("typed numbers", () => {
  it.each([
    ["8080", 8080],
    ["70000", null],
    ["1023", null],
    ["1024", 1024],
    ["65535", 65535],
    ["80.5", null],
    ["", null],
    ["abc", null],
  ])("port %j saves %s", (text, saved) => expect(wholeInRange(text, 1024, 65535)).toBe(saved));

});

describe("the pairing link", () => {
  it("carries the address and the token URL-encoded", () => {
    expect(pairingUrl({ ip: "192.168.1.20", port: 7422, token: "a+b/c=d&e" })).toBe(
      "zavro-helix://pair?ip=192.168.1.20&port=7422&token=a%2Bb%2Fc%3Dd%26e",
    );
  });
});
