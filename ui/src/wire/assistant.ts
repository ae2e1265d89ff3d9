// The assistant's chat records and the analysis providers' state.

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
}

export interface ChartPendingOrder {
  side: string;
  price: number;
  quantity: number;
  currency_pair: string;
}

// The chart attached to a reply; the core leaves absent members out.
export interface ChartData {
  pair: string;
  timeframe: string;
  label: string;
  current_price?: number;
  pending_order?: ChartPendingOrder;
}

export interface ChatResponse {
  text: string;
  provider: string;
  chart_data?: ChartData;
  // Sent back as `confirm` when the user presses YES under this reply: only
  // that turn may carry out what the reply proposed. Valid in this run only.
  reply_id?: string;
}

export interface ProviderCapability {
  id: string;
  label: string;
  data_type: "odds" | "stats";
  vault_key: string;
  sports: string[];
  sharp_book_included: boolean;
  signup_url: string;
  notes?: string;
  [field: string]: unknown;
}

export interface QuotaStatus {
  provider: string;
  window: string;
  unit: string;
  limit: number;
  used: number;
  remaining: number;
  exhausted: boolean;
  reset_seconds: number;
  reset_label: string;
}

export interface ProviderState {
  capability_version: number;
  capabilities: ProviderCapability[];
  config: ProviderConfig;
  connected: Record<string, boolean>;
  quota: QuotaStatus[];
}

export interface ProviderConfig {
  odds: { enabled: string[]; primary: string | null; backup: string | null };
  stats: { enabled: string[]; primary: string | null; backup: string | null };
}
