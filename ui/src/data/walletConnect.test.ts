// The wallet module against a stand-in sign client and a fake core: what is
// reported to the core and when, which session counts, renewal, pairing
// failures and the wallet's refusals.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeCore, type FakeCore } from "../testing/fakeCore";
import { installStandInWallet, session, type StandInWallet } from "../testing/standInWallet";

const ADDR = "0x" + "ab".repeat(20);
const OTHER = "0x" + "cd".repeat(20);
const NOW = 1_800_000_000;

let core: FakeCore;
type Mod = typeof import("./walletConnect");

async function fresh(_wallet: StandInWallet): Promise<Mod> {
  vi.resetModules();
  return import("./walletConnect");
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "Date"] });
  vi.setSystemTime(NOW * 1000);
  core = installFakeCore();
  for (const cmd of ["wallet_report_session", "wallet_report_relay", "wallet_report_extend_failed"])
    core.handle(cmd, () => null);
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__HELIX_SIGN_CLIENT__;
});

const reports = () => core.callsOf("wallet_report_session").map((c) => c.args);

describe("toWalletSession", () => {
  it.each([
    ["first account's address, distinct chains in order", [`eip155:8453:${ADDR}`, `eip155:1:${ADDR}`, `eip155:8453:${OTHER}`], { address: ADDR, chains: [8453, 1] }],
    ["accounts that do not split into three parts are skipped", ["eip155:1", `eip155:137:${ADDR}`, "a:b:c:d"], { address: ADDR, chains: [137] }],
    ["no usable account is no session", ["eip155:1", "x"], null],
  ])("%s", async (_name, accounts, want) => {
    const m = await fresh(installStandInWallet());
    const got = m.toWalletSession(session("t1", NOW + 10, accounts));
    if (want === null) expect(got).toBeNull();
    else
      expect(got).toEqual({
        topic: "t1",
        ...want,
        peer_name: "Rainbow",
        peer_url: "https://rainbow.me",
        peer_icon: "https://rainbow.me/icon.png",
        expiry: NOW + 10,
      });
  });

  it("falls back to a plain wallet name and no icon", async () => {
    const m = await fresh(installStandInWallet());
    const got = m.toWalletSession({ topic: "t", expiry: 5, namespaces: { eip155: { accounts: [`eip155:1:${ADDR}`] } } });
    expect(got).toMatchObject({ peer_name: "Wallet", peer_url: "", peer_icon: null });
    expect(m.toWalletSession(null)).toBeNull();
    expect(m.toWalletSession({ topic: "t", expiry: 5, namespaces: {} })).toBeNull();
  });
});

describe("start", () => {
  it("reports the relay, then the eip155 session with the latest expiry as restored", async () => {
    const w = installStandInWallet([
      session("early", NOW + 5 * 86400, [`eip155:1:${OTHER}`]),
      session("late", NOW + 6 * 86400, [`eip155:1:${ADDR}`]),
      { topic: "solana", expiry: NOW + 9 * 86400, namespaces: { solana: { accounts: ["solana:x:y"] } } },
    ]);
    w.relayConnected = false;
    const m = await fresh(w);
    const a = m.initWalletConnect("p".repeat(32));
    const b = m.initWalletConnect("p".repeat(32));
    expect(a).toBe(b);
    await a;
    expect(core.callsOf("wallet_report_relay")[0].args).toEqual({ connected: false });
    expect(reports()).toEqual([{ session: expect.objectContaining({ topic: "late", address: ADDR }), reason: "restored" }]);
  });

  it("reports restore_missing with nothing stored, and relay events", async () => {
    const w = installStandInWallet();
    const m = await fresh(w);
    await m.initWalletConnect("p");
    expect(reports()).toEqual([{ session: null, reason: "restore_missing" }]);
    w.emitRelay("relayer_disconnect");
    w.emitRelay("relayer_connect");
    await flush();
    expect(core.callsOf("wallet_report_relay").map((c) => c.args.connected)).toEqual([true, false, true]);
  });

  it("a failed start can be tried again", async () => {
    const w = installStandInWallet();
    const m = await fresh(w);
    window.__HELIX_SIGN_CLIENT__ = () => Promise.reject(new Error("indexedDB is closed"));
    await expect(m.initWalletConnect("p")).rejects.toThrow("indexedDB is closed");
    window.__HELIX_SIGN_CLIENT__ = () => w.client;
    await expect(m.initWalletConnect("p")).resolves.toBe(w.client);
  });

  it("reports the session events with their reasons", async () => {
    const w = installStandInWallet([session("t1", NOW + 9 * 86400, [`eip155:1:${ADDR}`])]);
    const m = await fresh(w);
    await m.initWalletConnect("p");
    w.emit("session_update", { topic: "t1" });
    w.emit("session_event", { topic: "t1", params: { event: { name: "chainChanged" } } });
    w.emit("session_event", { topic: "t1", params: { event: { name: "accountsChanged" } } });
    w.emit("session_extend", { topic: "t1" });
    w.sessions = [];
    w.emit("session_delete", { topic: "t1" });
    w.emit("session_expire", { topic: "t1" });
    await flush();
    expect(reports().map((r) => [r.reason, r.session ? "s" : null])).toEqual([
      ["restored", "s"],
      ["updated", "s"],
      ["updated", "s"],
      ["extended", "s"],
      ["deleted", null],
      ["expired", null],
    ]);
  });
});

describe("renewal", () => {
  it.each([
    [86400, true],
    [86401, false],
  ])("a session %i s from expiry is renewed at start: %s", async (left, renewed) => {
    const w = installStandInWallet([session("t1", NOW + left, [`eip155:1:${ADDR}`])]);
    const m = await fresh(w);
    await m.initWalletConnect("p");
    await flush();
    expect(w.extends).toEqual(renewed ? ["t1"] : []);
    if (renewed) expect(reports().at(-1)).toMatchObject({ reason: "extended" });
  });

  it("checks again every 15 minutes", async () => {
    const w = installStandInWallet([session("t1", NOW + 86400 + 600, [`eip155:1:${ADDR}`])]);
    const m = await fresh(w);
    await m.initWalletConnect("p");
    expect(w.extends).toEqual([]);
    await vi.advanceTimersByTimeAsync(900_000);
    expect(w.extends).toEqual(["t1"]);
  });

  it("a wallet that never acknowledges is reported after 120 s", async () => {
    const w = installStandInWallet([session("t1", NOW + 100, [`eip155:1:${ADDR}`])]);
    w.acknowledge = () => new Promise(() => {});
    const m = await fresh(w);
    await m.initWalletConnect("p");
    await vi.advanceTimersByTimeAsync(119_999);
    expect(core.callsOf("wallet_report_extend_failed")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.callsOf("wallet_report_extend_failed").map((c) => c.args)).toEqual([
      { error: "wallet did not acknowledge renewal" },
    ]);
  });
});

describe("pairing", () => {
  it("fails before the client has started", async () => {
    const m = await fresh(installStandInWallet());
    await expect(m.connectWallet()).rejects.toThrow("WalletConnect is not initialised");
  });

  it.each([
    ["a relay that said Project not found", "Project not found for id", "ZAVRO's WalletConnect registration was rejected. Please contact ZAVRO support."],
    ["another relay error", "socket hang up", "socket hang up"],
    ["no relay error", null, "check your network connection."],
  ])("a pairing that times out after 20 s, with %s", async (_n, relayErr, reason) => {
    const w = installStandInWallet();
    const m = await fresh(w);
    await m.initWalletConnect("p");
    if (relayErr) w.emitRelay("relayer_error", new Error(relayErr));
    const pairing = m.connectWallet();
    const seen = expect(pairing).rejects.toThrow(`Couldn't reach the WalletConnect relay: ${reason}`);
    await vi.advanceTimersByTimeAsync(20_000);
    await seen;
  });

  it("asks for the five chains as optional namespaces, and replaces the old wallet before reporting", async () => {
    const w = installStandInWallet([session("old", NOW + 9 * 86400, [`eip155:1:${OTHER}`])]);
    const m = await fresh(w);
    await m.initWalletConnect("p");
    const fresh1 = session("new", NOW + 7 * 86400, [`eip155:8453:${ADDR}`]);
    w.connect = async () => ({
      uri: "wc:abc@2?relay-protocol=irn&symKey=1",
      approval: async () => {
        w.sessions.push(fresh1);
        return fresh1;
      },
    });
    const { uri, approval } = await m.connectWallet();
    expect(uri).toBe("wc:abc@2?relay-protocol=irn&symKey=1");
    expect(w.connectParams[0]).toEqual({
      optionalNamespaces: {
        eip155: {
          chains: ["eip155:1", "eip155:42161", "eip155:8453", "eip155:137", "eip155:43114"],
          methods: [...m.WALLET_METHODS],
          events: ["accountsChanged", "chainChanged"],
        },
      },
    });
    await expect(approval).resolves.toMatchObject({ topic: "new", address: ADDR, chains: [8453] });
    expect(w.disconnects).toEqual([{ topic: "old", reason: { code: 6000, message: "Replaced by a new wallet." } }]);
    expect(reports().at(-1)).toMatchObject({ reason: "connected", session: { topic: "new" } });
  });
});

describe("requests and disconnect", () => {
  it("sends to the current session's topic on the given chain", async () => {
    const w = installStandInWallet([session("t1", NOW + 9 * 86400, [`eip155:1:${ADDR}`])]);
    w.answer = () => "0xsig";
    const m = await fresh(w);
    await m.initWalletConnect("p");
    await expect(m.walletRequest(42161, "eth_signTypedData_v4", [ADDR, "{}"])).resolves.toBe("0xsig");
    expect(w.requests).toEqual([{ topic: "t1", chainId: "eip155:42161", method: "eth_signTypedData_v4", params: [ADDR, "{}"] }]);
  });

  it.each([
    ["code 4001", { code: 4001, message: "x" }, "Request rejected in your wallet."],
    ["code 5000", { code: 5000, message: "x" }, "Request rejected in your wallet."],
    ["a denial in words", new Error("User DENIED transaction signature"), "Request rejected in your wallet."],
    ["a cancel", "Cancelled by user", "Request rejected in your wallet."],
    ["anything else", new Error("insufficient funds for gas"), "insufficient funds for gas"],
  ])("a wallet failure with %s", async (_n, err, text) => {
    const w = installStandInWallet([session("t1", NOW + 9 * 86400, [`eip155:1:${ADDR}`])]);
    w.answer = () => {
      throw err;
    };
    const m = await fresh(w);
    await m.initWalletConnect("p");
    await expect(m.walletRequest(1, "personal_sign", [])).rejects.toThrow(text);
  });

  it("without a session requests fail and disconnect still reports", async () => {
    const w = installStandInWallet();
    const m = await fresh(w);
    await expect(m.walletRequest(1, "personal_sign", [])).rejects.toThrow("No wallet connected.");
    await m.initWalletConnect("p");
    await m.disconnectWallet();
    expect(w.disconnects).toEqual([]);
    expect(reports().at(-1)).toEqual({ session: null, reason: "user_disconnect" });
  });

  it("disconnects the current topic as the user", async () => {
    const w = installStandInWallet([session("t1", NOW + 9 * 86400, [`eip155:1:${ADDR}`])]);
    const m = await fresh(w);
    await m.initWalletConnect("p");
    await m.disconnectWallet();
    expect(w.disconnects).toEqual([{ topic: "t1", reason: { code: 6000, message: "User disconnected." } }]);
    expect(reports().at(-1)).toEqual({ session: null, reason: "user_disconnect" });
  });
});
