// The places that texts send the user to, named the way the screens name
// them, and the reasons shown on buttons that cannot be used yet.

import type { KeyStatus } from "../venues/catalogue";

// The window's tabs, in the sidebar's order: the first step of every place.
export const TABS = ["Chat", "Portfolios", "Rules", "Reports", "Settings"] as const;
export type Tab = (typeof TABS)[number];

export const PLACES = {
  exchanges: "Settings → Exchanges",
  aiProviders: "Settings → AI Providers",
  templates: "Portfolios → Portfolio Manager",
} as const;

// No venue to show: none connected and enabled, or every connected one
// switched off (the switches are in Settings; the sidebar only lists).
export function switchedOffText(connected: number): string {
  return connected === 0
    ? `No enabled exchange. Switch one on in ${PLACES.exchanges}.`
    : `All connected exchanges are switched off. Switch one on in ${PLACES.exchanges}.`;
}

export function managerReason(tab: "exchange" | "wallet", connected: number, wallet: boolean): string | null {
  if (tab === "wallet") return wallet ? null : "Connect a wallet first: it is offered on this tab under DEX Trading.";
  return connected > 0 ? null : `Connect an exchange in ${PLACES.exchanges} first.`;
}

const MODEL_KEYS = ["claude", "openai", "gemini"] as const;

export function askAiReason(keys: KeyStatus): string | null {
  return MODEL_KEYS.some((p) => keys[p] === true) ? null : `Add an AI key in ${PLACES.aiProviders} first.`;
}
