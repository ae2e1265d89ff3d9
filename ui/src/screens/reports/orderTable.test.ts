import { describe, expect, it } from "vitest";

import type { Order } from "../../data/queries";
import { FILLED_COLUMNS, OPEN_COLUMNS, menuValues, sourceLabel, viewRows } from "./orderTable";

const order = (id: string, over: Partial<Order> & Record<string, unknown>): Order => ({
  id,
  status: "open",
  side: "buy",
  currency_pair: "btcusd",
  quantity: 1,
  price: 100,
  created_at: "",
  ...over,
});

const rows: Order[] = [
  order("a", { platform: "kraken", filled: 0.5, side: "sell" }),
  order("b", { platform: "binance", filled: undefined }),
  order("c", { platform: "coinbase", filled: 2, status: undefined as unknown as string }),
  order("d", { platform: "kraken", filled: 1, currency_pair: "ethusd" }),
];
const ids = (os: Order[]) => os.map((o) => o.id);

describe("the order table", () => {
  it("sorts Filled with the orders without a value last going down and first going up", () => {
    expect(ids(viewRows(rows, OPEN_COLUMNS, {}, { key: "filled", dir: "desc" }))).toEqual(["c", "d", "a", "b"]);
    expect(ids(viewRows(rows, OPEN_COLUMNS, {}, { key: "filled", dir: "asc" }))).toEqual(["b", "a", "d", "c"]);
  });

  it("sorts an absent status as the text open, and ignores a sort by a column not shown", () => {
    const st = [order("x", { status: "partial" }), order("y", { status: undefined as unknown as string }), order("z", { status: "new" })];
    expect(ids(viewRows(st, OPEN_COLUMNS, {}, { key: "status", dir: "asc" }))).toEqual(["z", "y", "x"]);
    expect(ids(viewRows(rows, FILLED_COLUMNS, {}, { key: "filled", dir: "asc" }))).toEqual(["a", "b", "c", "d"]);
  });

  it("applies every filter together and leaves the list it was given alone", () => {
    const copy = rows.slice();
    expect(ids(viewRows(rows, OPEN_COLUMNS, { platform: "kraken", currency_pair: "ethusd" }, null))).toEqual(["d"]);
    expect(ids(viewRows(rows, OPEN_COLUMNS, { side: "sell" }, { key: "price", dir: "desc" }))).toEqual(["a"]);
    expect(rows).toEqual(copy);
  });

  it("names venues by the reports table, else by id, and builds sorted menus of distinct values", () => {
    expect([sourceLabel("sfox_prod"), sourceLabel("binance"), sourceLabel(undefined)]).toEqual(["SFox (Production)", "binance", "—"]);
    expect(menuValues(rows, "platform").map((v) => v.label)).toEqual(["binance", "Coinbase", "Kraken"]);
    expect(menuValues(rows, "side").map((v) => [v.value, v.label])).toEqual([
      ["buy", "BUY"],
      ["sell", "SELL"],
    ]);
  });
});
