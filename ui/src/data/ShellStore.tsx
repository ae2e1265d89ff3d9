// The one home of the shell's shared state: a React context over the
// reducer of shellState.ts. Screens read what they need with `useShell()`
// and act through `useShellActions()`; the actions object never changes, so
// a part that only acts does not render again when the state moves. The
// live market data does not pass through here: it has its own store
// (liveMarketStore), and this state changes only on user actions and the
// core's rare pushes.

import { createContext, useContext, useEffect, useMemo, useReducer, useRef, type ReactNode } from "react";

import { errorText, invoke, listen, logFailure, type UnlistenFn } from "../core";
import { dispatchWindowEvent, listenWindowEvent, type EventMap, type EventName } from "../eventMap";
import type { KeyStatus } from "../venues/catalogue";
import { afterPaint } from "./afterPaint";
import { playAlertChime } from "./chime";
import { keyStatus as sharedKeyStatus } from "./keyStatusWatch";
import { useLatestRequest } from "./latestRequest";
import { ALERT_TOAST_MS, routeNotification, toastId, type Notification } from "./notifications";
import type { Tab } from "./places";
import { tradingMode, withDefaults, type AppSettings, type TradingMode } from "./settings";
import { initialShellState, shellReducer, type Prefill, type ShellState, type SmartChart } from "./shellState";
import { CHAT_COLLAPSED_KEY, readStored, startFolded, writeStored } from "./storage";
import { initWalletConnect } from "./walletConnect";
import { idlePauseSwitch, pauseClick, pauseShown } from "./pauseSwitch";

const SETTINGS_SCROLL_TRIES = 20;
const SETTINGS_SCROLL_MS = 50;

export interface ShellActions {
  setTab(tab: Tab): void;
  togglePause(): void;
  // Shows the record at once and saves it; a reply to an older save than
  // the latest is ignored, so the screen never steps back.
  saveSettings(record: AppSettings): void;
  // The latest settings with `patch` over them, saved: two quick changes
  // both land.
  changeSettings(patch: Partial<AppSettings>): void;
  // Asks "key_status" afresh; every screen then sees the new map.
  reloadKeyStatus(): Promise<KeyStatus>;
  focus(id: string | null): void;
  openSettings(section?: string): void;
  openSwap(request?: Prefill): void;
  closeSwap(): void;
  // The swap dialog says when it starts and ends a run, so that no request
  // replaces it meanwhile.
  swapRunning(running: boolean): void;
  dropPendingSwap(): void;
  openPortfolioManager(mode: "exchanges" | "wallet"): void;
  closeWalletRebalance(): void;
  collapseChat(): void;
  unfoldChat(): void;
  askChat(text: string): void;
  // Unfolds the assistant column, which then says `text` as its own message.
  seedChat(text: string): void;
  dismissWelcome(dontShow: boolean): void;
  dismissToast(id: string): void;
  receive(n: Notification | null | undefined, preview: boolean): void;
  openSmartChart(value: SmartChart | null): void;
  mergeSmartChart(patch: Record<string, unknown>): void;
  setMarketContext(value: Record<string, unknown> | null): void;
  // A reply came back; with the provider it came through, that key works.
  chatReplied(provider?: string): void;
  // A model key was stored anew: it is unproven until a reply comes back.
  aiKeySaved(provider: string): void;
  markActivitySeen(): void;
  clearActivity(): void;
}

const StateContext = createContext<ShellState | null>(null);
const ActionsContext = createContext<ShellActions | null>(null);

export function useShell(): ShellState {
  const s = useContext(StateContext);
  if (!s) throw new Error("useShell outside the shell");
  return s;
}

export function useShellActions(): ShellActions {
  const a = useContext(ActionsContext);
  if (!a) throw new Error("useShellActions outside the shell");
  return a;
}

// Listens to a core event for the life of the component, with the latest
// handler.
export function useCoreEvent<K extends EventName>(event: K, handler: (payload: EventMap[K]) => void, enabled = true) {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!enabled) return;
    let off: UnlistenFn | null = null;
    let live = true;
    listen(event, (e) => latest.current(e.payload)).then(
      (u) => (live ? (off = u) : u()),
      () => {},
    );
    return () => {
      live = false;
      off?.();
    };
  }, [event, enabled]);
}

function scrollToSection(section: string) {
  let tries = 0;
  const look = () => {
    const el = document.getElementById(`settings-${section}`);
    if (el) {
      el.scrollIntoView({ behavior: "smooth", block: "start" });
      return;
    }
    if (++tries < SETTINGS_SCROLL_TRIES) setTimeout(look, SETTINGS_SCROLL_MS);
  };
  setTimeout(look, 0);
}

export function ShellProvider({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(shellReducer, undefined, () =>
    initialShellState(startFolded(readStored(CHAT_COLLAPSED_KEY), window.innerWidth)),
  );
  // What the actions read: the latest state, and the settings as last
  // asked for (ahead of the render that shows them).
  const current = useRef(state);
  const settings = useRef(state.settings);
  const saves = useLatestRequest();
  useEffect(() => {
    current.current = state;
  });
  const pauseSwitch = useRef(idlePauseSwitch);
  useEffect(() => {
    pauseSwitch.current = pauseShown(pauseSwitch.current, state.paused, Date.now());
  }, [state.paused]);

  const actions = useMemo<ShellActions>(() => {
    const saveSettings = (record: AppSettings) => {
      settings.current = record;
      dispatch({ type: "settings", settings: record });
      const save = saves.begin();
      invoke("save_settings", { settings: record }).then(
        (reply) => {
          if (!save.isLatest()) return;
          const saved = withDefaults(reply);
          settings.current = saved;
          dispatch({ type: "settings", settings: saved });
        },
        logFailure("save_settings"),
      );
    };
    // A failed call is logged and leaves the map as it was.
    const reloadKeyStatus = () =>
      sharedKeyStatus(true).then(
        (keys) => {
          dispatch({ type: "keys", keys });
          return keys;
        },
        (e) => {
          console.error("key_status failed:", e);
          return current.current.keyStatus;
        },
      );
    const receive = (payload: Notification | null | undefined, preview: boolean) => {
      const n: Notification = payload && typeof payload === "object" ? payload : {};
      dispatch({ type: "notification", notification: n });
      const route = routeNotification(n, window.__zavroAlertConfig, Date.now(), { preview });
      if (route.flash) {
        window.__zavroLastFlash = route.flash;
        dispatchWindowEvent("zavro-ob-flash", route.flash);
      }
      if (route.toast) {
        const id = toastId(n.ts);
        dispatch({ type: "toast", toast: { ...n, id } });
        // Not cancelled on dismissal: a timer whose toast is gone does nothing.
        if (route.toast === "timed") setTimeout(() => dispatch({ type: "dismissToast", id }), ALERT_TOAST_MS);
      }
      if (route.chimeVolume !== null) playAlertChime(route.chimeVolume);
    };
    return {
      setTab: (tab) => dispatch({ type: "tab", tab }),
      togglePause: () => {
        const click = pauseClick(pauseSwitch.current, current.current.paused, Date.now());
        pauseSwitch.current = click.next;
        if (click.send !== null) invoke("set_pause_state", { paused: click.send }).catch(() => {});
      },
      saveSettings,
      changeSettings: (patch) => saveSettings({ ...settings.current, ...patch }),
      reloadKeyStatus,
      focus: (id) => dispatch({ type: "focus", id }),
      openSettings: (section) => {
        dispatch({ type: "tab", tab: "Settings" });
        if (section) scrollToSection(section);
      },
      openSwap: (request) => dispatch({ type: "openSwap", request: request ?? true }),
      closeSwap: () => dispatch({ type: "closeSwap" }),
      swapRunning: (running) => dispatch({ type: "swapRunning", running }),
      dropPendingSwap: () => dispatch({ type: "dropPendingSwap" }),
      openPortfolioManager: (mode) => dispatch({ type: "portfolioManager", mode }),
      closeWalletRebalance: () => dispatch({ type: "closeWalletRebalance" }),
      collapseChat: () => dispatch({ type: "chatCollapsed", collapsed: true }),
      unfoldChat: () => dispatch({ type: "chatCollapsed", collapsed: false }),
      askChat: (text) => dispatch({ type: "askChat", text, nonce: Date.now() }),
      seedChat: (text) => dispatch({ type: "seedChat", text, nonce: Date.now() }),
      dismissWelcome: (dontShow) => {
        dispatch({ type: "welcomeDismissed" });
        if (dontShow) saveSettings({ ...settings.current, onboarding_done: true });
      },
      dismissToast: (id) => dispatch({ type: "dismissToast", id }),
      receive,
      openSmartChart: (value) => dispatch({ type: "smartChart", value }),
      mergeSmartChart: (patch) => dispatch({ type: "mergeSmartChart", patch }),
      setMarketContext: (value) => dispatch({ type: "marketContext", value }),
      chatReplied: (provider) => dispatch({ type: "chatReplied", provider }),
      aiKeySaved: (provider) => dispatch({ type: "aiKeySaved", provider }),
      markActivitySeen: () => dispatch({ type: "activitySeen", ts: Date.now() }),
      clearActivity: () => dispatch({ type: "clearActivity" }),
    };
  }, [saves]);

  useEffect(() => {
    document.documentElement.setAttribute("data-theme", "dark");
  }, []);

  // Start-up: wallet status first, then pause flag, settings and keys together.
  useEffect(() => {
    let live = true;
    invoke("wallet_status").then((s) => live && dispatch({ type: "walletStatus", status: s ?? null }), () => {});
    Promise.allSettled([invoke("get_pause_state"), invoke("get_settings"), sharedKeyStatus()]).then(
      ([pause, loaded, keys]) => {
        if (!live) return;
        if (keys.status === "fulfilled")
          dispatch({ type: "keys", keys: keys.value });
        else console.error("key_status failed:", keys.reason);
        if (pause.status !== "fulfilled" || loaded.status !== "fulfilled") {
          const failed = pause.status === "rejected" ? pause.reason : (loaded as PromiseRejectedResult).reason;
          console.error("start-up load failed:", errorText(failed));
          return;
        }
        const record = withDefaults(loaded.value);
        settings.current = record;
        dispatch({ type: "started", paused: pause.value === true, settings: record });
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const ready = state.ready;
  // The wallet's relay client (its own large chunk) and configuration wait
  // until the frame with the core's answers has been painted.
  useEffect(() => {
    if (!ready) return;
    return afterPaint(() => {
      invoke("wallet_config").then((c) => {
        dispatch({ type: "walletConfig", config: c ?? null });
        // Started at most once: the module hands later callers the same start.
        initWalletConnect(String(c?.project_id ?? "")).then(
          () => dispatch({ type: "walletInitError", error: null }),
          (e) => dispatch({ type: "walletInitError", error: `WalletConnect failed to start: ${errorText(e)}` }),
        );
      }, logFailure("wallet_config"));
    });
  }, [ready]);

  useCoreEvent("wallet-session-changed", (s) => dispatch({ type: "walletStatus", status: s ?? null }));
  useCoreEvent("pause-state-changed", (p) => dispatch({ type: "paused", paused: Boolean(p) }), ready);
  useCoreEvent("watcher-notification", (n) => actions.receive(n, false), ready);
  useCoreEvent("wallet-swap-open", (p) => dispatch({ type: "coreSwap", value: { open: p } }));
  useCoreEvent("wallet-swap-request", (p) => dispatch({ type: "coreSwap", value: { request: p } }));
  useCoreEvent("wallet-rebalance-request", (p) =>
    dispatch({
      type: "walletRebalance",
      request: { templateId: String(p?.template_id ?? ""), trigger: p?.source ? String(p.source) : undefined },
    }),
  );

  // The window events by which screens ask the shell for things.
  useEffect(() => {
    const offs = [
      listenWindowEvent("__zavro_test_alert", (n) => actions.receive(n, true)),
      listenWindowEvent("zavro-open-wizard", () => actions.unfoldChat()),
      listenWindowEvent("zavro-open-smart-chart", (d) => actions.openSmartChart(d && typeof d === "object" ? d : {})),
      listenWindowEvent("zavro-open-settings", (d) => actions.openSettings(d?.section)),
      listenWindowEvent("zavro-open-swap", (d) => actions.openSwap(d && typeof d === "object" ? d : true)),
      listenWindowEvent("zavro-trading-changed", () => void actions.reloadKeyStatus()),
    ];
    return () => offs.forEach((off) => off());
  }, [actions]);

  const { alerts_popup, alerts_sound, alerts_volume } = state.settings;
  useEffect(() => {
    window.__zavroAlertConfig = { popup: alerts_popup, sound: alerts_sound, volume: alerts_volume };
  }, [alerts_popup, alerts_sound, alerts_volume]);

  const collapsed = state.chatCollapsed;
  useEffect(() => writeStored(CHAT_COLLAPSED_KEY, collapsed ? "1" : "0"), [collapsed]);

  return (
    <ActionsContext.Provider value={actions}>
      <StateContext.Provider value={state}>{children}</StateContext.Provider>
    </ActionsContext.Provider>
  );
}

// The dry-run flag as every screen reads it: "unknown" until the core's
// settings have arrived, so no screen says "live" before it is known.
export function useTradingMode(): TradingMode {
  const { ready, settings } = useShell();
  return tradingMode(ready, settings);
}
