// The state several screens share, as one reducer: every change the shell
// makes is an action here, so the rules between the pieces (the focus check,
// a waiting swap opening once a wallet connects, a second rebalance request
// leaving the open one alone) hold wherever the change comes from.

import type { WalletConfig } from "../commandMap";
import type { SmartChartRequest } from "../eventMap";
import { hasCredentials, venueById, type KeyStatus } from "../venues/catalogue";
import type { WalletStatus } from "../wire";
import { pushActivity, pushToast, type Notification, type Toast } from "./notifications";
import type { Tab } from "./places";
import { settingsDefaults, type AppSettings } from "./settings";

export type Prefill = true | Record<string, unknown>;
export type SmartChart = SmartChartRequest;

// The one Portfolio Manager overlay: opened by the Portfolios screen in the
// mode of its tab, or by the core's wallet rebalance request.
export interface WalletRebalance {
  mode: "exchanges" | "wallet";
  templateId?: string;
  trigger?: string;
}

export interface ShellState {
  paused: boolean;
  ready: boolean;
  tab: Tab;
  settings: AppSettings;
  activity: Notification[];
  activitySeenAt: number;
  toasts: Toast[];
  keyStatus: KeyStatus;
  walletStatus: WalletStatus | null;
  walletConfig: WalletConfig | null;
  walletInitError: string | null;
  swapDialog: Prefill | null;
  pendingSwap: Prefill | null;
  // While the dialog runs a swap nothing replaces it: a new request waits
  // here (the latest one) and opens when the dialog closes.
  swapRunning: boolean;
  waitingSwap: Prefill | null;
  walletRebalance: WalletRebalance | null;
  focusedPlatform: string | null;
  chatCollapsed: boolean;
  chatUnread: boolean;
  welcomeDismissed: boolean;
  smartChart: SmartChart | null;
  marketContext: Record<string, unknown> | null;
  chatAsk: { text: string; nonce: number } | null;
  // A text the assistant column adds as its own message; each nonce acts once.
  chatSeed: { text: string; nonce: number } | null;
  refreshNonce: number;
  // Model keys a reply has come back through since they were stored.
  aiKeysWorking: Record<string, boolean>;
}

export function initialShellState(chatCollapsed = false): ShellState {
  return {
    paused: false,
    ready: false,
    tab: "Chat",
    settings: { ...settingsDefaults },
    activity: [],
    activitySeenAt: 0,
    toasts: [],
    keyStatus: {},
    walletStatus: null,
    walletConfig: null,
    walletInitError: null,
    swapDialog: null,
    pendingSwap: null,
    swapRunning: false,
    waitingSwap: null,
    walletRebalance: null,
    focusedPlatform: null,
    chatCollapsed,
    chatUnread: false,
    welcomeDismissed: false,
    smartChart: null,
    marketContext: null,
    chatAsk: null,
    chatSeed: null,
    refreshNonce: 0,
    aiKeysWorking: {},
  };
}

export type ShellAction =
  | { type: "started"; paused: boolean; settings: AppSettings }
  | { type: "paused"; paused: boolean }
  | { type: "settings"; settings: AppSettings }
  | { type: "keys"; keys: KeyStatus }
  | { type: "tab"; tab: Tab }
  | { type: "notification"; notification: Notification }
  | { type: "toast"; toast: Toast }
  | { type: "dismissToast"; id: string }
  | { type: "walletStatus"; status: WalletStatus | null }
  | { type: "walletConfig"; config: WalletConfig | null }
  | { type: "walletInitError"; error: string | null }
  | { type: "openSwap"; request: Prefill }
  | { type: "coreSwap"; value: Prefill }
  | { type: "swapRunning"; running: boolean }
  | { type: "closeSwap" }
  | { type: "dropPendingSwap" }
  | { type: "walletRebalance"; request: Omit<WalletRebalance, "mode"> }
  | { type: "portfolioManager"; mode: WalletRebalance["mode"] }
  | { type: "closeWalletRebalance" }
  | { type: "focus"; id: string | null }
  | { type: "chatCollapsed"; collapsed: boolean }
  | { type: "askChat"; text: string; nonce: number }
  | { type: "seedChat"; text: string; nonce: number }
  | { type: "welcomeDismissed" }
  | { type: "smartChart"; value: SmartChart | null }
  | { type: "mergeSmartChart"; patch: Record<string, unknown> }
  | { type: "marketContext"; value: Record<string, unknown> | null }
  | { type: "chatReplied"; provider?: string }
  | { type: "aiKeySaved"; provider: string }
  | { type: "activitySeen"; ts: number }
  | { type: "clearActivity" };

// A focused venue that is switched off, or that has no keys and no entry of
// its own, is no longer focused. Keys are reported per credential field, so
// a venue's keys count through its catalogue fields as well as under its id.
export function focusStands(id: string | null, enabled: Record<string, boolean> | undefined, keys: KeyStatus): boolean {
  if (!id) return true;
  const map = enabled ?? {};
  const has = Object.prototype.hasOwnProperty.call(map, id);
  const keyed = keys[id] === true || hasCredentials(venueById(id), keys);
  return !(map[id] === false || (!keyed && !has));
}

function checkFocus(s: ShellState): ShellState {
  return focusStands(s.focusedPlatform, s.settings.exchanges_enabled, s.keyStatus) ? s : { ...s, focusedPlatform: null };
}

// The dialog shows `value`, unless it is running a swap: then `value` waits.
function showSwap(s: ShellState, value: Prefill): ShellState {
  return s.swapRunning && s.swapDialog ? { ...s, waitingSwap: value } : { ...s, swapDialog: value };
}

// A swap that waited for a wallet opens once a session is there.
function releaseSwap(s: ShellState): ShellState {
  if (s.pendingSwap && s.walletStatus?.session) return showSwap({ ...s, pendingSwap: null }, s.pendingSwap);
  return s;
}

export function shellReducer(s: ShellState, a: ShellAction): ShellState {
  switch (a.type) {
    case "started":
      return checkFocus({ ...s, paused: a.paused, settings: a.settings, ready: true });
    case "paused":
      return { ...s, paused: a.paused };
    case "settings":
      return checkFocus({ ...s, settings: a.settings });
    case "keys": {
      // A key that is gone is forgotten: stored again, it is unproven.
      const working = Object.fromEntries(Object.entries(s.aiKeysWorking).filter(([p]) => a.keys[p] === true));
      return checkFocus({ ...s, keyStatus: a.keys, aiKeysWorking: working });
    }
    case "aiKeySaved":
      return { ...s, aiKeysWorking: { ...s.aiKeysWorking, [a.provider]: false } };
    case "tab":
      return { ...s, tab: a.tab };
    case "notification":
      return { ...s, activity: pushActivity(s.activity, a.notification) };
    case "toast":
      return { ...s, toasts: pushToast(s.toasts, a.toast) };
    case "dismissToast":
      return s.toasts.some((t) => t.id === a.id) ? { ...s, toasts: s.toasts.filter((t) => t.id !== a.id) } : s;
    case "walletStatus":
      return releaseSwap({ ...s, walletStatus: a.status });
    case "walletConfig":
      return { ...s, walletConfig: a.config };
    case "walletInitError":
      return { ...s, walletInitError: a.error };
    case "openSwap":
      return s.walletStatus?.session ? showSwap(s, a.request) : { ...s, pendingSwap: a.request };
    case "coreSwap":
      return showSwap(s, a.value);
    case "swapRunning":
      return s.swapRunning === a.running ? s : { ...s, swapRunning: a.running };
    case "closeSwap":
      return { ...s, swapDialog: s.waitingSwap, waitingSwap: null, swapRunning: false };
    case "dropPendingSwap":
      return { ...s, pendingSwap: null };
    case "walletRebalance":
      return { ...s, tab: "Portfolios", walletRebalance: s.walletRebalance ?? { mode: "wallet", ...a.request } };
    case "portfolioManager":
      return s.walletRebalance ? s : { ...s, walletRebalance: { mode: a.mode } };
    case "closeWalletRebalance":
      return { ...s, walletRebalance: null };
    case "focus":
      return checkFocus({ ...s, focusedPlatform: a.id });
    case "chatCollapsed":
      return { ...s, chatCollapsed: a.collapsed, chatUnread: a.collapsed ? s.chatUnread : false };
    case "askChat":
      return { ...s, chatCollapsed: false, chatUnread: false, chatAsk: { text: a.text, nonce: a.nonce } };
    case "seedChat":
      return { ...s, chatCollapsed: false, chatUnread: false, chatSeed: { text: a.text, nonce: a.nonce } };
    case "welcomeDismissed":
      return { ...s, welcomeDismissed: true };
    case "smartChart":
      return { ...s, smartChart: a.value };
    case "mergeSmartChart": {
      const open = s.smartChart;
      if (!open) return s;
      const changed = Object.entries(a.patch).some(([k, v]) => (open as Record<string, unknown>)[k] !== v);
      return changed ? { ...s, smartChart: { ...open, ...a.patch } } : s;
    }
    case "marketContext":
      return { ...s, marketContext: a.value };
    // The tabs that show what a reply may have changed reload; a folded
    // column shows that something arrived.
    case "chatReplied": {
      const p = a.provider;
      const working = p && s.keyStatus[p] === true ? { ...s.aiKeysWorking, [p]: true } : s.aiKeysWorking;
      return {
        ...s,
        refreshNonce: s.refreshNonce + 1,
        chatUnread: s.chatCollapsed ? true : s.chatUnread,
        aiKeysWorking: working,
      };
    }
    case "activitySeen":
      return { ...s, activitySeenAt: a.ts };
    case "clearActivity":
      return s.activity.length ? { ...s, activity: [] } : s;
  }
}

// A stored model key is only "saved" until a reply has come back through it.
export function aiKeyState(s: Pick<ShellState, "keyStatus" | "aiKeysWorking">, provider: string): "unset" | "saved" | "working" {
  if (s.keyStatus[provider] !== true) return "unset";
  return s.aiKeysWorking[provider] === true ? "working" : "saved";
}
