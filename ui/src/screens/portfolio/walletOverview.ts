// The wallet tab's total: what the networks that could be read hold. A
// network whose balances could not be read is left out rather than counted
// as $0, and the total then says it is partial.

import { listText } from "../../components/feedWait";
import type { ChainHoldings } from "../../wire";
import { dollars } from "./model";

export function walletTotal(chains: readonly ChainHoldings[]): { usd: number; partial: boolean; text: string } {
  const read = chains.filter((c) => !c.error);
  const unread = chains.filter((c) => !!c.error).map((c) => c.chain);
  const usd = read.reduce((sum, c) => sum + (Number(c.total_usd) || 0), 0);
  if (read.length === 0 && unread.length > 0) return { usd, partial: true, text: "no network can be read right now" };
  const text = `${dollars(usd)} across ${read.length} network${read.length === 1 ? "" : "s"}`;
  if (unread.length === 0) return { usd, partial: false, text };
  return { usd, partial: true, text: `${text} (partial: ${listText(unread)} can't be read)` };
}
