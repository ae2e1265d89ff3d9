import { describe, expect, it } from "vitest";

import { PLAIN_TEXTS, REFUSED_TEXTS } from "../testing/typedTexts";
import { bookPriceText, estimateText, orderParams, plainNumber, refQtyText, ticketSettings, ticketSums, type TicketForm } from "./ticket";

const form = (x: Partial<TicketForm>): TicketForm => ({ orderType: "limit", limitText: "", unit: "usd", qtyText: "", ...x });

describe("the order ticket's sums", () => {
  it.each([
    ["a limit buy in base units", form({ limitText: "60000", unit: "base", qtyText: "0.01" }), undefined, 0, { baseQty: 0.01, usdValue: 600, reviewable: true, overCap: false }],
    ["over a 500 dollar cap", form({ limitText: "60000", unit: "base", qtyText: "0.01" }), undefined, 500, { overCap: true, reviewable: false }],
    ["a market order in dollars without a price", form({ orderType: "market", qtyText: "100" }), undefined, 0, { baseQty: 0, reviewable: false }],
    ["a market order in dollars at the top of book", form({ orderType: "market", qtyText: "100" }), 50, 0, { baseQty: 2, usdValue: 100, reviewable: true }],
    ["a limit order without a price", form({ unit: "base", qtyText: "1" }), 50, 0, { price: 0, reviewable: false }],
    ["an unreadable amount", form({ limitText: "10", qtyText: "abc" }), undefined, 0, { baseQty: 0, reviewable: false }],
  ])("%s", (_, f, ref, max, expected) => expect(ticketSums(f, ref, max, true)).toMatchObject(expected));

  it("cannot review a pair the venue does not list", () => {
    expect(ticketSums(form({ limitText: "1", unit: "base", qtyText: "1" }), undefined, 0, false).reviewable).toBe(false);
  });

  it.each([
    [0.123456789, "0.12345679"],
    [2, "2"],
    [0, ""],
    [undefined, ""],
  ])("shows the reference quantity %s as %j", (q, t) => expect(refQtyText(q)).toBe(t));

  it.each([
    [undefined, { dryRun: true, maxOrder: 0 }],
    [{ dry_run: false, max_order_usd: 500 }, { dryRun: false, maxOrder: 500 }],
    [{ dry_run: "no", max_order_usd: "x" }, { dryRun: true, maxOrder: 0 }],
  ])("reads settings %j", (s, out) => expect(ticketSettings(s)).toEqual(out));
});

// The review shows the order as it is sent: the same numbers, written out in
// full, so a price below a cent keeps its digits.
describe("the order the ticket sends", () => {
  it.each([
    ["a limit buy in dollars below a cent", form({ limitText: "0.00001234", unit: "usd", qtyText: "10" }), undefined, { side: "buy", currency_pair: "PEPE-USD", order_type: "limit", price: 0.00001234, quantity: 810372.771475 }],
    ["a limit sell in base units", form({ limitText: "60000", unit: "base", qtyText: "0.01" }), undefined, { side: "buy", currency_pair: "PEPE-USD", order_type: "limit", price: 60000, quantity: 0.01 }],
    ["a market order in dollars at the top of book", form({ orderType: "market", limitText: "5", qtyText: "100" }), 50, { side: "buy", currency_pair: "PEPE-USD", order_type: "market", quantity: 2 }],
    ["a market order in dollars without the division's noise", form({ orderType: "market", qtyText: "640.3" }), 64030, { side: "buy", currency_pair: "PEPE-USD", order_type: "market", quantity: 0.01 }],
  ])("%s", (_, f, ref, params) => {
    const sent = orderParams(f, ticketSums(f, ref, 0, true), "buy", "PEPE-USD");
    expect(sent).toEqual(params);
    expect("price" in sent).toBe(f.orderType === "limit");
  });

  it.each([
    [0.00001234, "0.00001234"],
    [1.234e-7, "0.0000001234"],
    [810372.7714748784, "810372.7714748784"],
    [60000, "60000"],
    [0.1 + 0.2, "0.30000000000000004"],
    [1e21, "1000000000000000000000"],
    [2.5e22, "25000000000000000000000"],
  ])("writes %s out as %s", (n, text) => {
    expect(plainNumber(n)).toBe(text);
    // The text is the number sent, not a rounding of it.
    expect(Number(plainNumber(n))).toBe(n);
  });
});

it.each([
  [64000.5, "64000.50"],
  [1, "1.00"],
  [0.5, "0.5"],
  [0.000012345678, "0.00001235"],
  [0, "0"],
  [undefined, "—"],
  [NaN, "—"],
])("shows a bid or ask of %s as %s", (n, text) => expect(bookPriceText(n)).toBe(text));

// The quantity and the limit are read by the one reader of typed numbers: a
// text it refuses is said under its field and keeps the order from review.
describe("the ticket's typed numbers", () => {
  it.each(REFUSED_TEXTS)("refuses the quantity %j with a sentence", (t) => {
    const sums = ticketSums(form({ limitText: "60000", unit: "base", qtyText: t }), undefined, 0, true);
    expect(sums).toMatchObject({ baseQty: 0, usdValue: 0, reviewable: false });
    expect(sums.qtyError).toBe(`“${t.trim()}” is not an amount: type digits, with a point for decimals (like 1.5).`);
  });
  it.each(REFUSED_TEXTS)("refuses the limit price %j with a sentence", (t) => {
    const sums = ticketSums(form({ limitText: t, unit: "base", qtyText: "0.01" }), undefined, 0, true);
    expect(sums).toMatchObject({ price: 0, reviewable: false });
    expect(sums.limitError).toBe(`“${t.trim()}” is not a price: type digits, with a point for decimals (like 2500.5).`);
  });
  it.each(PLAIN_TEXTS)("takes the quantity %j as %s", (t, n) => {
    const sums = ticketSums(form({ limitText: "10", unit: "base", qtyText: t }), undefined, 0, true);
    expect(sums).toMatchObject({ baseQty: n, usdValue: n * 10, reviewable: true, qtyError: "" });
  });
  it("says nothing under a field not typed in yet, and sends 1e3 as nothing", () => {
    expect(ticketSums(form({}), undefined, 0, true)).toMatchObject({ qtyError: "", limitError: "" });
    expect(ticketSums(form({ limitText: "60000", unit: "base", qtyText: "1e3" }), undefined, 0, true).baseQty).toBe(0);
  });

  it.each([
    ["a limit in base units", form({ limitText: "60000", unit: "base", qtyText: "0.01" }), undefined, "≈ $600.00"],
    ["a market order valued at the book", form({ orderType: "market", unit: "base", qtyText: "0.01" }), 60000, "≈ $600.00 · valued at top of book"],
    ["a market order with no book", form({ orderType: "market", unit: "base", qtyText: "0.01" }), undefined, "≈ — · no price from the book yet to value it"],
    ["a market order in dollars with no book", form({ orderType: "market", unit: "usd", qtyText: "100" }), undefined, "≈ — BTC · no price from the book yet to value it"],
    ["a refused quantity", form({ limitText: "60000", unit: "base", qtyText: "-1" }), undefined, "≈ $0.00"],
  ])("the estimate of %s", (_, f, ref, text) => expect(estimateText(f, ticketSums(f, ref, 0, true), "BTC")).toBe(text));
});
