import { describe, expect, it } from "vitest";

import type { ChainHoldings } from "../../wire";
import { walletTotal } from "./walletOverview";

const chain = (name: string, total: number, error: string | null = null) =>
  ({ chain_id: name.length, chain: name, total_usd: total, holdings: [], error }) as ChainHoldings;

// A network that could not be read is not worth $0: it is left out of the
// total, and the total says it is partial.
describe("the wallet's total", () => {
  it.each([
    ["every network read", [chain("Base", 1500), chain("Ethereum", 0)], "$1,500 across 2 networks"],
    ["one network", [chain("Base", 1500)], "$1,500 across 1 network"],
    ["one network unread", [chain("Base", 1500), chain("Polygon", 0, "rpc timeout"), chain("Ethereum", 0)], "$1,500 across 2 networks (partial: Polygon can't be read)"],
    ["two networks unread", [chain("Base", 1500), chain("Polygon", 0, "rpc timeout"), chain("Ethereum", 99, "down")], "$1,500 across 1 network (partial: Polygon and Ethereum can't be read)"],
    ["the only network unread", [chain("Polygon", 0, "rpc timeout")], "no network can be read right now"],
    ["no network unread among none", [], "$0 across 0 networks"],
  ])("with %s", (_, chains, text) => expect(walletTotal(chains).text).toBe(text));

  it("counts only what was read", () => {
    expect(walletTotal([chain("Base", 1500), chain("Ethereum", 99, "down")])).toMatchObject({ usd: 1500, partial: true });
    expect(walletTotal([chain("Base", 1500)])).toMatchObject({ usd: 1500, partial: false });
  });
});
