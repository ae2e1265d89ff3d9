// Every command the page calls, with its argument object and its result.
// `invoke` (core.ts) accepts only these names with these shapes, so a
// misspelt command or a missing argument does not compile. Names are the
// core's own; the commands marked "not in the core yet" belong to services
// still to come, and the core answers them with "Command {} not found".

import type {
  AccountPlan,
  AllocationTemplate,
  AppSettings,
  Balance,
  CandleMap,
  ChainBalances,
  ChainHoldings,
  ChatMessage,
  ChatResponse,
  FoundUpdate,
  FundingRate,
  HyperliquidApproval,
  HyperliquidStatus,
  Instrument,
  KeyStatus,
  MarketFilter,
  Order,
  Orderbook,
  OrderParams,
  OrderStatus,
  PairingInfo,
  PairMap,
  PriceData,
  ProviderConfig,
  ProviderState,
  QuoteView,
  RebalanceSession,
  Rule,
  SwapAsset,
  SwapStep,
  TrackedTx,
  WalletConfig,
  WalletSession,
  WalletStatus,
} from "./wire";

// The records used to be declared here; their importers keep these names.
export type {
  ChatMessage,
  FundingRate,
  OrderParams,
  ProviderCapability,
  ProviderConfig,
  ProviderState,
  WalletConfig,
} from "./wire";

// A command that takes no arguments.
type None = Record<string, never>;
// Records whose fields the interface reads only in part; the screens that
// read them narrow them further.
type Json = Record<string, unknown>;

interface Cmd<A, R> {
  args: A;
  result: R;
}

export interface CommandMap {
  // application shell and shared services
  get_settings: Cmd<None, Partial<AppSettings>>;
  save_settings: Cmd<{ settings: AppSettings }, Partial<AppSettings>>;
  get_pause_state: Cmd<None, boolean>;
  set_pause_state: Cmd<{ paused: boolean }, null>;
  key_status: Cmd<None, KeyStatus>;
  save_keys: Cmd<{ keys: Record<string, string> }, null>;
  clear_key: Cmd<{ account: string }, null>;
  get_account_value: Cmd<{ account: string }, string | null>;
  open_external: Cmd<{ url: string }, null>;
  get_theme: Cmd<None, string>;
  set_theme: Cmd<{ mode: string }, null>;
  "plugin:app|version": Cmd<None, string>;
  "plugin:app|name": Cmd<None, string>;
  "plugin:app|identifier": Cmd<None, string>;
  "plugin:process|restart": Cmd<None, null>;
  "plugin:process|exit": Cmd<{ code?: number }, null>;
  "plugin:updater|check": Cmd<None, FoundUpdate | null>;
  "plugin:updater|download": Cmd<Json, null>;
  "plugin:updater|install": Cmd<Json, null>;
  "plugin:updater|download_and_install": Cmd<{ rid: number }, null>;
  "plugin:updater|close": Cmd<Json, null>;

  // venues and market commands
  get_balances: Cmd<{ platform?: string; environment?: string }, Balance[]>;
  aggregated_balances: Cmd<None, Balance[]>;
  aggregated_positions: Cmd<None, Json[]>;
  get_orders: Cmd<{ platform?: string; status: string; environment?: string }, Order[]>;
  aggregated_orders: Cmd<{ status: string }, Order[]>;
  get_orderbook: Cmd<{ platform?: string; pair: string; environment?: string }, Orderbook>;
  get_price: Cmd<{ platform?: string; pair: string; environment?: string }, PriceData>;
  get_prices: Cmd<{ platform?: string; pairs: string[]; environment?: string }, Record<string, PriceData>>;
  aggregated_ticker: Cmd<{ pairs: PairMap }, Record<string, PriceData>>;
  aggregated_instruments: Cmd<None, Instrument[]>;
  list_instruments: Cmd<{ platform: string }, Instrument[]>;
  list_markets: Cmd<{ platform: string; filter?: MarketFilter }, unknown>;
  aggregated_funding_rates: Cmd<{ pairs: PairMap }, Record<string, FundingRate>>;
  aggregated_ohlcv: Cmd<{ pairs: PairMap; timeframe: string }, CandleMap>;
  aggregated_ohlcv_before: Cmd<{ pairs: PairMap; timeframe: string; before: Record<string, number> }, CandleMap>;
  perp_roi_snapshot: Cmd<None, Json>;
  place_order: Cmd<{ platform?: string; params: OrderParams; environment?: string }, Json>;
  place_manual_order: Cmd<{ platform?: string; params: OrderParams; refPrice?: number | null }, Json>;
  cancel_order: Cmd<{ platform?: string | null; id: string; environment?: string }, null>;
  verify_exchange_account: Cmd<{ platform: string }, string>;
  test_exchange_connection: Cmd<{ platform: string }, string>;

  // exchange sign-in
  oauth_status: Cmd<{ platform: string }, boolean>;
  oauth_connect: Cmd<{ platform: string }, null>;
  oauth_disconnect: Cmd<{ platform: string }, null>;

  // live market data and charts
  ws_subscribe: Cmd<{ platform: string; pairs: string[] }, null>;
  ws_unsubscribe: Cmd<{ platform: string; pairs: string[] }, null>;
  fetch_ohlcv: Cmd<{ pair: string; timeframe: string }, CandleMap[string]>;
  load_charts: Cmd<None, unknown>;
  save_charts: Cmd<{ charts: unknown }, null>;
  load_drawings: Cmd<{ pair: string }, unknown>;
  save_drawings: Cmd<{ pair: string; drawings: unknown }, null>;
  publish_chart_snapshot: Cmd<{ snapshot: Json }, null>;

  // chain access and wallet session
  wallet_config: Cmd<None, WalletConfig>;
  wallet_status: Cmd<None, WalletStatus>;
  wallet_report_session: Cmd<{ session: WalletSession | null; reason: string }, null>;
  wallet_report_relay: Cmd<{ connected: boolean }, null>;
  wallet_report_extend_failed: Cmd<{ error: string }, null>;
  wallet_open_pairing: Cmd<{ uri: string }, null>;
  wallet_balances: Cmd<None, ChainBalances[]>;
  wallet_transactions: Cmd<None, TrackedTx[]>;
  hyperliquid_status: Cmd<None, HyperliquidStatus>;
  hyperliquid_enable_begin: Cmd<None, HyperliquidApproval>;
  hyperliquid_enable_finish: Cmd<{ signature: string }, HyperliquidStatus>;
  hyperliquid_disable: Cmd<None, HyperliquidStatus>;

  // DEX quoting and swaps
  swap_venues: Cmd<{ chainId: number }, string[]>;
  swap_assets: Cmd<{ chainId: number }, SwapAsset[]>;
  swap_quote: Cmd<
    {
      chainId: number;
      tokenIn: string | null;
      tokenOut: string | null;
      amount: string;
      slippageBps: number;
      venue: string | null;
      keepNative?: string;
      limitPrice?: number | null;
      expiresAt?: number | null;
    },
    QuoteView
  >;
  swap_next_step: Cmd<
    { quoteId: string; unlimitedApproval: boolean; permitSignature: string | null; orderSignature: string | null },
    SwapStep
  >;
  swap_track: Cmd<{ quoteId: string; kind: "wrap" | "approve" | "swap"; txHash: string }, TrackedTx>;
  swap_order_status: Cmd<{ quoteId: string }, OrderStatus>;

  // rules
  list_rules: Cmd<None, Rule[]>;
  update_rule: Cmd<{ rule: Rule }, null>;
  delete_rule: Cmd<{ id: string }, null>;
  toggle_rule: Cmd<{ id: string; active: boolean }, null>;

  // portfolio rebalancing
  rebalance_platforms: Cmd<None, string[]>;
  list_templates: Cmd<None, AllocationTemplate[]>;
  save_template: Cmd<{ template: AllocationTemplate }, AllocationTemplate>;
  delete_template: Cmd<{ id: string }, null>;
  compute_rebalance_plan: Cmd<{ templateId: string; platforms: string[] | null }, AccountPlan[]>;
  start_rebalance: Cmd<{ templateId: string; plans: AccountPlan[]; strategy?: string }, string>;
  list_rebalance_sessions: Cmd<None, RebalanceSession[]>;
  get_rebalance_session: Cmd<{ id: string }, RebalanceSession | null>;
  retry_rebalance_order: Cmd<
    { sessionId: string; platform: string; symbol: string; action: string; asMarket: boolean },
    RebalanceSession
  >;
  abort_rebalance: Cmd<{ sessionId: string }, null>;
  export_rebalance_csv: Cmd<{ sessionId: string }, string>;
  read_rebalance_log: Cmd<{ sessionId: string }, string>;
  wallet_portfolio: Cmd<None, ChainHoldings[]>;
  wallet_rebalance_plan: Cmd<{ templateId: string; chainId: number; gasReserve: number; minLegUsd: number }, Json>;
  wallet_rebalance_start: Cmd<{ templateId: string; plan: Json }, RebalanceSession>;
  wallet_rebalance_record: Cmd<{ sessionId: string; legIndex: number; update: Json }, Json>;
  wallet_rebalance_finish: Cmd<{ sessionId: string; aborted: boolean }, RebalanceSession>;

  // companion bridge and cloud link
  mobile_pairing_info: Cmd<None, PairingInfo>;
  mobile_revoke_token: Cmd<None, null>;
  cloud_status: Cmd<None, Json>;
  cloud_sign_in: Cmd<{ idToken: string }, Json>;
  cloud_set_server: Cmd<{ url: string }, null>;

  // AI assistant
  chat: Cmd<
    {
      provider: string;
      message: string;
      history: ChatMessage[];
      environment: string;
      platform?: string;
      viewContext?: Record<string, unknown> | null;
      confirm?: string;
    },
    ChatResponse
  >;

  // market analysis and suggestions
  analyze_contract: Cmd<{ ticker: string; choice: string | null; platform: string }, Json>;
  analysis_provider_state: Cmd<None, ProviderState>;
  analysis_save_provider_config: Cmd<{ config: ProviderConfig }, ProviderConfig>;
  analysis_test_provider: Cmd<{ provider: string }, { ok: boolean; message: string }>;
  analysis_remove_provider: Cmd<{ provider: string }, ProviderConfig>;
  submit_suggestion: Cmd<{ text: string }, null>;
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandResult<K extends CommandName> = CommandMap[K]["result"];

// The argument object may be left out when every field of it is optional.
export type ArgsParam<K extends CommandName> = Record<string, never> extends CommandArgs<K>
  ? [args?: CommandArgs<K>]
  : [args: CommandArgs<K>];
