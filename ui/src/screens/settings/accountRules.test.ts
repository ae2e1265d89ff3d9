import { REFUSED_TEXTS } from "../../testing/typedTexts";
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
  portField,
  budgetField,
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

  // The port is refused with a sentence, never kept on screen while another is saved.
  it.each(REFUSED_TEXTS)("refuses the port %j with a sentence", (t) =>
    expect(portField(t)).toEqual({ value: null, error: `“${t.trim()}” is not a port: type a whole number from 1024 to 65535.` }),
  );
  it.each([
    ["99999", { value: null, error: "A port is a whole number from 1024 to 65535: “99999” is outside." }],
    ["80", { value: null, error: "A port is a whole number from 1024 to 65535: “80” is outside." }],
    ["", { value: null, error: "Type a port from 1024 to 65535." }],
    ["7422", { value: 7422, error: "" }],
  ])("port %j", (t, out) => expect(portField(t)).toEqual(out));
  it.each([
    ["30000", { value: null, error: "A thinking budget is a whole number from 0 to 24576: “30000” is outside." }],
    ["1e3", { value: null, error: "“1e3” is not a thinking budget: type a whole number from 0 to 24576." }],
    ["0", { value: 0, error: "" }],
  ])("budget %j", (t, out) => expect(budgetField(t)).toEqual(out));

});

describe("the pairing link", () => {
  it("carries the address and the token URL-encoded", () => {
    expect(pairingUrl({ ip: "192.168.1.20", port: 7422, token: "a+b/c=d&e" })).toBe(
      "zavro-helix://pair?ip=192.168.1.20&port=7422&token=a%2Bb%2Fc%3Dd%26e",
    );
  });
});
