// The core's wallet, swap and Hyperliquid records as the interface reads
// them.

export interface WalletToken {
  symbol: string;
  address: string;
  decimals: number;
}

export interface WalletChain {
  id: number;
  key: string;
  name: string;
  native_symbol: string;
  rpc?: string;
  explorer?: string;
  tokens: WalletToken[];
}

export interface AssetBalance {
  symbol: string;
  address: string | null;
  amount: number | null;
}

export interface ChainBalances {
  chain_id: number;
  chain: string;
  assets: AssetBalance[];
  error?: string;
}

export interface TrackedTx {
  hash: string;
  chain_id: number;
  kind: string;
  summary: string;
  status: "pending" | "confirmed" | "failed" | "dropped" | string;
  submitted_at: number;
  updated_at: number;
  explorer_url: string;
}

export interface HyperliquidStatus {
  enabled: boolean;
  account: string | null;
  agent: string | null;
}

export interface HyperliquidApproval {
  chain_id: number;
  address: string;
  typed_data: unknown;
}

export interface AltQuote {
  venue: string;
  venue_name: string;
  amount_out: string | null;
  net_usd: number | null;
  gas_usd: number | null;
  error: string | null;
  // "not_configured" for a venue this build was not given what it needs.
  error_code?: string | null;
  chosen: boolean;
}

export interface QuoteView {
  quote_id: string;
  chain_id: number;
  venue: string;
  venue_name: string;
  symbol_in: string;
  symbol_out: string;
  amount_in: string;
  amount_out: string;
  amount_out_raw?: string;
  min_received: string;
  fee_bips: number;
  fee_amount: string;
  rate: number | null;
  price_impact: number | null;
  route: string;
  usd_value: number | null;
  gas_usd: number | null;
  alternatives: AltQuote[];
  note: string | null;
  warning: string | null;
  blocked: string | null;
  limit_min: string | null;
}

export interface WalletTx {
  chain_id: number;
  from: string;
  to: string;
  data: string;
  value: string;
  gas: string;
}

export interface SwapStep {
  kind: string;
  tx?: WalletTx | null;
  typed_data?: unknown;
  order_id?: string;
  note?: string;
  symbol?: string;
  unlimited?: boolean;
  spender?: string;
}

export interface OrderStatus {
  state: "pending" | "filled" | "failed" | string;
  status: string;
  reason: string | null;
  received: number | null;
}

export interface SwapAsset {
  symbol: string;
  address: string | null;
  decimals: number;
}

export interface WalletConfig {
  project_id: string;
  chains: WalletChain[];
  [field: string]: unknown;
}

export interface PairingInfo {
  ip: string;
  port: number;
  token: string;
  [field: string]: unknown;
}

export interface WalletSession {
  topic?: string;
  address: string;
  chains?: number[];
  peer_name?: string;
  peer_url?: string;
  peer_icon?: string | null;
  expiry?: number;
}

export interface WalletStatus {
  session: WalletSession | null;
  health: string;
  relay_connected?: boolean;
  extend_error?: string;
}
