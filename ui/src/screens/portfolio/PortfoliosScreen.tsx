// The Portfolios tab: one card per connected exchange account, or the
// wallet's tokens per chain, and the door to the Portfolio Manager for
// either.

import { useQuery } from "@tanstack/react-query";
import { useState } from "react";

import { errorText, invoke } from "../../core";
import { useShell, useShellActions } from "../../data/ShellStore";
import { shortAddress } from "../../components/walletText";
import { managerReason, switchedOffText } from "../../data/places";
import { readStored, writeStored } from "../../data/storage";
import { hasCredentials, venueCatalogue, venueLabel, type EnabledMap, type KeyStatus } from "../../venues/catalogue";
import { DexTradingPanel } from "../../wallet/DexTradingPanel";
import "../../styles/forms.css";
import { ExchangePortfolioCard } from "./ExchangePortfolioCard";
import { WalletChainCard } from "./WalletChainCard";
import { walletTotal } from "./walletOverview";
import "./portfolio.css";
import { ErrorGroup } from "../../components/ErrorGroup";
import { groupErrors } from "../../components/feedWait";

export const PORTFOLIO_TAB_KEY = "zavro.portfolioTab";
type SubTab = "exchange" | "wallet";

export function readPortfolioTab(): SubTab {
  return readStored(PORTFOLIO_TAB_KEY) === "wallet" ? "wallet" : "exchange";
}

export function connectedExchanges(keys: KeyStatus): string[] {
  return venueCatalogue.filter((v) => hasCredentials(v, keys)).map((v) => v.id);
}

export function shownExchanges(connected: readonly string[], enabled: EnabledMap, focused: string | null): string[] {
  if (focused) return connected.includes(focused) ? [focused] : [];
  return connected.filter((id) => enabled[id] !== false);
}

function walletPortfolioQuery(address: string | undefined) {
  return {
    queryKey: ["wallet-portfolio", address ?? ""],
    queryFn: () => invoke("wallet_portfolio"),
    enabled: !!address,
    retry: false,
  };
}

export default function PortfoliosScreen() {
  const s = useShell();
  const a = useShellActions();
  const [tab, setTabState] = useState<SubTab>(readPortfolioTab);
  const setTab = (t: SubTab) => {
    setTabState(t);
    writeStored(PORTFOLIO_TAB_KEY, t);
  };

  const connected = connectedExchanges(s.keyStatus);
  const shown = shownExchanges(connected, s.settings.exchanges_enabled ?? {}, s.focusedPlatform);
  const address = s.walletStatus?.session?.address;
  const wallet = useQuery(walletPortfolioQuery(address));
  const chains = address ? (wallet.data ?? []) : [];
  const funded = chains.filter((c) => (c.holdings?.length ?? 0) > 0);
  const unread = groupErrors(
    chains.filter((c) => !!c.error).map((c) => [c.chain, c.error as string] as const),
    "network",
  );

  let sub: string;
  if (tab === "wallet") {
    sub = address
      ? `Your wallet ${shortAddress(address)}` +
        (wallet.data ? ` · ${walletTotal(chains).text}` : "")
      : "The assets in your connected Web3 wallet.";
  } else if (s.focusedPlatform) {
    sub = `Focused on ${venueLabel(s.focusedPlatform)}`;
  } else {
    sub = `One card per enabled exchange (${shown.length} of ${connected.length} connected).`;
  }

  const managerBlocked = managerReason(tab, connected.length, !!address);
  const loadingWallet = wallet.isFetching;

  return (
    <section className="screen screen-portfolios" data-screen="Portfolios">
      <header className="screen-header portfolio-header">
        <div className="portfolio-heading">
          <h1 className="screen-title">Portfolios</h1>
          <div className="screen-sub">{sub}</div>
        </div>
        <div className="exchange-portfolio-card-actions">
          {tab === "wallet" && address && (
            <button type="button" className="btn-ghost-sm" disabled={loadingWallet} onClick={() => void wallet.refetch()}>
              {loadingWallet ? "…" : "Refresh"}
            </button>
          )}
          <button
            type="button"
            className="key-form-submit pm-open-btn"
            disabled={managerBlocked !== null}
            title={
              managerBlocked ??
              (tab === "wallet" ? "Rebalance your wallet to a target allocation" : "Rebalance your accounts to a target allocation")
            }
            onClick={() => a.openPortfolioManager(tab === "wallet" ? "wallet" : "exchanges")}
          >
            Portfolio Manager
          </button>
        </div>
      </header>
      <div className="screen-body">
        <div className="pm-mode-toggle portfolio-tabs">
          <button type="button" className={tab === "exchange" ? "pm-mode-btn active" : "pm-mode-btn"} onClick={() => setTab("exchange")}>
            {connected.length > 0 ? `Exchanges (${connected.length})` : "Exchanges"}
          </button>
          <button type="button" className={tab === "wallet" ? "pm-mode-btn active" : "pm-mode-btn"} onClick={() => setTab("wallet")}>
            Wallet
          </button>
        </div>
        {tab === "exchange" &&
          (shown.length === 0 ? (
            <div className="empty portfolio-empty">
              <p>{connected.length === 0 ? "No exchange connected yet." : switchedOffText(connected.length)}</p>
              <button type="button" className="key-form-submit" onClick={() => a.openSettings("exchanges")}>
                Go to Settings → Exchanges
              </button>
            </div>
          ) : (
            <div className="exchange-portfolio-grid">
              {shown.map((id) => (
                <ExchangePortfolioCard key={id} platform={id} />
              ))}
            </div>
          ))}
        {tab === "wallet" &&
          (!address ? (
            <div className="portfolio-wallet-connect">
              <div className="section-label">DEX Trading</div>
              <DexTradingPanel walletStatus={s.walletStatus} walletConfig={s.walletConfig} walletInitError={s.walletInitError} />
            </div>
          ) : (
            <>
              {wallet.isError && <div className="screen-error">{errorText(wallet.error)}</div>}
              {!wallet.data && wallet.isFetching && <div className="empty">Reading your wallet…</div>}
              <ErrorGroup group={unread} />
              {wallet.data && funded.length === 0 && !wallet.isError && !unread.sentence && (
                <div className="empty">Your wallet has no balances on its approved networks.</div>
              )}
              {funded.length > 0 && (
                <div className="exchange-portfolio-grid">
                  {funded.map((c) => (
                    <WalletChainCard
                      key={c.chain_id}
                      chain={c}
                      config={s.walletConfig}
                      onSwap={(open) => a.openSwap({ open })}
                    />
                  ))}
                </div>
              )}
            </>
          ))}
      </div>
    </section>
  );
}
