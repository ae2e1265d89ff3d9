// The swap dialog against a fake core: what it quotes after a chain change,
// how it shows an unmeasured price impact, and that it tells the shell when
// a swap runs.

import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import type { WalletConfig } from "../commandMap";
import { installFakeCore, type FakeCore } from "../testing/fakeCore";
import { SwapDialog } from "./SwapDialog";

const USDC_BASE = "0x833589fcd6edb6e08f4c7c32d4f71b54bda02913";
const USDC_ARB = "0xaf88d065e77c8cc2239327c5edb3a432268e5831";
const config = {
  project_id: "p",
  chains: [
    { id: 8453, key: "base", name: "Base", native_symbol: "ETH", tokens: [] },
    { id: 42161, key: "arbitrum", name: "Arbitrum", native_symbol: "ETH", tokens: [] },
  ],
} as unknown as WalletConfig;
const wallet = { session: { address: "0x" + "1".repeat(40), chains: [8453, 42161] }, health: "connected" } as never;
const quoteOf = (a: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({
  quote_id: "q1",
  chain_id: a.chainId,
  venue: "uniswap",
  venue_name: "Uniswap",
  symbol_in: "ETH",
  symbol_out: "USDC",
  amount_in: a.amount,
  amount_out: "3000",
  min_received: "2985",
  fee_bips: 0,
  fee_amount: "0",
  rate: 3000,
  price_impact: 0.015,
  route: "ETH → USDC",
  usd_value: 3000,
  gas_usd: 0.02,
  alternatives: [],
  note: null,
  warning: null,
  blocked: null,
  limit_min: null,
  ...extra,
});

// The dialog quotes 450 ms after its inputs settle; a loaded machine may take
// a while beyond that, and these waits are for the outcome, not its speed.
configure({ asyncUtilTimeout: 8000 });
vi.setConfig({ testTimeout: 30_000 });

let core: FakeCore;
let arbAssets: (v: unknown) => void;
beforeEach(() => {
  core = installFakeCore();
  core.handle("swap_venues", () => ["uniswap"]);
  core.handle("swap_assets", ({ chainId }) =>
    chainId === 8453
      ? [
          { symbol: "ETH", address: "", decimals: 18 },
          { symbol: "USDC", address: USDC_BASE, decimals: 6 },
        ]
      : new Promise((r) => (arbAssets = r)),
  );
  core.handle("swap_quote", (a) => quoteOf(a));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function show(props: Partial<Parameters<typeof SwapDialog>[0]> = {}) {
  const client = new QueryClient();
  return render(
    <QueryClientProvider client={client}>
      <SwapDialog walletStatus={wallet} config={config} dryRun prefill={{ open: { chain_id: 8453, token_in: "", token_out: USDC_BASE, amount: "1" } }} onClose={() => {}} {...props} />
    </QueryClientProvider>,
  );
}

it("quotes nothing on a new chain until that chain's tokens have arrived", async () => {
  show();
  await waitFor(() => expect(core.callsOf("swap_quote")).toHaveLength(1));
  expect(core.callsOf("swap_quote")[0].args).toMatchObject({ chainId: 8453, tokenIn: null, tokenOut: USDC_BASE });
  fireEvent.change(screen.getByRole("combobox", { name: "Network" }), { target: { value: "42161" } });
  // The Base USDC address means nothing on Arbitrum.
  await act(() => new Promise((r) => setTimeout(r, 700)));
  expect(core.callsOf("swap_quote").filter((c) => c.args.chainId === 42161)).toEqual([]);
  expect(screen.queryByText("Minimum received")).toBeNull();
  act(() =>
    arbAssets([
      { symbol: "ETH", address: "", decimals: 18 },
      { symbol: "USDC", address: USDC_ARB, decimals: 6 },
    ]),
  );
  await waitFor(() => expect(core.callsOf("swap_quote").filter((c) => c.args.chainId === 42161)).toHaveLength(1));
  expect(core.callsOf("swap_quote").at(-1)!.args).toMatchObject({ chainId: 42161, tokenIn: null, tokenOut: USDC_ARB });
});

it.each([
  [0.015, "1.50%"],
  [null, "—"],
])("shows a price impact of %s as %s", async (impact, text) => {
  core.handle("swap_quote", (a) => quoteOf(a, { price_impact: impact, warning: impact === null ? "Price impact could not be measured." : null }));
  show();
  const row = await screen.findByText("Price impact");
  expect(row.nextElementSibling?.textContent).toBe(text);
});

it("tells the shell while a swap runs, and offers a swap that waited when it ends", async () => {
  let step: (v: unknown) => void = () => {};
  core.handle("swap_next_step", () => new Promise((r) => (step = r)));
  const running: boolean[] = [];
  const { rerender } = show({ onRunning: (r: boolean) => running.push(r) });
  await screen.findByText("Price impact");
  fireEvent.click(screen.getByRole("button", { name: "Simulate swap" }));
  await waitFor(() => expect(running).toEqual([true]));
  act(() => step({ kind: "dry_run", note: "Dry run: 1 ETH → 3000 USDC" }));
  await screen.findByText("Dry run: 1 ETH → 3000 USDC");
  // The shell hears from an effect, which may run just after the text shows.
  await waitFor(() => expect(running).toEqual([true, false]));
  rerender(
    <QueryClientProvider client={new QueryClient()}>
      <SwapDialog walletStatus={wallet} config={config} dryRun prefill={{ open: { chain_id: 8453, token_in: "", token_out: USDC_BASE, amount: "1" } }} onClose={() => {}} waiting />
    </QueryClientProvider>,
  );
  expect(screen.getByText(/Another swap is waiting/)).toBeTruthy();
});
