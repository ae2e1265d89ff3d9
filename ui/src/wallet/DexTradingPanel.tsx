// The DEX Trading panel: pairs a wallet (a QR code for a phone, a link for a
// wallet on this computer), shows the session, the networks it approved, the
// balances and the recent transactions, and turns Hyperliquid trading on or
// off. Shown in Settings, on the Portfolios screen and in the wallet modal.

import { useCallback, useEffect, useRef, useState } from "react";

import type { WalletConfig } from "../commandMap";
import { errorText, invoke } from "../core";
import { useLatestRequest } from "../data/latestRequest";
import { dispatchWindowEvent } from "../eventMap";
import { PairingQr } from "../components/PairingQr";
import { useCoreEvent } from "../data/ShellStore";
import type { WalletSession, WalletStatus } from "../wire";
import { tokenAmount } from "../components/format";
import { healthBadge, healthLabel, shortAddress, txBadge } from "./format";
import type { ChainBalances, HyperliquidStatus, TrackedTx } from "./types";
import { connectWallet, disconnectWallet, walletRequest } from "../data/walletConnect";
import "../styles/forms.css";
import "./wallet.css";
import { ErrorGroup } from "../components/ErrorGroup";
import { groupErrors } from "../components/feedWait";

const COPIED_MS = 1500;
const QR_SIZE = 184;
const RECENT_SHOWN = 5;

type Mode = "phone" | "desktop";

export interface DexTradingPanelProps {
  walletStatus: WalletStatus | null;
  walletConfig: WalletConfig | null;
  walletInitError: string | null;
  onOpenSwap?: () => void;
}

function useCopied(): [string | null, (what: string, text: string) => void] {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = useCallback((what: string, text: string) => {
    navigator.clipboard?.writeText(text).catch(() => {});
    setCopied(what);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(null), COPIED_MS);
  }, []);
  return [copied, copy];
}

export function DexTradingPanel({ walletStatus, walletConfig, walletInitError, onOpenSwap }: DexTradingPanelProps) {
  const [pairing, setPairing] = useState<{ uri: string; mode: Mode } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [copied, copy] = useCopied();
  const shown = useRef<string | null>(null);
  const session = walletStatus?.session ?? null;
  const inWindow = typeof window !== "undefined" && Boolean(window.__HELIX__);

  const startPairing = async (mode: Mode) => {
    setError("");
    setBusy(true);
    try {
      const { uri, approval } = await connectWallet();
      shown.current = uri;
      setPairing({ uri, mode });
      approval.then(
        () => {
          if (shown.current === uri) {
            shown.current = null;
            setPairing(null);
          }
        },
        () => {
          if (shown.current === uri) {
            shown.current = null;
            setPairing(null);
          }
          setError("The connection was rejected or timed out. Try again.");
        },
      );
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const cancelPairing = () => {
    shown.current = null;
    setPairing(null);
  };

  if (!walletConfig) {
    return (
      <div className="safety-card wallet-panel">
        <div className="setting-row">
          <div>
            <div className="setting-label">Connect your wallet</div>
            <div className="setting-hint">
              {inWindow
                ? "Starting the wallet connection…"
                : "Wallet connection runs in the ZAVRO Helix desktop app. Open the app to connect your wallet."}
            </div>
          </div>
        </div>
      </div>
    );
  }

  const shownError = walletInitError || error;
  const health = walletStatus?.health;
  return (
    <div className="safety-card wallet-panel">
      {shownError && (
        <div className="screen-error" role="alert">
          {shownError}
        </div>
      )}
      {!session && !pairing && (
        <div className="setting-row wallet-pairing">
          <div>
            <div className="setting-label">Connect your wallet</div>
            <div className="setting-hint">
              Trade on Uniswap, Aero, Pharaoh, PancakeSwap, SushiSwap and Definitive from your own wallet. You approve
              every trade in your wallet — ZAVRO never holds your keys or funds.
            </div>
          </div>
          <div className="setting-input-row wallet-actions">
            <button
              type="button"
              className="btn-sm primary"
              disabled={Boolean(walletInitError) || busy}
              onClick={() => void startPairing("phone")}
            >
              Scan with phone
            </button>
            <button
              type="button"
              className="btn-sm"
              disabled={Boolean(walletInitError) || busy}
              onClick={() => void startPairing("desktop")}
            >
              Wallet on this computer
            </button>
          </div>
        </div>
      )}
      {pairing?.mode === "phone" && (
        <div className="setting-row wallet-pairing">
          <div>
            <div className="setting-label">Scan with your phone</div>
            <ol className="wallet-steps">
              <li>Open your wallet app (MetaMask, Rainbow, Trust, Coinbase Wallet…)</li>
              <li>Tap Scan or WalletConnect and point it at this code</li>
              <li>Approve the connection in the app</li>
            </ol>
            <div className="setting-hint">Waiting for approval…</div>
            <div className="setting-input-row wallet-actions">
              <button type="button" className="btn-sm" onClick={() => setPairing({ uri: pairing.uri, mode: "desktop" })}>
                Use a wallet on this computer
              </button>
              <button type="button" className="btn-ghost-sm" onClick={cancelPairing}>
                Cancel
              </button>
            </div>
          </div>
          <PairingQr url={pairing.uri} size={QR_SIZE} className="wallet-qr" label="WalletConnect QR code" />
        </div>
      )}
      {pairing?.mode === "desktop" && (
        <div className="setting-row wallet-pairing">
          <div>
            <div className="setting-label">Connect a wallet on this computer</div>
            <div className="setting-hint">
              Open the link in a desktop wallet that supports WalletConnect, or copy it into your wallet's WalletConnect
              option. Then approve the connection.
            </div>
            <div className="setting-hint">Waiting for approval…</div>
            <div className="setting-input-row wallet-actions">
              <button
                type="button"
                className="btn-sm primary"
                onClick={() => invoke("wallet_open_pairing", { uri: pairing.uri }).catch((e) => setError(errorText(e)))}
              >
                Open wallet app
              </button>
              <button type="button" className="btn-sm" onClick={() => copy("link", pairing.uri)}>
                {copied === "link" ? "Copied" : "Copy link"}
              </button>
              <button type="button" className="btn-ghost-sm" onClick={() => setPairing({ uri: pairing.uri, mode: "phone" })}>
                Scan with phone instead
              </button>
              <button type="button" className="btn-ghost-sm" onClick={cancelPairing}>
                Cancel
              </button>
            </div>
          </div>
        </div>
      )}
      {session && (
        <>
          <div className="setting-row">
            <div>
              <div className="setting-label">
                {session.peer_name || "Wallet"} · {shortAddress(session.address)}
              </div>
              <div className="setting-hint">
                <span className={`wallet-badge ${healthBadge(health)}`}>{healthLabel(health)}</span> Renews
                automatically · expires {session.expiry ? new Date(session.expiry * 1000).toLocaleString() : "—"}
                {walletStatus?.extend_error ? ` · renewal failed: ${walletStatus.extend_error}` : ""}
              </div>
            </div>
            <div className="setting-input-row wallet-actions">
              {onOpenSwap && (
                <button type="button" className="btn-sm primary" onClick={onOpenSwap}>
                  Swap
                </button>
              )}
              <button type="button" className="btn-sm" onClick={() => copy("address", session.address)}>
                {copied === "address" ? "Copied" : "Copy address"}
              </button>
              {health !== "connected" && !pairing && (
                <button type="button" className="btn-sm" disabled={busy} onClick={() => void startPairing("phone")}>
                  Reconnect
                </button>
              )}
              <button type="button" className="btn-ghost-sm" onClick={() => void disconnectWallet()}>
                Disconnect
              </button>
            </div>
          </div>
          <div className="setting-row">
            <div className="setting-label">Networks</div>
            <div className="wallet-chips">
              {walletConfig.chains.map((c) => {
                const approved = session.chains?.includes(c.id) ?? false;
                return (
                  <span
                    key={c.id}
                    className={approved ? "wallet-chip" : "wallet-chip off"}
                    title={approved ? "Approved by wallet" : "Not approved by this wallet"}
                  >
                    {c.name}
                  </span>
                );
              })}
            </div>
          </div>
          <WalletBalances address={session.address} config={walletConfig} onError={setError} />
          <RecentWalletTransactions />
        </>
      )}
      <HyperliquidTradingRow session={session} />
    </div>
  );
}

function WalletBalances({
  address,
  config,
  onError,
}: {
  address: string;
  config: WalletConfig;
  onError: (text: string) => void;
}) {
  const [balances, setBalances] = useState<ChainBalances[] | null>(null);
  const [loading, setLoading] = useState(false);
  const loads = useLatestRequest();
  const load = useCallback(() => {
    const mine = loads.begin();
    setLoading(true);
    invoke("wallet_balances").then(
      (b) => {
        if (!mine.isLatest()) return;
        setBalances(Array.isArray(b) ? b : []);
        setLoading(false);
      },
      (e) => {
        if (!mine.isLatest()) return;
        setBalances(null);
        setLoading(false);
        onError(errorText(e));
      },
    );
  }, [onError, loads]);
  useEffect(() => {
    setBalances(null);
    load();
  }, [address, load]);
  const chainName = (b: ChainBalances) => config.chains.find((c) => c.id === b.chain_id)?.name ?? b.chain;
  return (
    <div className="setting-row wallet-balances-row">
      <div className="wallet-balances">
        <div className="setting-label">Balances</div>
        {balances ? (
          balances.map((b) => (
            <div className="wallet-balance-line" key={b.chain_id}>
              <span className="wallet-balance-chain">{chainName(b)}</span>
              <span className="wallet-balance-assets">
                {b.error
                  ? "Unavailable"
                  : b.assets.length === 0
                    ? "No balances"
                    : b.assets.map((a) => `${tokenAmount(Number(a.amount))} ${a.symbol}`).join(" · ")}
              </span>
            </div>
          ))
        ) : (
          <div className="setting-hint">{loading ? "Loading…" : "—"}</div>
        )}
        {balances && (
          <ErrorGroup
            group={groupErrors(
              balances.filter((b) => !!b.error).map((b) => [chainName(b), b.error as string] as const),
              "network",
            )}
          />
        )}
      </div>
      <button type="button" className="btn-sm" disabled={loading} onClick={load}>
        Refresh
      </button>
    </div>
  );
}

export function RecentWalletTransactions() {
  const [txs, setTxs] = useState<TrackedTx[]>([]);
  const load = useCallback(() => {
    invoke("wallet_transactions").then(
      (list) => setTxs(Array.isArray(list) ? list : []),
      () => {},
    );
  }, []);
  useEffect(load, [load]);
  useCoreEvent("wallet-tx-updated", load);
  if (txs.length === 0) return null;
  return (
    <div className="setting-row wallet-balances-row">
      <div className="wallet-balances">
        <div className="setting-label">Recent transactions</div>
        {txs.slice(0, RECENT_SHOWN).map((tx) => {
          const badge = txBadge(tx.status);
          return (
            <div className="wallet-balance-line wallet-tx" key={tx.hash} data-hash={tx.hash}>
              <span className={`wallet-badge ${badge.cls}`}>{badge.label}</span>
              <span className="wallet-balance-assets">{tx.summary}</span>
              <button
                type="button"
                className="btn-ghost-sm"
                onClick={() => invoke("open_external", { url: tx.explorer_url }).catch(() => {})}
              >
                Explorer
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
}

type HlPhase = "sign" | "submit" | "disable" | null;

export function HyperliquidTradingRow({ session }: { session: WalletSession | null }) {
  const [status, setStatus] = useState<HyperliquidStatus | null>(null);
  const [phase, setPhase] = useState<HlPhase>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    invoke("hyperliquid_status").then(setStatus, () => {});
  }, []);
  const apply = (s: HyperliquidStatus) => {
    setStatus(s);
    dispatchWindowEvent("zavro-trading-changed");
  };
  // One enable flow at a time: a second press before the first answer would
  // ask the wallet to sign a second trading key.
  const enabling = useRef(false);
  const enable = async () => {
    if (enabling.current) return;
    enabling.current = true;
    setError("");
    setPhase("sign");
    try {
      const begin = await invoke("hyperliquid_enable_begin");
      const signature = await walletRequest<string>(begin.chain_id, "eth_signTypedData_v4", [
        begin.address,
        JSON.stringify(begin.typed_data),
      ]);
      setPhase("submit");
      apply(await invoke("hyperliquid_enable_finish", { signature: String(signature) }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      enabling.current = false;
      setPhase(null);
    }
  };
  const disable = async () => {
    setError("");
    setPhase("disable");
    try {
      apply(await invoke("hyperliquid_disable"));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setPhase(null);
    }
  };
  if (!status) return null;
  const mismatch =
    session && status.account && session.address.toLowerCase() !== status.account.toLowerCase()
      ? " (This is a different wallet from the one connected now.)"
      : "";
  return (
    <div className="setting-row wallet-hyperliquid">
      <div>
        <div className="setting-label">Hyperliquid trading</div>
        <div className="setting-hint">
          {status.enabled ? (
            <>
              <span className="wallet-badge on">Enabled</span> Trading for {shortAddress(status.account ?? "")} via agent{" "}
              {shortAddress(status.agent ?? "")}. It can place and cancel orders but can never withdraw.{mismatch}
            </>
          ) : phase === "sign" ? (
            "Approve the request in your wallet…"
          ) : phase === "submit" ? (
            "Registering with Hyperliquid…"
          ) : (
            "Trade Hyperliquid perps and spot from ZAVRO. Your wallet signs once to approve a trading key that ZAVRO keeps in your keychain — it can trade on your Hyperliquid account but can never withdraw or transfer funds. Needs USDC deposited on Hyperliquid."
          )}
        </div>
        {error && <div className="modal-error">{error}</div>}
      </div>
      {status.enabled ? (
        <button type="button" className="btn-sm" disabled={phase !== null} onClick={() => void disable()}>
          Turn off
        </button>
      ) : (
        <button type="button" className="btn-sm primary" disabled={!session || phase !== null} onClick={() => void enable()}>
          {phase ? "Waiting…" : "Enable trading"}
        </button>
      )}
    </div>
  );
}
