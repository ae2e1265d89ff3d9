// The root of the interface: lays out the frame (sidebar, the tab's screen,
// the assistant column, dialogs and toasts) over the shell store, which
// loads the settings and the pause flag, keeps the state several screens
// share and routes the window events by which screens ask each other for
// things. Each screen, the assistant column and each modal render inside an
// error boundary, so the frame outlives any of them failing.

import { lazy, Suspense, useMemo, useRef } from "react";

import { AssistantChat } from "../assistant/AssistantChat";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { nextFramePainted } from "../data/afterPaint";
import type { Tab } from "../data/places";
import { tradingMode } from "../data/settings";
import type { Prefill, SmartChart } from "../data/shellState";
import { ShellProvider, useShell, useShellActions } from "../data/ShellStore";
import { ScreenPlace } from "../screens/ScreenPlace";
import { AlertToasts } from "./AlertToasts";
import { ChatColumn, ChatColumnResizer, ChatRail } from "./ChatColumn";
import { Sidebar } from "./Sidebar";
import { UpdateBanner } from "./UpdateBanner";
import { WalletModal } from "./WalletModal";
import { WelcomeDialog } from "./WelcomeDialog";

export type { SmartChart } from "../data/shellState";

// Loaded on first visit, so the frame's first paint never waits for it.
const SettingsScreen = lazy(() => import("../screens/settings/SettingsScreen"));
// The market pane brings the chart library. It reads the settings, so it is
// shown once the core's answers are in, and fetched only after the frame
// with those answers is on screen: neither that frame nor the first one
// waits for its scripts.
const ChatTradeView = lazy(() => nextFramePainted().then(() => import("../screens/market/ChatTradeView")));
const PortfoliosScreen = lazy(() => import("../screens/portfolio/PortfoliosScreen"));
const WalletPortfolioManager = lazy(() => import("../screens/portfolio/WalletPortfolioManager"));
// The wallet connection panel (with its QR code) and the swap dialog open on
// demand.
const DexTradingPanel = lazy(() => import("../wallet/DexTradingPanel").then((m) => ({ default: m.DexTradingPanel })));
const SwapDialog = lazy(() => import("../wallet/SwapDialog"));
const RulesTab = lazy(() => import("../screens/rules/RulesScreen"));
const ReportsTab = lazy(() => import("../screens/reports/ReportsScreen"));

export const TAB_TITLES: Record<Tab, string> = {
  Chat: "Chat & Trade",
  Portfolios: "Portfolios",
  Rules: "Rules",
  Reports: "Reports",
  Settings: "Settings",
};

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

// The failure of a screen takes the screen's place in the row.
function ScreenBoundary({ tab, children }: { tab: Tab; children: React.ReactNode }) {
  return (
    <ErrorBoundary key={tab} name={TAB_TITLES[tab]} className="screen boundary-screen">
      {children}
    </ErrorBoundary>
  );
}

function TabScreen({ tab, ready }: { tab: Tab; ready: boolean }) {
  if (tab === "Settings")
    return (
      <Suspense fallback={<ScreenPlace id={tab} title={TAB_TITLES[tab]} />}>
        <SettingsScreen />
      </Suspense>
    );
  if (tab === "Chat")
    return (
      <section className="screen screen-market" data-screen="Chat">
        <header className="screen-header">
          <h1 className="screen-title">{TAB_TITLES.Chat}</h1>
        </header>
        <Suspense fallback={<div className="screen-body" />}>
          {ready ? <ChatTradeView /> : <div className="screen-body" />}
        </Suspense>
      </section>
    );
  if (tab === "Rules")
    return (
      <Suspense fallback={<ScreenPlace id={tab} title={TAB_TITLES[tab]} />}>
        <RulesTab />
      </Suspense>
    );
  if (tab === "Portfolios")
    return (
      <Suspense fallback={<ScreenPlace id={tab} title={TAB_TITLES[tab]} />}>
        <PortfoliosScreen />
      </Suspense>
    );
  if (tab === "Reports")
    return (
      <Suspense fallback={<ScreenPlace id={tab} title={TAB_TITLES[tab]} />}>
        <ReportsTab />
      </Suspense>
    );
  return <ScreenPlace key={tab} id={tab} title={TAB_TITLES[tab]} />;
}

function Frame() {
  const s = useShell();
  const a = useShellActions();
  const rowRef = useRef<HTMLDivElement>(null);
  const withChat = s.tab !== "Settings";
  const swapKey = useMemo(() => (s.swapDialog ? swapDialogKey(s.swapDialog) : null), [s.swapDialog]);
  const context = useMemo(() => viewContext(s.tab, s.smartChart, s.marketContext), [s.tab, s.smartChart, s.marketContext]);

  return (
    <div className="app" data-ready={s.ready ? "" : undefined} data-activity-count={s.activity.length}>
      <Sidebar />
      <main className="content">
        <UpdateBanner />
        {/* On Settings the assistant column takes no room and is not shown,
            but stays mounted: a reply still on its way would otherwise be
            lost with the visit, and the conversation comes back as it was. */}
        <div className={withChat ? "content-row" : "content-row content-full"} ref={rowRef}>
          <ScreenBoundary tab={s.tab}>
            <TabScreen tab={s.tab} ready={s.ready} />
          </ScreenBoundary>
          {withChat &&
            (s.chatCollapsed ? (
              <ChatRail unread={s.chatUnread} onExpand={a.unfoldChat} />
            ) : (
              <ChatColumnResizer rowRef={rowRef} />
            ))}
          <ErrorBoundary name="AI Chat" className="chat-col boundary-column">
            <ChatColumn collapsed={s.chatCollapsed || !withChat} onCollapse={a.collapseChat} context={context}>
              <AssistantChat
                paused={s.paused}
                environment={String(s.settings.sfox_environment ?? "")}
                focusedPlatform={s.focusedPlatform}
                viewContext={context}
                onAfterResponse={a.chatReplied}
                seed={s.chatSeed}
                ask={s.chatAsk}
                onCollapse={a.collapseChat}
                analysisDepth={s.settings.analysis_depth}
                onAnalysisDepthChange={(analysis_depth) => a.changeSettings({ analysis_depth })}
              />
            </ChatColumn>
          </ErrorBoundary>
        </div>
      </main>
      {s.walletRebalance && (
        <ErrorBoundary name="Portfolio Manager" className="boundary-modal" onClose={a.closeWalletRebalance}>
          <div data-slot="wallet-portfolio-manager">
            <Suspense fallback={null}>
              <WalletPortfolioManager
                mode={s.walletRebalance.mode}
                initialTemplateId={s.walletRebalance.templateId}
                trigger={s.walletRebalance.trigger}
                onClose={a.closeWalletRebalance}
              />
            </Suspense>
          </div>
        </ErrorBoundary>
      )}
      {s.pendingSwap && (
        <ErrorBoundary name="Wallet connection" className="boundary-modal" onClose={a.dropPendingSwap}>
          <WalletModal onClose={a.dropPendingSwap}>
            <Suspense fallback={null}>
              <DexTradingPanel walletStatus={s.walletStatus} walletConfig={s.walletConfig} walletInitError={s.walletInitError} />
            </Suspense>
          </WalletModal>
        </ErrorBoundary>
      )}
      {swapKey && s.swapDialog && (
        <div className="overlay-slot-filled" data-slot="swap-dialog" data-key={swapKey}>
          <ErrorBoundary key={swapKey} name="Swap" className="boundary-modal" onClose={a.closeSwap}>
            <Suspense fallback={null}>
              <SwapDialog
                key={swapKey}
                walletStatus={s.walletStatus}
                config={s.walletConfig}
                dryRun={tradingMode(s.ready, s.settings) !== "live"}
                prefill={s.swapDialog === true ? null : s.swapDialog}
                waiting={s.waitingSwap !== null}
                onRunning={a.swapRunning}
                onClose={a.closeSwap}
              />
            </Suspense>
          </ErrorBoundary>
        </div>
      )}
      <ErrorBoundary name="Notifications" className="boundary-modal">
        <AlertToasts
          toasts={s.toasts}
          onDismiss={a.dismissToast}
          onWalletAction={(id) => {
            a.dismissToast(id);
            a.setTab("Settings");
          }}
        />
      </ErrorBoundary>
      {s.ready && !s.welcomeDismissed && s.settings.onboarding_done !== true && (
        <ErrorBoundary name="Welcome" className="boundary-modal" onClose={() => a.dismissWelcome(false)}>
          <WelcomeDialog
            onClose={a.dismissWelcome}
            onGoToSettings={(dontShow) => {
              a.setTab("Settings");
              a.dismissWelcome(dontShow);
            }}
          />
        </ErrorBoundary>
      )}
    </div>
  );
}

export function AppShell() {
  return (
    <ShellProvider>
      <Frame />
    </ShellProvider>
  );
}
