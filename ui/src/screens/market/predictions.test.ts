import { describe, expect, it } from "vitest";

import { buyRefusal, centsText, closingText, marketFilter, sidePrice } from "./predictions";

describe("the predictions view", () => {
  it.each([
    ["kalshi", "__nbagame", "", { status: "open", limit: 100, series_ticker: "KXNBAGAME" }],
    ["kalshi", "Climate and Weather", " rain ", { status: "open", limit: 100, category: "Climate and Weather", search: "rain" }],
    ["polymarket_us", "Politics", "", { status: "open", limit: 100 }],
    ["kalshi", null, "  ", { status: "open", limit: 100 }],
  ] as const)("filters %s by %s %j", (source, cat, search, out) => expect(marketFilter(source, cat, search)).toEqual(out));

  it("prices a side by its ask, else its price", () => {
    expect(sidePrice({ id: "m", yes_ask: 0.42, yes_price: 0.4 }, "yes")).toBe(0.42);
    expect(sidePrice({ id: "m", no_price: 0.6 }, "no")).toBe(0.6);
    expect(sidePrice({ id: "m" }, "no")).toBeUndefined();
    expect([centsText(0.42), centsText(undefined)]).toEqual(["42¢", "—"]);
  });

  it.each([
    [30 * 3600e3, "1d"],
    [5 * 3600e3, "5h"],
    [-1, "closed"],
  ])("reads a close %s ms away as %s", (dt, text) => expect(closingText(1e12 + dt, 1e12)).toBe(text));

  it("shows the date for a close more than 7 days away", () => {
    expect(closingText(1e12 + 10 * 86_400e3, 1e12)).toBe(new Date(1e12 + 10 * 86_400e3).toLocaleDateString());
  });

  it.each([
    ["polymarket_us", false, 0.5, "yes", "Polymarket US not connected. Add your API key in Settings → Exchanges."],
    ["kalshi", false, 0.5, "yes", "Kalshi not connected. Add it in Settings → Exchanges."],
    ["kalshi", true, undefined, "no", "No price available for this side — Kalshi has no live quote."],
    ["kalshi", true, 0.995, "yes", "YES side has no usable quote (100¢). Kalshi limits must be 1–99¢."],
    ["kalshi", true, 0.42, "no", null],
  ] as const)("checks a %s buy (connected %s, price %s)", (src, conn, price, side, out) =>
    expect(buyRefusal(src, conn, price, side)).toBe(out),
  );
});
