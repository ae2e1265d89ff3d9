// The root of the interface: loads the settings and the pause flag, keeps the
// state several screens share, lays out the frame and routes the window
// events by which screens ask each other for things.

import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";

import { invoke, listen, type UnlistenFn } from "../core";
import { ScreenPlace } from "../screens/ScreenPlace";
import { hasCredentials, venueById, type KeyStatus } from "../venues/catalogue";
import { AlertToasts } from "./AlertToasts";
import { ChatColumn, ChatColumnResizer, ChatRail } from "./ChatColumn";
import { playAlertChime } from "./chime";
import {
  ALERT_TOAST_MS,
  pushActivity,
  pushToast,
  routeNotification,
  toastId,
  type Notification,
  type Toast,
} from "./notifications";
import { withDefaults, settingsDefaults, type AppSettings } from "./settings";
import { Sidebar, type Tab, type WalletStatus } from "./Sidebar";
import { CHAT_COLLAPSED_KEY, readStored, writeStored } from "./storage";
import { UpdateBanner } from "./UpdateBanner";
import { WalletModal } from "./WalletModal";
import { WelcomeDialog } from "./WelcomeDialog";

type Prefill = true | Record<string, unknown>;

// Loaded on first visit, so the frame's first paint never waits for it.
const SettingsScreen = lazy(() => import("../screens/settings/SettingsScreen"));
// The market pane brings the chart library; the frame paints without it.
const ChatTradeView = lazy(() => import("../screens/market/ChatTradeView"));

interface WalletConfig {
  project_id: string;
  chains: unknown[];
}

const TAB_TITLES: Record<Tab, string> = {
  Chat: "Chat & Trade",
  Portfolios: "Portfolios",
  Rules: "Rules",
  Reports: "Reports",
  Settings: "Settings",
};

const SETTINGS_SCROLL_TRIES = 20;
const SETTINGS_SCROLL_MS = 50;

// Listens to a core event for the life of the component.
function useCoreEvent<T>(event: string, handler: (payload: T) => void, enabled = true) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let off: UnlistenFn | null = null;
    let live = true;
    listen<T>(event, (e) => latest.current(e.payload)).then(
      (u) => (live ? (off = u) : u()),
      () => {},
    );
    return () => {
      live = false;
      off?.();
    };
  }, [event, enabled]);
}

function useWindowEvent(name: string, handler: (detail: unknown) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const on = (e: Event) => latest.current((e as CustomEvent).detail);
    window.addEventListener(name, on);
    return () => window.removeEventListener(name, on);
  }, [name]);
}

export function swapDialogKey(prefill: Prefill): string {
  if (prefill === true) return "swap";
  const req = prefill.request as Record<string, unknown> | undefined;
  if (req) return `req-${req.rule_id}-${req.expires_at}`;
  const open = prefill.open as Record<string, unknown> | undefined;
  if (open) return `open-${open.chain_id}-${open.token_in}-${open.token_out}-${open.amount}`;
  const edit = prefill.editRule as Record<string, unknown> | undefined;
  if (edit) return `edit-${edit.id}`;
  return "swap";
}

export interface SmartChart {
  pair?: string;
  platform?: string;
  timeframe?: string;
  name?: string;
  pairs?: unknown;
  platforms?: unknown;
}

// What the assistant is told the user is looking at.
export function viewContext(
  tab: Tab,
  smartChart: SmartChart | null,
  marketContext: Record<string, unknown> | null,
): Record<string, unknown> {
  if (tab !== "Chat") return { tab };
  if (smartChart) return { tab: "Smart Chart", pair: smartChart.pair };
  return { tab: "Chat", ...(marketContext ?? {}) };
}

export function AppShell() {
  const [paused, setPaused] = useState(false);
  const [ready, setReady] = useState(false);
  const [tab, setTab] = useState<Tab>("Chat");
  const [settings, setSettings] = useState<AppSettings>({ ...settingsDefaults });
  const [activity, setActivity] = useState<Notification[]>([]);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [keyStatus, setKeyStatus] = useState<KeyStatus>({});
  const [walletStatus, setWalletStatus] = useState<WalletStatus | null>(null);
  const [walletConfig, setWalletConfig] = useState<WalletConfig | null>(null);
  const [swapDialog, setSwapDialog] = useState<Prefill | null>(null);
  const [pendingSwap, setPendingSwap] = useState<Prefill | null>(null);
  const [walletRebalance, setWalletRebalance] = useState<{ templateId: string; trigger?: string } | null>(null);
  const [focusedPlatform, setFocusedPlatform] = useState<string | null>(null);
  const [chatCollapsed, setChatCollapsed] = useState(() => readStored(CHAT_COLLAPSED_KEY) === "1");
  const [chatUnread, setChatUnread] = useState(false);
  const [welcomeDismissed, setWelcomeDismissed] = useState(false);
  const [smartChart, setSmartChart] = useState<SmartChart | null>(null);
  const [marketContext, setMarketContext] = useState<Record<string, unknown> | null>(null);
  const [, setChatAsk] = useState<{ text: string; nonce: number } | null>(null);
  const rowRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    document.documentElement.setAttribute("data-theme", "dark");
  }, []);

  // Start-up: wallet status first, then pause flag, settings and keys together.
  useEffect(() => {
    let live = true;
    invoke<WalletStatus>("wallet_status").then((s) => live && setWalletStatus(s ?? null), () => {});
    Promise.allSettled([
      invoke<boolean>("get_pause_state"),
      invoke<Partial<AppSettings>>("get_settings"),
      invoke<KeyStatus>("key_status"),
    ]).then(([pause, loaded, keys]) => {
      if (!live) return;
      if (keys.status === "fulfilled") setKeyStatus(keys.value && typeof keys.value === "object" ? keys.value : {});
      else console.error("key_status failed:", keys.reason);
      if (pause.status !== "fulfilled" || loaded.status !== "fulfilled") {
        console.error("start-up load failed:", pause.status === "rejected" ? pause.reason : (loaded as PromiseRejectedResult).reason);
        return;
      }
      setPaused(pause.value === true);
      setSettings(withDefaults(loaded.value));
      setReady(true);
    });
    return () => {
      live = false;
    };
  }, []);

  useCoreEvent<WalletStatus>("wallet-session-changed", (s) => setWalletStatus(s ?? null));

  // A notification: activity list, then toast, chime and order-book flash.
  const receive = useCallback((payload: Notification | null | undefined, preview: boolean) => {
    const n: Notification = payload && typeof payload === "object" ? payload : {};
    setActivity((list) => pushActivity(list, n));
    const route = routeNotification(n, window.__zavroAlertConfig, Date.now(), { preview });
    if (route.flash) {
      window.__zavroLastFlash = route.flash;
      window.dispatchEvent(new CustomEvent("zavro-ob-flash", { detail: route.flash }));
    }
    if (route.toast) {
      const id = toastId(n.ts);
      setToasts((list) => pushToast(list, { ...n, id }));
      // Not cancelled on dismissal: a timer whose toast is gone does nothing.
      if (route.toast === "timed") {
        setTimeout(() => setToasts((list) => list.filter((t) => t.id !== id)), ALERT_TOAST_MS);
      }
    }
    if (route.chimeVolume !== null) playAlertChime(route.chimeVolume);
  }, []);

  useCoreEvent<boolean>("pause-state-changed", (p) => setPaused(Boolean(p)), ready);
  useCoreEvent<Notification>("watcher-notification", (n) => receive(n, false), ready);
  useWindowEvent("__zavro_test_alert", (detail) => receive(detail as Notification, true));

  useEffect(() => {
    if (!ready) return;
    invoke<WalletConfig>("wallet_config").then(
      (c) => setWalletConfig(c ?? null),
      (e) => console.error("wallet_config failed:", e),
    );
  }, [ready]);

  useEffect(() => {
    window.__zavroAlertConfig = {
      popup: settings.alerts_popup,
      sound: settings.alerts_sound,
      volume: settings.alerts_volume,
    };
  }, [settings.alerts_popup, settings.alerts_sound, settings.alerts_volume]);

  const saveSettings = useCallback((record: AppSettings) => {
    setSettings(record);
    invoke<Partial<AppSettings>>("save_settings", { settings: record }).then(
      (reply) => setSettings(withDefaults(reply)),
      (e) => console.error("save_settings failed:", e),
    );
  }, []);

  const reloadKeyStatus = useCallback(() => {
    invoke<KeyStatus>("key_status").then(
      (keys) => setKeyStatus(keys && typeof keys === "object" ? keys : {}),
      (e) => console.error("key_status failed:", e),
    );
  }, []);

  const togglePause = () => {
    invoke("set_pause_state", { paused: !paused }).catch(() => {});
  };

  // A focused venue that is switched off, or that has no keys and no entry
  // of its own, is no longer focused. Keys are reported per credential
  // field, so a venue's keys count through its catalogue fields as well as
  // under its own id.
  useEffect(() => {
    if (!focusedPlatform) return;
    const enabled = settings.exchanges_enabled ?? {};
    const has = Object.prototype.hasOwnProperty.call(enabled, focusedPlatform);
    const keyed = keyStatus[focusedPlatform] === true || hasCredentials(venueById(focusedPlatform), keyStatus);
    if (enabled[focusedPlatform] === false || (!keyed && !has)) {
      setFocusedPlatform(null);
    }
  }, [focusedPlatform, settings.exchanges_enabled, keyStatus]);

  const unfoldChat = useCallback(() => {
    setChatCollapsed(false);
    setChatUnread(false);
  }, []);
  useEffect(() => writeStored(CHAT_COLLAPSED_KEY, chatCollapsed ? "1" : "0"), [chatCollapsed]);

  useWindowEvent("zavro-open-wizard", () => unfoldChat());
  useWindowEvent("zavro-open-smart-chart", (detail) =>
    setSmartChart(detail && typeof detail === "object" ? (detail as SmartChart) : {}),
  );
  useWindowEvent("zavro-open-settings", (detail) => {
    setTab("Settings");
    const section = (detail as { section?: string } | undefined)?.section;
    if (!section) return;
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
  });
  const walletSession = walletStatus?.session ?? null;
  useWindowEvent("zavro-open-swap", (detail) => {
    const request: Prefill = detail && typeof detail === "object" ? (detail as Record<string, unknown>) : true;
    if (walletSession) setSwapDialog(request);
    else setPendingSwap(request);
  });
  useEffect(() => {
    if (pendingSwap && walletSession) {
      setSwapDialog(pendingSwap);
      setPendingSwap(null);
    }
  }, [pendingSwap, walletSession]);

  useCoreEvent<Record<string, unknown>>("wallet-swap-open", (p) => setSwapDialog({ open: p }));
  useCoreEvent<Record<string, unknown>>("wallet-swap-request", (p) => setSwapDialog({ request: p }));
  useCoreEvent<{ template_id?: string; source?: string }>("wallet-rebalance-request", (p) => {
    setTab("Portfolios");
    setWalletRebalance((open) =>
      open ?? { templateId: String(p?.template_id ?? ""), trigger: p?.source ? String(p.source) : undefined },
    );
  });

  const closeWelcome = (dontShow: boolean) => {
    setWelcomeDismissed(true);
    if (dontShow) saveSettings({ ...settings, onboarding_done: true });
  };

  const mergeSmartChart = useCallback((next: Record<string, unknown>) => {
    setSmartChart((open) => {
      if (!open) return open;
      const changed = Object.entries(next).some(([k, v]) => (open as Record<string, unknown>)[k] !== v);
      return changed ? { ...open, ...next } : open;
    });
  }, []);
  const askChat = useCallback(
    (text: string) => {
      unfoldChat();
      setChatAsk({ text, nonce: Date.now() });
    },
    [unfoldChat],
  );

  const dismissToast = useCallback((id: string) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  const withChat = tab !== "Settings";
  const swapKey = useMemo(() => (swapDialog ? swapDialogKey(swapDialog) : null), [swapDialog]);

  return (
    <div className="app" data-ready={ready ? "" : undefined} data-activity-count={activity.length}>
      <Sidebar
        tab={tab}
        onTab={setTab}
        paused={paused}
        ready={ready}
        settings={settings}
        keyStatus={keyStatus}
        focusedPlatform={focusedPlatform}
        walletStatus={walletStatus}
        onFocus={setFocusedPlatform}
        onTogglePause={togglePause}
      />
      <main className="content">
        <UpdateBanner />
        {/* The assistant column stays mounted on Settings too, hidden, so
            its conversation survives a visit there. */}
        <div className={withChat ? "content-row" : "content-row content-full"} ref={rowRef}>
          {tab === "Settings" ? (
            <Suspense fallback={<ScreenPlace id={tab} title={TAB_TITLES[tab]} />}>
              <SettingsScreen
                settings={settings}
                onSettingsChange={saveSettings}
                onAccountsChanged={reloadKeyStatus}
                walletStatus={walletStatus}
                walletConfig={walletConfig}
                walletInitError={null}
                onOpenSwap={() => setSwapDialog(true)}
              />
            </Suspense>
          ) : tab === "Chat" ? (
            <section className="screen screen-market" data-screen="Chat">
              <header className="screen-header">
                <h1 className="screen-title">{TAB_TITLES.Chat}</h1>
              </header>
              <Suspense fallback={<div className="screen-body" />}>
                <ChatTradeView
                  focusedPlatform={focusedPlatform}
                  keyStatus={keyStatus}
                  enabledMap={settings.exchanges_enabled ?? {}}
                  onContextChange={setMarketContext}
                  smartChart={smartChart}
                  onCloseSmartChart={() => setSmartChart(null)}
                  onSmartChartChange={(s) => mergeSmartChart({ ...s })}
                  onAskChat={askChat}
                />
              </Suspense>
            </section>
          ) : (
            <ScreenPlace key={tab} id={tab} title={TAB_TITLES[tab]} />
          )}
          {withChat &&
            (chatCollapsed ? (
              <ChatRail unread={chatUnread} onExpand={unfoldChat} />
            ) : (
              <ChatColumnResizer rowRef={rowRef} />
            ))}
          <ChatColumn
            collapsed={chatCollapsed || !withChat}
            onCollapse={() => setChatCollapsed(true)}
            context={viewContext(tab, smartChart, marketContext)}
          />
        </div>
      </main>
      {walletRebalance && <div className="overlay-slot" data-slot="wallet-portfolio-manager" hidden />}
      {pendingSwap && <WalletModal onClose={() => setPendingSwap(null)} />}
      {swapKey && <div className="overlay-slot" data-slot="swap-dialog" data-key={swapKey} hidden />}
      <AlertToasts
        toasts={toasts}
        onDismiss={dismissToast}
        onWalletAction={(id) => {
          dismissToast(id);
          setTab("Settings");
        }}
      />
      {ready && !welcomeDismissed && settings.onboarding_done !== true && (
        <WelcomeDialog
          onClose={closeWelcome}
          onGoToSettings={(dontShow) => {
            setTab("Settings");
            closeWelcome(dontShow);
          }}
        />
      )}
    </div>
  );
}
