// The settings record as the interface edits it. Keys that only the core
// supplies (mobile_*, license_*, exchanges_order) travel unchanged: they come
// from the core's answer and go back with every save.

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

export const settingsDefaults: Readonly<AppSettings> = Object.freeze({
  paused: false,
  dry_run: true,
  max_order_usd: 0,
  poll_ms: 10000,
  sfox_environment: "staging",
  ai_provider: "claude",
  gemini_thinking_budget: 1024,
  analysis_depth: "high",
  trusted_sources: [],
  exchanges_enabled: {},
  alerts_popup: true,
  alerts_sound: true,
  alerts_volume: 0.5,
  onboarding_done: false,
  primary_platform: "",
  web3_rpc_overrides: {},
});

export function withDefaults(answer: unknown): AppSettings {
  const given = answer && typeof answer === "object" && !Array.isArray(answer) ? answer : {};
  return { ...settingsDefaults, ...(given as Partial<AppSettings>) };
}

export type TradingMode = "unknown" | "dry" | "live";

// The one reading of the dry-run flag: anything but an explicit false is dry
// run, and before the core's settings have arrived the mode is not known, so
// nothing may say "live" yet.
export function tradingMode(ready: boolean, settings: Pick<AppSettings, "dry_run">): TradingMode {
  if (!ready) return "unknown";
  return settings.dry_run === false ? "live" : "dry";
}
