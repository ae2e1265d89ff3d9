// The wallet's small shared readings: how an address is shortened, what the
// wallet session's health reads, the swap venues by name, a venue's net value
// after gas, the chains a swap or a wallet rebalance starts on (first
// approved one wins), and the slippage a new swap starts with.

export function shortAddress(address: string): string {
  return `${address.slice(0, 6)}…${address.slice(-4)}`;
}

// The wallet session's health, as the sidebar and the wallet panel word it.
export function healthLabel(health: string | undefined): string {
  switch (health) {
    case "connected":
      return "Connected";
    case "expiring":
      return "Renewing soon";
    case "degraded":
      return "Relay unreachable";
    default:
      return "Not connected";
  }
}

// The venues a wallet swap goes through, by the name they show.
export const VENUE_LABELS: Record<string, string> = {
  uniswap: "Uniswap",
  aero: "Aero",
  pharaoh: "Pharaoh",
  pancakeswap: "PancakeSwap",
  sushiswap: "SushiSwap",
  definitive: "Definitive",
};
// Own names only: a stored preference such as "toString" is no venue.
export const isKnownVenue = (v: unknown): v is string => typeof v === "string" && Object.hasOwn(VENUE_LABELS, v);

const upTo2 = new Intl.NumberFormat("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

// A venue's net value after gas: cents and no more, grouped, the sign before
// the dollar, and no negative zero.
export function netText(usd: number): string {
  const r = Math.round(usd * 100) / 100;
  const body = `$${upTo2.format(Math.abs(r))}`;
  return `net ≈ ${r < 0 ? "-" : ""}${body}`;
}

export const DEFAULT_CHAIN_ORDER: readonly number[] = [8453, 42161, 137, 43114, 1];

// Percent, as the slippage input holds it.
export const DEFAULT_SLIPPAGE = "0.5";

// The chains of the wallet configuration the connected session approved
// (`approved`, the session's chain ids), in the configuration's order; none
// without a session.
export function approvedChains<C extends { id: number }>(
  chains: readonly C[] | null | undefined,
  approved: readonly number[] | null | undefined,
): C[] {
  return (chains ?? []).filter((c) => approved?.includes(c.id));
}
