// The sidebar: product strip, pause banner, navigation, connections, status
// line and the pause toggle.

import { TABS, type Tab } from "../data/places";
import { tradingMode } from "../data/settings";
import { useEffect, useState, type ReactNode } from "react";
import { venueFeed, watchFeeds } from "../data/liveMarketStore";
import { nextChangeIn, venueDot } from "../data/venueHealth";

import logo from "../assets/logo.svg";
import { enabledVenues, type KeyStatus } from "../venues/catalogue";
import { venueLogos } from "../venues/logos";
import { VenueLogo } from "../venues/widgets";
import { BoltIcon, ChatIcon, GearIcon, ListIcon, WalletIcon } from "../components/icons";
import { useShell, useShellActions } from "../data/ShellStore";
import { healthLabel, shortAddress } from "../components/walletText";
import type { WalletStatus } from "../wire";

const NAV: Record<Tab, { label: string; icon: ReactNode }> = {
  Chat: { label: "Chat & Trade", icon: <ChatIcon /> },
  Portfolios: { label: "Portfolios", icon: <WalletIcon /> },
  Rules: { label: "Rules", icon: <BoltIcon /> },
  Reports: { label: "Reports", icon: <ListIcon /> },
  Settings: { label: "Settings", icon: <GearIcon /> },
};


// Redraws the dots on each feed change, and once more when a waiting feed's
// time-out passes.
function useFeedClock(ids: readonly string[]): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => watchFeeds(() => setNow(Date.now())), []);
  const key = ids.join(",");
  useEffect(() => {
    const waits = key
      .split(",")
      .map((id) => nextChangeIn(venueFeed(id), now))
      .filter((n): n is number => n !== null);
    if (waits.length === 0) return;
    const t = setTimeout(() => setNow(Date.now()), Math.min(...waits) + 50);
    return () => clearTimeout(t);
  }, [key, now]);
  return now;
}

function ConnectionsPanel({
  keyStatus,
  enabled,
  focusedPlatform,
  walletStatus,
  onFocus,
  onOpenSettings,
}: {
  keyStatus: KeyStatus;
  enabled: Record<string, boolean>;
  focusedPlatform: string | null;
  walletStatus: WalletStatus | null;
  onFocus: (id: string | null) => void;
  onOpenSettings: () => void;
}) {
  const venues = enabledVenues(keyStatus, enabled);
  const session = walletStatus?.session ?? null;
  const now = useFeedClock(venues.map((v) => v.id));
  return (
    <div className="connections">
      <div className="section-label">Connections</div>
      <div className="conn-list">
        <button
          type="button"
          className={focusedPlatform === null ? "conn-row active" : "conn-row"}
          onClick={() => onFocus(null)}
        >
          <span className="dot all" /> All Platforms
        </button>
        {venues.map((v) => {
          const dot = venueDot(v.label, venueFeed(v.id), now);
          return (
          <button
            type="button"
            key={v.id}
            className={focusedPlatform === v.id ? "conn-row active" : "conn-row"}
            title={`${dot.title} Click to focus.`}
            data-feed={dot.tone}
            onClick={() => onFocus(v.id)}
          >
            <span className={`dot ${dot.tone}`} />
            {venueLogos[v.id] && <VenueLogo platformId={v.id} size={14} className="conn-logo" />}
            <span className="conn-label">{v.label}</span>
          </button>
          );
        })}
        {session && (
          <button
            type="button"
            className="conn-row"
            title={`Wallet: ${healthLabel(walletStatus?.health)}`}
            onClick={onOpenSettings}
          >
            <span className={walletStatus?.health === "connected" ? "dot on" : "dot warn"} />
            <span className="conn-label">Wallet · {shortAddress(String(session.address))}</span>
          </button>
        )}
        {venues.length === 0 && !session && (
          <div className="conn-empty">No exchange enabled. Add one in Settings.</div>
        )}
      </div>
      <button type="button" className="conn-add" onClick={onOpenSettings}>
        + Add Platform
      </button>
    </div>
  );
}

export function PauseToggle({ paused, ready, onToggle }: { paused: boolean; ready: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      className={paused ? "pause-toggle paused" : "pause-toggle"}
      aria-pressed={paused}
      disabled={!ready}
      onClick={onToggle}
    >
      <span className="pause-dot" />
      {paused ? "Resume All" : "Pause All"}
    </button>
  );
}

export function Sidebar() {
  const { tab, paused, ready, settings, keyStatus, focusedPlatform, walletStatus } = useShell();
  const actions = useShellActions();
  const onTab = actions.setTab;
  // Before the settings are known the defaults show: never "Live".
  const dry = tradingMode(ready, settings) !== "live";
  return (
    <aside className="sidebar">
      {/* The window's own title bar moves and maximises it; this strip is
          marked as the drag region for shells that draw none. */}
      <div className="sidebar-brand" data-drag-region="">
        <img src={logo} alt="" width={28} height={28} />
        <span className="brand-word">ZAVRO</span>
        <span className="brand-sub">Helix</span>
      </div>
      {paused && <div className="pause-banner">All Adapters Paused — No orders or AI calls will be made</div>}
      <nav className="nav">
        {TABS.map((t) => (
          <button
            type="button"
            key={t}
            className={t === tab ? "nav-item active" : "nav-item"}
            aria-current={t === tab ? "page" : undefined}
            onClick={() => onTab(t)}
          >
            {NAV[t].icon}
            <span>{NAV[t].label}</span>
          </button>
        ))}
      </nav>
      <ConnectionsPanel
        keyStatus={keyStatus}
        enabled={settings.exchanges_enabled ?? {}}
        focusedPlatform={focusedPlatform}
        walletStatus={walletStatus}
        onFocus={actions.focus}
        onOpenSettings={() => onTab("Settings")}
      />
      <div className="sidebar-bottom">
        <div className="status-line">
          <span className={dry ? "status-dot dry" : "status-dot live"} />
          <span>{dry ? "Dry Run" : "Live"}</span>
          <span className="status-sep">·</span>
          <span>{settings.sfox_environment === "production" ? "Production" : "Staging"}</span>
        </div>
        <PauseToggle paused={paused} ready={ready} onToggle={actions.togglePause} />
      </div>
    </aside>
  );
}
