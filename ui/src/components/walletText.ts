// The wallet's small shared readings: how an address is shortened, the
// chains a swap or a wallet rebalance starts on (first approved one wins),
// and the slippage a new swap starts with.

export function shortAddress(address: string): string {
  return `${address.slice(0, 6)}…${address.slice(-4)}`;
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
