// Allocation templates, rebalance plans and sessions, and the wallet's
// holdings per chain. Fields the views do not read are left out.

export interface TemplateAsset {
  symbol: string;
  target_weight: number;
  asset_type?: string;
}

export interface AllocationTemplate {
  id: string;
  name: string;
  assets: TemplateAsset[];
  created_at?: string;
  updated_at?: string;
}

export interface DriftRow {
  symbol: string;
  current_weight: number;
  current_qty?: number;
  current_usd: number;
  target_weight: number;
  target_usd?: number;
  delta_usd?: number;
  drift: number;
  unlisted?: boolean;
  asset_type?: string;
  price?: number;
}

export interface PlannedOrder {
  action: "SELL" | "BUY";
  symbol: string;
  asset_type?: string;
  qty: number;
  price: number;
  notional_usd: number;
  est_fee_usd: number;
  drift_before: number;
  drift_after: number;
}

export interface SkippedOrder {
  action: string;
  symbol: string;
  notional_usd: number;
  reason: string;
}

export interface AccountPlan {
  platform: string;
  portfolio_value_usd: number;
  snapshot_at?: string;
  rows: DriftRow[];
  orders: PlannedOrder[];
  skipped: SkippedOrder[];
  has_unlisted?: boolean;
  est_total_fees_usd: number;
  max_abs_drift?: number;
  error?: string | null;
  [field: string]: unknown;
}

export interface OrderRecord {
  action: string;
  symbol: string;
  asset_type?: string;
  qty_ordered: number;
  qty_filled?: number;
  notional_usd: number;
  limit_price?: number;
  fill_price?: number | null;
  fee_usd?: number | null;
  venue?: string | null;
  tx_url?: string | null;
  // Why the last placement did not go through: "refused", "not_sent" or
  // "unknown" (the venue may have taken it).
  failure_kind?: string | null;
  status: string;
  retries?: number;
  scaled?: boolean;
  error?: string | null;
  [field: string]: unknown;
}

export interface AllocationActual {
  symbol: string;
  target_weight: number;
  actual_weight: number;
  residual_drift: number;
}

export interface AccountResult {
  platform: string;
  status: string;
  portfolio_value_usd: number;
  initial_allocations?: AllocationActual[];
  final_allocations: AllocationActual[];
  orders: OrderRecord[];
  total_fees_usd: number;
  retry_count: number;
  max_residual_drift: number;
  [field: string]: unknown;
}

export interface RebalanceSession {
  id: string;
  template_id?: string;
  template_name: string;
  status: string;
  dry_run: boolean;
  accounts: AccountResult[];
  log_path?: string | null;
  [field: string]: unknown;
}

export interface RebalanceEvent {
  session_id?: string;
  kind?: string;
  platform?: string;
  order?: OrderRecord;
  account_status?: string;
  session_status?: string;
  message?: string;
  ts?: number;
}

export interface ChainHolding {
  symbol: string;
  token: string;
  amount: number;
  price_usd: number | null;
  value_usd: number;
}

export interface ChainHoldings {
  chain_id: number;
  chain: string;
  total_usd: number;
  holdings: ChainHolding[];
  error?: string | null;
}
