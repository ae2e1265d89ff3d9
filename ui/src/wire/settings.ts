// The settings record as the interface edits it, and which venues have keys.
// Keys that only the core supplies (mobile_*, license_*, exchanges_order)
// travel unchanged: they come from the core's answer and go back with every
// save.

export interface AppSettings {
  paused: boolean;
  dry_run: boolean;
  max_order_usd: number;
  poll_ms: number;
  sfox_environment: string;
  ai_provider: string;
  gemini_thinking_budget: number;
  analysis_depth: string;
  trusted_sources: unknown[];
  exchanges_enabled: Record<string, boolean>;
  alerts_popup: boolean;
  alerts_sound: boolean;
  alerts_volume: number;
  onboarding_done: boolean;
  primary_platform: string;
  web3_rpc_overrides: Record<string, unknown>;
  [key: string]: unknown;
}

export type KeyStatus = Record<string, boolean>;
