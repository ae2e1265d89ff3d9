// One chain of the connected wallet: its tokens by value in a ring, each
// with a Swap button that opens the swap dialog to sell it for USDC.

import { num, tokenAmount } from "../../components/format";
import type { WalletConfig } from "../../commandMap";
import { AllocationRing } from "./AllocationRing";
import { assetColour, money0 } from "./model";
import type { ChainHoldings } from "../../wire";
import "../../styles/forms.css";

interface ChainEntry {
  id: number;
  name?: string;
  native_symbol?: string;
  tokens?: { symbol: string; address: string }[];
}

export interface SwapOpen {
  chain_id: number;
  token_in: string;
  token_out: string;
  amount: string;
  slippage_bps: number;
}

function chainEntry(config: WalletConfig | null, id: number): ChainEntry | undefined {
  return (config?.chains as ChainEntry[] | undefined)?.find((c) => c && Number(c.id) === Number(id));
}

// The address a holding is swapped from: the native symbol is the empty
// address; a token not in the chain's list has none.
export function tokenAddress(entry: ChainEntry | undefined, token: string): string | undefined {
  if (!entry) return undefined;
  if (entry.native_symbol && entry.native_symbol.toUpperCase() === token.toUpperCase()) return "";
  return entry.tokens?.find((t) => t.symbol.toUpperCase() === token.toUpperCase())?.address;
}

export function swapOpen(entry: ChainEntry | undefined, chainId: number, token: string): SwapOpen | undefined {
  const tokenIn = tokenAddress(entry, token);
  if (tokenIn === undefined) return undefined;
  const usdc = token.toUpperCase() === "USDC" ? "" : (tokenAddress(entry, "USDC") ?? "");
  return { chain_id: chainId, token_in: tokenIn, token_out: usdc, amount: "", slippage_bps: 50 };
}

export function WalletChainCard({
  chain,
  config,
  onSwap,
}: {
  chain: ChainHoldings;
  config: WalletConfig | null;
  onSwap?: (open: SwapOpen) => void;
}) {
  const entry = chainEntry(config, chain.chain_id);
  const shown = (chain.holdings ?? []).filter((h) => h.price_usd === null || h.price_usd === undefined || num(h.value_usd) > 0.01);
  const total = num(chain.total_usd);
  return (
    <div className="exchange-portfolio-card" data-chain={chain.chain_id}>
      <div className="exchange-portfolio-card-header">
        <div className="exchange-portfolio-card-title">{chain.chain}</div>
      </div>
      <div className="portfolio-top">
        <div className="donut-wrap">
          <AllocationRing segments={shown.map((h) => ({ symbol: h.symbol, value: num(h.value_usd) }))} />
        </div>
        <div className="portfolio-total">
          <div className="portfolio-total-label">Total Value</div>
          <div className="portfolio-total-value">{money0(total)}</div>
        </div>
      </div>
      <div className="portfolio-list">
        {shown.map((h) => {
          const priced = h.price_usd !== null && h.price_usd !== undefined;
          const open = swapOpen(entry, chain.chain_id, h.token);
          return (
            <div
              key={`${h.symbol}-${h.token}`}
              className={onSwap ? "portfolio-item with-action" : "portfolio-item"}
              title={`${tokenAmount(num(h.amount))} ${h.token}`}
            >
              <span className="dot" style={{ background: assetColour(h.symbol) }} />
              <span className="portfolio-item-sym">
                {h.symbol}
                {h.token && h.token !== h.symbol && <span className="portfolio-item-token"> {h.token}</span>}
              </span>
              <span className="portfolio-item-pct">{priced ? `${(total > 0 ? (num(h.value_usd) / total) * 100 : 0).toFixed(1)}%` : "—"}</span>
              <span className="portfolio-item-value">
                {priced ? `${money0(num(h.value_usd))}` : `${tokenAmount(num(h.amount))} (no price)`}
              </span>
              {onSwap && (
                <button
                  type="button"
                  className="key-form-submit portfolio-swap-btn"
                  disabled={!open}
                  title={open ? `Swap ${h.token} on ${chain.chain}` : `${h.token} isn't in this network's swap list`}
                  onClick={() => open && onSwap(open)}
                >
                  Swap
                </button>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
