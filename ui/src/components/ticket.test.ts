import { describe, expect, it } from "vitest";

import { bookPriceText, orderParams, plainNumber, refQtyText, ticketSettings, ticketSums, type TicketForm } from "./ticket";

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
