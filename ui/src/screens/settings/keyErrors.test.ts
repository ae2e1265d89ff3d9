import { describe, expect, it } from "vitest";

import { venueById, type Venue } from "../../venues/catalogue";
import {
  aiKeyProblem,
  failedVerificationLine,
  keyCheckOutcome,
  keyFieldProblem,
  maxOrderEntry,
  rejectedKeysMessage,
  testShown,
  venueReason,
} from "./keyErrors";

const venue = (id: string): Venue => venueById(id)!;

describe("what a failed key check means", () => {
  it.each([
    // venue, the core's message, kind, field named (or null)
    ["binance", "error sending request to https://api.binance.com/api/v3/account: could not resolve host api.binance.com", "unreachable", null],
    ["okx", "request to https://www.okx.com/api/v5/account/balance timed out after 15000 ms", "unreachable", null],
    ["kraken", "error reading response from https://api.kraken.com/0/private/Balance: connection reset by peer", "unreachable", null],
    ["bitget", "The exchange didn't answer in time. Try again.", "unreachable", null],
    ["kalshi", 'Kalshi PEM parse error: invalid private key PEM: no "-----BEGIN ...-----" line found', "format", "Private Key (PEM)"],
    ["kalshi", "Kalshi PEM parse error: encrypted private key PEM is not supported; export it without a pass phrase", "format", "Private Key (PEM)"],
    ["coinbase", "adapter build failed: ES256 needs a P-256 EC key, not RSA", "format", "Private Key (EC PEM or Ed25519 secret)"],
    ["kraken", "Kraken secret is not valid base64: the private key must be the standard base64 text Kraken shows", "format", "Private Key"],
    ["polymarket_us", "Polymarket US secret must be base64 or hex", "format", "Secret Key (Ed25519)"],
    ["kraken", "EAPI:Invalid key", "rejected", null],
    ["binance", 'Binance HTTP 401: {"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."}', "rejected", null],
  ])("%s: %s", (id, message, kind, field) => {
    const out = keyCheckOutcome(venue(id), message);
    expect(out.kind).toBe(kind);
    expect(out.detail).toBe(message);
    if (field) expect(out.sentence).toContain(field);
    // A venue that could not be reached or a key that never left the page is
    // never said to have been refused.
    if (kind !== "rejected") expect(out.sentence).not.toMatch(/didn't accept/);
    // The detail goes behind a disclosure, not into the sentence.
    if (kind !== "rejected") expect(out.sentence).not.toContain("https://");
    expect(out.sentence).toMatch(/[.!?]$/);
  });

  it("says a venue refused the keys in a sentence with its own reason, and keeps what was typed", () => {
    const raw = 'Binance HTTP 401 Unauthorized: {"code": -2015, "msg": "Invalid API-key, IP, or permissions for action."}';
    const out = keyCheckOutcome(venue("binance"), raw);
    expect(out.kind).toBe("rejected");
    expect(out.sentence).toBe(
      "Binance didn't accept these keys: Invalid API-key, IP, or permissions for action. The keys weren't saved; Binance stays on public data. " +
        "This usually means the key's IP allow-list leaves out this computer, or the key lacks a permission it needs (reading balances, trading). " +
        "What you typed is still in the form.",
    );
    expect(out.sentence).not.toMatch(/[{}]|HTTP 401|-2015/);
    expect(out.detail).toBe(raw);
    expect(out.keepInputs).toBe(true);
  });

  it("says the keys could not be checked, and keeps the form for another try", () => {
    const out = keyCheckOutcome(venue("binance"), "error sending request to https://api.binance.com: could not resolve host");
    expect(out.sentence).toBe(
      "Binance couldn't be reached, so these keys weren't checked or saved. What you typed is still in the form: check the connection and try again.",
    );
    expect(out.keepInputs).toBe(true);
  });
});

describe("the venue's own reason for refusing a key", () => {
  it.each([
    ['Binance HTTP 401 Unauthorized: {"code": -2015, "msg": "Invalid API-key, IP, or permissions for action."}', "Invalid API-key, IP, or permissions for action."],
    ['OKX HTTP 401 Unauthorized: {"msg":"Invalid OK-ACCESS-KEY","code":"50111"}', "Invalid OK-ACCESS-KEY"],
    ['Coinbase HTTP 401 Unauthorized: {"error":"unauthorized","message":"invalid signature"}', "invalid signature"],
    ['Bitget HTTP 400 Bad Request: {"error": {"message": "apikey does not exist"}}', "apikey does not exist"],
    ["Kalshi HTTP 401 Unauthorized: ", "401 Unauthorized"],
    ["Bitstamp HTTP 403 Forbidden: Forbidden", "Forbidden"],
    ['Gemini HTTP 400 Bad Request: {"result": "error"}', "400 Bad Request"],
    ["EAPI:Invalid key", "EAPI:Invalid key"],
    ["Invalid API-key", "Invalid API-key"],
  ])("%s", (raw, reason) => {
    expect(venueReason(raw)).toBe(reason);
  });

  it("frames the reason as the venue refusing, naming public data where it stays on", () => {
    expect(rejectedKeysMessage(venue("kalshi"), "401 Unauthorized!")).toBe(
      "Kalshi didn't accept these keys: 401 Unauthorized! The keys weren't saved. " +
        "This usually means the key's IP allow-list leaves out this computer, or the key lacks a permission it needs (reading balances, trading). " +
        "What you typed is still in the form.",
    );
    expect(failedVerificationLine(venue("binance"), 'Binance HTTP 401 Unauthorized: {"code":-2015,"msg":"Invalid API-key"}')).toBe(
      "Binance didn't accept the saved key: Invalid API-key. Prices still come from its public feed.",
    );
    expect(failedVerificationLine(venue("kalshi"), "expired")).toBe("Kalshi didn't accept the saved key: expired.");
  });
});

describe("keys typed with spaces inside", () => {
  it.each([
    ["binance", { binance_api_key: "  abc  ", binance_secret_key: "def" }, null],
    ["binance", { binance_api_key: "ab c", binance_secret_key: "def" }, "API Key"],
    ["binance", { binance_api_key: "abc", binance_secret_key: "de\tf" }, "Secret Key"],
    // A PEM block has line breaks by nature.
    ["kalshi", { kalshi_api_key_id: "id", kalshi_private_key_pem: "-----BEGIN PRIVATE KEY-----\nAAA\n-----END PRIVATE KEY-----" }, null],
  ])("%s %j", (id, inputs, field) => {
    const problem = keyFieldProblem(venue(id), inputs);
    if (field === null) expect(problem).toBeNull();
    else expect(problem).toBe(`The ${field} has a space inside it. Keys never contain spaces: check what was pasted.`);
  });

  it.each([
    ["sk-ant-abc", null],
    ["  sk-ant-abc  ", null],
    ["sk-ant- abc", "The key has a space inside it. Keys never contain spaces: check what was pasted."],
  ])("AI key %j", (text, problem) => {
    expect(aiKeyProblem(text)).toBe(problem);
  });
});

describe("the max order size", () => {
  const notANumber = (text: string) => ({
    error: `"${text}" is not a number. Enter the largest order in dollars, or 0 to turn the cap off.`,
  });
  it.each([
    ["250", { value: 250 }],
    [" 99.5 ", { value: 99.5 }],
    ["1e3", notANumber("1e3")],
    ["0x10", notANumber("0x10")],
    ["Infinity", notANumber("Infinity")],
    ["１", notANumber("１")],
    ["0", { value: 0 }],
    // Only a typed 0 turns the cap off: a typo never does.
    ["abc", notANumber("abc")],
    ["$500", notANumber("$500")],
    ["5OO", notANumber("5OO")],
    ["1,000", notANumber("1,000")],
    ["", { error: "Enter the largest order in dollars, or 0 to turn the cap off." }],
    ["-5", { error: "The max order size can't be negative. Enter 0 to turn the cap off." }],
    ["-0.01", { error: "The max order size can't be negative. Enter 0 to turn the cap off." }],
  ])("%j", (text, entry) => {
    expect(maxOrderEntry(text)).toEqual(entry);
  });
});

describe("what Test shows", () => {
  const refusal = 'Binance HTTP 401 Unauthorized: {"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."}';
  it.each([
    ["a report of passed checks", { ok: true, msg: "✓ balances: 2 entries\n✓ ticker BTCUSDT: last=1" }, { ok: true, sentence: "✓ balances: 2 entries\n✓ ticker BTCUSDT: last=1" }],
    [
      "a report with a refused check",
      { ok: true, msg: `✗ balances: ${refusal}\n✓ ticker BTCUSDT: last=1` },
      {
        ok: false,
        sentence: "Binance didn't accept the saved key: Invalid API-key, IP, or permissions for action. Prices still come from its public feed.",
        detail: `✗ balances: ${refusal}\n✓ ticker BTCUSDT: last=1`,
      },
    ],
    [
      "a failed call",
      { ok: false, msg: refusal },
      { ok: false, sentence: "Binance didn't accept the saved key: Invalid API-key, IP, or permissions for action. Prices still come from its public feed.", detail: refusal },
    ],
    [
      "a venue that can't be reached",
      { ok: true, msg: "✗ balances: error sending request to https://api.binance.com/api/v3/account: could not resolve host api.binance.com" },
      {
        ok: false,
        sentence: "Binance couldn't be reached, so the saved keys weren't checked. Use Test to try again.",
        detail: "✗ balances: error sending request to https://api.binance.com/api/v3/account: could not resolve host api.binance.com",
      },
    ],
  ])("%s", (_, result, shown) => expect(testShown(venue("binance"), result)).toEqual(shown));
});
