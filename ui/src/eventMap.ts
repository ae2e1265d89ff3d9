// The events the core pushes (`listen` in core.ts) and the window events by
// which screens ask each other for things (`dispatchWindowEvent`,
// `listenWindowEvent`, `useWindowEvent`), each with its payload. A misspelt
// event name, or a payload of the wrong shape, does not compile.

import { useEffect, useRef } from "react";

import type { Flash, MarketEnvelope, Notification, TrackedTx, WalletStatus } from "./wire";

type Json = Record<string, unknown>;

export interface EventMap {
  "watcher-notification": Notification;
  "pause-state-changed": boolean;
  "market-ws-message": MarketEnvelope;
  "market-ws-status": { platform?: string; state?: string; message?: string };
  "wallet-session-changed": WalletStatus;
  "wallet-tx-updated": TrackedTx;
  "wallet-swap-open": Json;
  "wallet-swap-request": Json;
  "wallet-rebalance-request": { template_id?: string; template_name?: string; source?: string };
  "rebalance-event": Json;
  "chat-progress": { stage: "thinking" } | { stage: "tool"; tool: string; label: string };
}

export type EventName = keyof EventMap;

export type WizardType = "arb" | "news" | "stealth" | "rebalance";

export interface SmartChartRequest {
  pair?: string;
  platform?: string;
  timeframe?: string;
  name?: string;
  pairs?: unknown;
  platforms?: unknown;
}

// `undefined` marks an event that carries no detail.
export interface WindowEventMap {
  "zavro-open-wizard": { type: WizardType; initial?: Json };
  "zavro-open-smart-chart": SmartChartRequest | undefined;
  "zavro-open-settings": { section?: "exchanges" | "ai-providers" } | undefined;
  "zavro-open-swap": Json | undefined;
  "zavro-trading-changed": undefined;
  "zavro-rules-changed": undefined;
  "zavro-charts-updated": undefined;
  "zavro-ob-flash": Flash;
  "zavro-venue-books": boolean;
  "__zavro_test_alert": Notification;
}

export type WindowEventName = keyof WindowEventMap;

type DetailParam<K extends WindowEventName> = undefined extends WindowEventMap[K]
  ? [detail?: WindowEventMap[K]]
  : [detail: WindowEventMap[K]];

export function dispatchWindowEvent<K extends WindowEventName>(name: K, ...detail: DetailParam<K>): void {
  window.dispatchEvent(new CustomEvent(name, { detail: detail[0] }));
}

// Calls `handler` with each event's detail; returns the function that stops.
export function listenWindowEvent<K extends WindowEventName>(
  name: K,
  handler: (detail: WindowEventMap[K]) => void,
): () => void {
  const on = (e: Event) => handler((e as CustomEvent<WindowEventMap[K]>).detail);
  window.addEventListener(name, on);
  return () => window.removeEventListener(name, on);
}

// Listens for the life of the component; the latest handler is called, and
// the listener is installed once.
export function useWindowEvent<K extends WindowEventName>(name: K, handler: (detail: WindowEventMap[K]) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => listenWindowEvent(name, (d) => latest.current(d)), [name]);
}
