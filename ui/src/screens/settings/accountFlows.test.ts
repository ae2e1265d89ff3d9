// The Exchanges section's save and remove flows against a fake core whose
// keychain can refuse to clear a key.

import { beforeEach, describe, expect, it } from "vitest";

import { installFakeCore, type FakeCore } from "../../testing/fakeCore";
import { venueById, type EnabledMap, type Venue } from "../../venues/catalogue";
import { removeAccount, saveAccount, type Verification } from "./accountFlows";

let core: FakeCore;
let keychain: Record<string, boolean>;
// Keys the keychain refuses to clear.
let stuck: Set<string>;
let enabledWrites: EnabledMap[];
let reloads: number;
beforeEach(() => {
  core = installFakeCore();
  keychain = {};
  stuck = new Set();
  enabledWrites = [];
  reloads = 0;
  core.handle("save_keys", ({ keys }) => {
    for (const id of Object.keys(keys as object)) keychain[id] = true;
    return null;
  });
  core.handle("clear_key", ({ account }) => {
    if (stuck.has(String(account))) throw "The keychain is locked.";
    delete keychain[String(account)];
    return null;
  });
  core.handle("oauth_disconnect", () => null);
});

const venue = (id: string) => venueById(id) as Venue;
const deps = (check: Verification = { state: "ok", msg: "Account verified" }) => ({
  verify: async () => check,
  reload: async () => void reloads++,
  setEnabled: (m: EnabledMap) => void enabledWrites.push(m),
});
const kraken = { kraken_api_key: "k", kraken_private_key: "cHJpdmF0ZQ==" };

describe("saving a key set", () => {
  it("sends the keys, lets the form forget them at once, and keeps them once the venue accepts them", async () => {
    const sent: Record<string, string>[] = [];
    const out = await saveAccount(venue("kraken"), kraken, {}, { ...deps(), sent: (k) => sent.push(k) });
    expect(out).toEqual({ kind: "saved" });
    expect(sent).toEqual([kraken]);
    expect(keychain).toEqual({ kraken_api_key: true, kraken_private_key: true });
    expect(core.callsOf("clear_key")).toEqual([]);
    expect(reloads).toBe(1);
  });

  it("sends nothing while a field is missing", async () => {
    const out = await saveAccount(venue("kraken"), { kraken_api_key: "k" }, {}, { ...deps(), sent: () => {} });
    expect(out).toEqual({ kind: "invalid", error: "Missing Private Key" });
    expect(core.callsOf("save_keys")).toEqual([]);
  });

  it("takes a refused key set out of the keychain again", async () => {
    const out = await saveAccount(venue("kraken"), kraken, {}, { ...deps({ state: "failed", msg: "EAPI:Invalid key" }), sent: () => {} });
    expect(out).toMatchObject({ kind: "refused", stuck: [], error: "", check: { kind: "rejected" } });
    expect(core.callsOf("clear_key").map((c) => c.args.account)).toEqual(["kraken_api_key", "kraken_private_key"]);
    expect(keychain).toEqual({});
    expect(reloads).toBe(1);
  });

  it("says so when a refused key cannot be taken out, and still clears the rest", async () => {
    stuck.add("kraken_api_key");
    const out = await saveAccount(venue("kraken"), kraken, {}, { ...deps({ state: "failed", msg: "EAPI:Invalid key" }), sent: () => {} });
    expect(out).toMatchObject({
      kind: "refused",
      stuck: ["API Key: The keychain is locked."],
      error: "Kraken's key could not be taken out of the keychain (API Key: The keychain is locked.).",
    });
    expect(keychain).toEqual({ kraken_api_key: true });
    expect(reloads).toBe(1);
  });

  it("passes on the core's refusal of the keys", async () => {
    core.handle("save_keys", () => Promise.reject("The keychain is locked."));
    const sent: unknown[] = [];
    const out = await saveAccount(venue("kraken"), kraken, {}, { ...deps(), sent: (k) => sent.push(k) });
    expect(out).toEqual({ kind: "failed", error: "The keychain is locked." });
    expect(sent).toEqual([]);
  });
});

describe("removing a venue", () => {
  it("clears every stored key, ends its sign-in and its switch", async () => {
    keychain = { coinbase_api_key: true, coinbase_private_key: true };
    const out = await removeAccount(venue("coinbase"), { ...keychain }, { coinbase: true }, { coinbase: true, kraken: false }, deps());
    expect(out).toEqual({ removed: true, error: "" });
    expect(keychain).toEqual({});
    expect(core.callsOf("oauth_disconnect")).toEqual([{ cmd: "oauth_disconnect", args: { platform: "coinbase" } }]);
    expect(enabledWrites).toEqual([{ kraken: false }]);
    expect(reloads).toBe(1);
  });

  // A key the keychain would not clear used to stop the removal there: the
  // next key, the sign-in and the reload never came, so the row showed what
  // the keychain no longer held.
  it("carries on past a key that cannot be cleared, keeps the switch of a venue that still has it, and reads the keychain again", async () => {
    keychain = { coinbase_api_key: true, coinbase_private_key: true };
    stuck.add("coinbase_api_key");
    const out = await removeAccount(venue("coinbase"), { ...keychain }, { coinbase: true }, { coinbase: true }, deps());
    expect(out).toEqual({
      removed: false,
      error: "Coinbase was not fully removed (API Key Name: The keychain is locked.).",
    });
    expect(core.callsOf("clear_key").map((c) => c.args.account)).toEqual(["coinbase_api_key", "coinbase_private_key"]);
    expect(keychain).toEqual({ coinbase_api_key: true });
    expect(core.callsOf("oauth_disconnect")).toHaveLength(1);
    expect(enabledWrites).toEqual([]);
    expect(reloads).toBe(1);
  });

  it("says so when the sign-in cannot be ended", async () => {
    core.handle("oauth_disconnect", () => Promise.reject("offline"));
    const out = await removeAccount(venue("coinbase"), {}, { coinbase: true }, {}, deps());
    expect(out).toEqual({ removed: false, error: "Coinbase was not fully removed (sign-in: offline)." });
    expect(reloads).toBe(1);
  });

  it("drops a market-data venue's switch once its key is gone", async () => {
    const v = venue("okx_dex");
    keychain = { okx_dex_api_key: true };
    const out = await removeAccount(v, { ...keychain }, {}, { okx_dex: true }, deps());
    expect(out).toEqual({ removed: true, error: "" });
    expect(core.callsOf("clear_key").map((c) => c.args.account)).toEqual(["okx_dex_api_key"]);
    expect(enabledWrites).toEqual([{}]);
  });
});
