import { describe, expect, it } from "vitest";

import { baseOfPair, bookTop, closestWithin, crossedSpreadWalk, flashSides, mergeBooks, replayable } from "./books";

const book = (asks: [number | string, number | string][], bids: [number | string, number | string][]) => ({
  asks: asks.map(([price, quantity]) => ({ price, quantity })),
  bids: bids.map(([price, quantity]) => ({ price, quantity })),
});

describe("the crossed-spread walk", () => {
  it("walks both ladders until the bid no longer exceeds the ask", () => {
    const books = { A: book([[100, 1], [101, 2]], [[99, 1]]), B: book([[103, 1]], [[102, 1.5], [100.5, 5]]) };
    const [o, ...rest] = crossedSpreadWalk(books, ["A", "B"]);
    expect(rest).toEqual([]);
    expect(o).toMatchObject({ buy: "A", sell: "B", qty: 1.5, cost: 150.5, profit: 2.5, buyLimit: 101, sellLimit: 102 });
    expect(o.avgBuy).toBeCloseTo(150.5 / 1.5);
    expect(o.avgSell).toBeCloseTo(102);
    expect(o.bps).toBeCloseTo(166.1, 1);
  });

  it.each([
    ["a bid equal to the ask", { A: book([[100, 1]], []), B: book([], [[100, 1]]) }, ["A", "B"]],
    ["one venue crossed in its own book", { A: book([[100, 1]], [[105, 1]]) }, ["A"]],
    ["a bad quantity", { A: book([[100, "abc"]], []), B: book([], [[105, 1]]) }, ["A", "B"]],
    ["a venue without a book", { B: book([], [[105, 1]]) }, ["A", "B"]],
  ])("finds nothing with %s", (_, books, venues) => {
    expect(crossedSpreadWalk(books, venues)).toEqual([]);
  });

  it("sorts opportunities by profit, largest first", () => {
    const books = {
      A: book([[100, 1]], []),
      B: book([], [[101, 1]]),
      C: book([], [[110, 1]]),
    };
    expect(crossedSpreadWalk(books, ["A", "B", "C"]).map((o) => `${o.buy}>${o.sell}:${o.profit}`)).toEqual([
      "A>C:10",
      "A>B:1",
    ]);
  });
});

describe("book reading", () => {
  it("merges venues stably and counts unreadable quantities as 0", () => {
    const m = mergeBooks({ A: book([[101, 1], [100, "abc"]], [[99, 1]]), B: book([[100, 2]], [[99, 3]]) }, ["A", "B"]);
    expect(m.asks.map((l) => [l.venue, l.price, l.qty])).toEqual([["A", 100, 0], ["B", 100, 2], ["A", 101, 1]]);
    expect(m.bids.map((l) => l.venue)).toEqual(["A", "B"]);
  });

  it("takes the venue's own best prices and spread before its levels", () => {
    expect(bookTop({ ...book([[10, 1]], [[9, 1]]), best_bid: 9.5 })).toEqual({ bestBid: 9.5, bestAsk: 10, spread: 0.5 });
    expect(bookTop(book([], [[9, 1]]))).toEqual({ bestBid: 9, bestAsk: undefined, spread: undefined });
  });

  it.each([
    ["BTC-USDT-SWAP", "BTC"],
    ["btcusd", "BTC"],
    ["ETHUSDC", "ETH"],
  ])("cuts %s to the base %s", (pair, base) => expect(baseOfPair(pair)).toBe(base));
});

describe("alert flashes", () => {
  const top = { bestBid: 100, bestAsk: 101 };
  it.each([
    [100.4, "btcusd", false, { bid: true, ask: false }],
    [100.6, "btcusd", false, { bid: false, ask: true }],
    [99.4, "btcusd", false, { bid: false, ask: false }],
    [100.4, "btcusd", true, { bid: false, ask: false }],
    [100.4, "BTC-USDT-SWAP", true, { bid: true, ask: false }],
  ])("a highlight at %s on %s (perp %s)", (price, pair, is_perp, sides) => {
    expect(flashSides([{ platform: "okx", side: "bid", price, is_perp }], "okx", pair, top)).toEqual(sides);
  });

  it("replays the last alert for 30 s, once", () => {
    expect(replayable(1000, 21_000, undefined)).toBe(true);
    expect(replayable(1000, 41_000, undefined)).toBe(false);
    expect(replayable(1000, 2000, 1000)).toBe(false);
  });

  it("picks the closest shown level within the band", () => {
    const rows = [{ price: 100, qty: 1 }, { price: 100.3, qty: 1 }, { price: 0, qty: 1 }];
    expect(closestWithin(rows, 100.25)).toBe(1);
    expect(closestWithin(rows, 120)).toBe(-1);
  });
});
