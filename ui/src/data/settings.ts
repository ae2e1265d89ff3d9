// The settings' defaults, the filling-in of the core's answer, and the one
// reading of the trading mode. The record itself is in wire/settings.ts.

import type { AppSettings } from "../wire";
export type { AppSettings } from "../wire";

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
