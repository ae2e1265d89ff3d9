// The swap dialog: quotes every DEX venue of a chain (or one), swaps through
// the connected wallet with the step runner, or saves the same swap as a
// limit order (a rule that asks for approval when the price hits). It also
// approves a triggered limit order within its window and edits a saved one.

import { useEffect, useMemo, useRef, useState } from "react";

import type { WalletConfig } from "../commandMap";
import { errorText, invoke } from "../core";
import type { WalletStatus } from "../wire";
import { VenueIcon } from "../venues/widgets";
import {
  APPROVAL_WINDOWS,
  DEFAULT_SLIPPAGE,
  VENUE_LABELS,
  addr,
  countdownText,
  isKnownVenue,
  limitView,
  slippageField,
  startChain,
  startTokens,
  swapAmountField,
} from "./swapForm";
import { impactText } from "./format";
import { swapPhaseText } from "./swapRunner";
import { placeLimitSwap, swapQuoteArgs, useChainTokens, useSwapQuote, useSwapRun } from "./useSwap";
import { ErrorGroup } from "../components/ErrorGroup";
import { noQuoteGroup } from "../components/feedWait";
import { gasText } from "../components/format";
import { VenueQuoteTable } from "../components/VenueQuoteTable";
import { approvedChains } from "../components/walletText";
import "../styles/forms.css";
import "./wallet.css";

type Json = Record<string, unknown>;

interface SwapTerms {
  chain_id?: number;
  token_in?: string | null;
  token_out?: string | null;
  amount?: string;
  slippage_bps?: number;
  venue?: string | null;
  approval_minutes?: number;
}

interface SwapRequest extends SwapTerms {
  rule_id: string;
  rule_name?: string;
  side: string;
  limit_price: number;
  trigger_price: number;
  expires_at: number;
}

export interface SwapDialogProps {
  walletStatus: WalletStatus | null;
  config: WalletConfig | null;
  dryRun: boolean;
  prefill?: Json | null;
  // Another swap request arrived during a run; it opens when this one closes.
  waiting?: boolean;
  onRunning?: (running: boolean) => void;
  onClose: () => void;
}

const obj = (v: unknown): Json | null => (v && typeof v === "object" ? (v as Json) : null);

function sig6(n: number): string {
  return Number.isFinite(n) ? String(Number(n.toPrecision(6))) : "—";
}

export function SwapDialog({ walletStatus, config, dryRun, prefill, waiting, onRunning, onClose }: SwapDialogProps) {
  const session = walletStatus?.session ?? null;
  const request = obj(prefill?.request) as SwapRequest | null;
  const editRule = obj(prefill?.editRule);
  const editAction = obj(editRule?.action);
  const editTerms = obj(editAction?.wallet_swap) as SwapTerms | null;
  const openTerms = obj(prefill?.open) as SwapTerms | null;
  const given: SwapTerms | null = request ?? editTerms ?? openTerms ?? null;
  const prefBase = typeof prefill?.base === "string" ? prefill.base : undefined;
  const prefSide = typeof prefill?.side === "string" ? prefill.side : undefined;
  const prefVenue = typeof prefill?.venue === "string" ? prefill.venue : undefined;

  const offered = useMemo(
    () => approvedChains(config?.chains, session?.chains),
    [config, session?.chains],
  );
  const [chainId, setChainId] = useState<number | undefined>(() =>
    startChain(offered, given?.chain_id, prefBase, given?.venue ?? prefVenue),
  );
  useEffect(() => {
    if (chainId === undefined && offered.length) setChainId(startChain(offered, given?.chain_id, prefBase, given?.venue ?? prefVenue));
  }, [chainId, offered, given?.chain_id, given?.venue, prefBase, prefVenue]);
  const chain = offered.find((c) => c.id === chainId);

  const [venueChoice, setVenueChoice] = useState<string | null>(() => {
    const v = given?.venue ?? prefVenue;
    return isKnownVenue(v) ? v : null;
  });
  const [orderType, setOrderType] = useState<"market" | "limit">(editRule ? "limit" : "market");
  const [limitText, setLimitText] = useState(() => {
    if (!editRule) return "";
    const v = editAction?.price ?? obj(editRule.trigger)?.value;
    return v === undefined || v === null ? "" : String(v);
  });
  const [minutes, setMinutes] = useState<number>(() => Number(editTerms?.approval_minutes) || 5);
  const [amount, setAmount] = useState(given?.amount ?? "");
  const [slippage, setSlippage] = useState(
    typeof given?.slippage_bps === "number" ? String(given.slippage_bps / 100) : DEFAULT_SLIPPAGE,
  );
  const [unlimited, setUnlimited] = useState(false);
  const [armed, setArmed] = useState<string | null>(null);
  const [now, setNow] = useState(() => Math.floor(Date.now() / 1000));
  const swapRun = useSwapRun(onRunning);
  const { phase, interim, final, error, setError, running } = swapRun;

  // Chain change: its venues and assets, then the tokens.
  const chainTokens = useChainTokens(chain, (c, list) => startTokens(c, list, given, prefBase, prefSide), setError);
  const { venues, tokens } = chainTokens;
  const assets = tokens?.assets ?? [];
  const pay = tokens?.pay ?? "";
  const receive = tokens?.receive ?? "";
  const firstChain = useRef(true);
  useEffect(() => {
    if (!chain) return;
    if (!firstChain.current) setError("");
    firstChain.current = false;
    // Only a new chain clears the error line.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chain?.id]);

  // A triggered request counts down to its window's end.
  useEffect(() => {
    if (!request) return;
    const t = setInterval(() => setNow(Math.floor(Date.now() / 1000)), 1000);
    return () => clearInterval(t);
  }, [request]);
  const secondsLeft = request ? request.expires_at - now : Infinity;
  const windowClosed = request ? secondsLeft <= 0 : false;

  const amountField = swapAmountField(amount);
  const slippageRead = slippageField(slippage);
  const quoteArgs = useMemo(
    () =>
      swapQuoteArgs({
        chainId,
        tokens,
        amount,
        slippage,
        venue: venueChoice,
        request: request ? { limit_price: request.limit_price, expires_at: request.expires_at } : null,
      }),
    // The request is fixed for the life of the dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [chainId, tokens, amount, slippage, venueChoice],
  );
  const quoting = Boolean(session) && !running && !final && !armed && !windowClosed;
  const quoted = useSwapQuote(quoteArgs, quoting);
  const { quote, error: quoteError, failure: quoteFailure, firstPending } = quoted;

  const payAsset = assets.find((a) => addr(a.address) === pay);
  const recvAsset = assets.find((a) => addr(a.address) === receive);
  const venueInEffect = venueChoice ?? (venues.length === 1 ? venues[0] : null);
  const isLimit = orderType === "limit" && !request;
  const { direction, base, limit, limitError, current, past, canPlace } = limitView({
    paySymbol: payAsset?.symbol,
    receiveSymbol: recvAsset?.symbol,
    limitText,
    amountText: amount,
    slippageText: slippage,
    rate: quote?.rate,
    quoteUsable: Boolean(quote && !quote.blocked),
  });
  const locked = running || Boolean(request);

  const close = () => {
    if (!running) onClose();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !running) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [running, onClose]);

  const swap = () => {
    if (quote && session) void swapRun.run(quote, session.address, unlimited);
  };

  const placeLimit = async () => {
    if (!direction || !base || !chain || !payAsset || !recvAsset || limit === null || slippageRead.value === null) return;
    setError("");
    try {
      const text = await placeLimitSwap(
        {
          editRule: editRule as { id?: string; createdAt?: string } | null,
          direction,
          base,
          limit,
          amount: amount.trim(),
          paySymbol: payAsset.symbol,
          receiveSymbol: recvAsset.symbol,
          venue: venueChoice,
          chainId: chain.id,
          pay,
          receive,
          slippagePct: slippageRead.value,
          approvalMinutes: minutes,
          now: Date.now(),
          random: Math.random,
        },
        { venueName: VENUE_LABELS[isKnownVenue(venueChoice) ? venueChoice : "uniswap"], limitText: limitText.trim(), chainName: chain.name },
      );
      setArmed(text);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const title = request
    ? "Limit order"
    : editRule
      ? "Edit limit order"
      : venueInEffect
        ? `Swap with ${VENUE_LABELS[venueInEffect] ?? venueInEffect}`
        : "Swap with multiple venues";
  const done = Boolean(final || armed);
  const fromTrading = prefill && !request && !editRule && !done;

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div className="modal-card order-entry swap-modal" role="dialog" aria-modal="true" aria-label="Swap">
        <header className="oe-header">
          <span className="oe-pair">{title}</span>
          <span className="oe-platform">
            {venueInEffect ? (
              <VenueIcon venue={venueInEffect} />
            ) : quote && isKnownVenue(quote.venue) ? (
              <>
                Best: <VenueIcon venue={quote.venue} />
              </>
            ) : null}
          </span>
        </header>

        {!venueInEffect && venues.length > 1 && !done && (
          <div className="swap-venue-strip">
            <span className="swap-venue-strip-label">Venues</span>
            {venues.map((v) => (
              <VenueIcon key={v} venue={v} />
            ))}
          </div>
        )}

        {request && !done && (
          <div className={`oe-mode-note ${windowClosed ? "dry" : "live"}`}>
            {windowClosed
              ? "The approval window closed — nothing was sent. Re-arm the rule from the Rules tab to try again."
              : `Your ${request.side} limit at ${request.limit_price} triggered (price ${request.trigger_price}). Approve within ${countdownText(secondsLeft)} — it can't fill worse than your limit.`}
          </div>
        )}
        {fromTrading && (
          <div className="oe-mode-note live">
            DEX swaps fill at market through your wallet. A limit order watches the price and asks you to approve the
            swap when it hits.{" "}
            {venueChoice ? (
              <button type="button" className="btn-link" onClick={() => setVenueChoice(null)}>
                Compare all venues
              </button>
            ) : isKnownVenue(prefVenue) ? (
              <button type="button" className="btn-link" onClick={() => setVenueChoice(prefVenue)}>
                Use <VenueIcon venue={prefVenue} /> only
              </button>
            ) : null}
          </div>
        )}

        {!session ? (
          <p className="oe-muted">Connect a wallet in Settings → DEX Trading first.</p>
        ) : final ? (
          <div className="modal-sent">
            <span className="modal-sent-check">✓</span>
            <div>{final.text}</div>
            {final.explorer && (
              <button
                type="button"
                className="btn-link"
                onClick={() => invoke("open_external", { url: final.explorer! }).catch(() => {})}
              >
                View on explorer
              </button>
            )}
            <div className="modal-actions">
              <button type="button" className="key-form-submit modal-send" onClick={onClose}>
                Done
              </button>
            </div>
          </div>
        ) : armed ? (
          <div className="modal-sent">
            <span className="modal-sent-check">✓</span>
            <div>{armed}</div>
            <div className="modal-actions">
              <button type="button" className="key-form-submit modal-send" onClick={onClose}>
                Done
              </button>
            </div>
          </div>
        ) : (
          <>
            {!request && !editRule && (
              <div className="oe-field">
                <span className="oe-label">Order type</span>
                <div className="tab-group">
                  {(["market", "limit"] as const).map((t) => (
                    <button
                      key={t}
                      type="button"
                      className={`tab-btn${orderType === t ? " active" : ""}`}
                      disabled={running}
                      onClick={() => setOrderType(t)}
                    >
                      {t === "market" ? "Market" : "Limit"}
                    </button>
                  ))}
                </div>
              </div>
            )}
            <label className="oe-field">
              <span className="oe-label">Network</span>
              <select
                className="setting-input swap-select"
                value={chainId ?? ""}
                disabled={locked}
                onChange={(e) => setChainId(Number(e.target.value))}
              >
                {offered.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name}
                  </option>
                ))}
              </select>
            </label>
            <div className="oe-field">
              <span className="oe-label">You pay</span>
              <div className="swap-row">
                <input
                  className="key-form-input mono"
                  aria-label="Amount to pay"
                  placeholder="0.0"
                  inputMode="decimal"
                  value={amount}
                  disabled={locked}
                  aria-invalid={amountField.error ? true : undefined}
                  onChange={(e) => setAmount(e.target.value)}
                />
                <select
                  className="setting-input swap-select"
                  aria-label="Token to pay"
                  value={pay}
                  disabled={locked}
                  onChange={(e) => chainTokens.setPay(e.target.value)}
                >
                  {assets.map((a) => (
                    <option key={a.symbol} value={addr(a.address)}>
                      {a.symbol}
                    </option>
                  ))}
                </select>
              </div>
              {amountField.error && <span className="swap-field-error">{amountField.error}</span>}
            </div>
            <div className="oe-field">
              <span className="oe-label">You receive</span>
              <div className="swap-row">
                <input
                  className="key-form-input mono swap-out"
                  aria-label="Amount to receive"
                  readOnly
                  value={firstPending && quoted.fetching ? "…" : (quote?.amount_out ?? "—")}
                />
                <select
                  className="setting-input swap-select"
                  aria-label="Token to receive"
                  value={receive}
                  disabled={locked}
                  onChange={(e) => chainTokens.setReceive(e.target.value)}
                >
                  {assets.map((a) => (
                    <option key={a.symbol} value={addr(a.address)}>
                      {a.symbol}
                    </option>
                  ))}
                </select>
              </div>
            </div>
            <label className="oe-field swap-options">
              <span className="oe-label">Slippage</span>
              <span className="swap-row">
                <input
                  className="key-form-input mono swap-slippage"
                  aria-label="Slippage"
                  inputMode="decimal"
                  value={slippage}
                  disabled={locked}
                  aria-invalid={slippageRead.error ? true : undefined}
                  onChange={(e) => setSlippage(e.target.value)}
                />
                %
              </span>
              {slippageRead.error && <span className="swap-field-error">{slippageRead.error}</span>}
            </label>
            {payAsset?.address && (
              <label className="oe-label swap-unlimited">
                <input
                  type="checkbox"
                  checked={unlimited}
                  disabled={running}
                  onChange={(e) => setUnlimited(e.target.checked)}
                />{" "}
                Skip future {payAsset.symbol} approvals (unlimited)
              </label>
            )}

            {isLimit && (
              <>
                {direction && base && (
                  <label className="oe-field">
                    <span className="oe-label">
                      {direction === "buy" ? "Buy" : "Sell"} {base} when the price{" "}
                      {direction === "buy" ? "drops to" : "rises to"} (USD)
                    </span>
                    <input
                      className="key-form-input mono"
                      aria-label="Limit price"
                      inputMode="decimal"
                      placeholder={current !== null ? current.toFixed(2) : ""}
                      value={limitText}
                      aria-invalid={limitError ? true : undefined}
                      onChange={(e) => setLimitText(e.target.value)}
                    />
                    {limitError && <span className="swap-field-error">{limitError}</span>}
                  </label>
                )}
                <div className="oe-field">
                  <span className="oe-label">Time to approve once it triggers</span>
                  <div className="tab-group">
                    {APPROVAL_WINDOWS.map(([m, label]) => (
                      <button
                        key={m}
                        type="button"
                        className={`tab-btn${minutes === m ? " active" : ""}`}
                        onClick={() => setMinutes(m)}
                      >
                        {label}
                      </button>
                    ))}
                  </div>
                </div>
                <div className="oe-mode-note live">
                  {!direction ? (
                    "Limit orders need a stablecoin (USDC, USDT or DAI) on one side."
                  ) : !base ? (
                    "Limit orders can watch BTC, ETH, ARB, POL and AVAX prices for now."
                  ) : (
                    <>
                      Watches <VenueIcon venue={isKnownVenue(venueChoice) ? venueChoice : "uniswap"} />
                      's {base} price{current !== null ? ` (now ≈ ${current.toFixed(2)})` : ""}. When it hits, you get
                      an alert and this swap opens for approval in your wallet — it never fills worse than your limit.
                      The app must be running.
                      {past ? " The price is already past your limit, so it will trigger right away." : ""}
                    </>
                  )}
                </div>
              </>
            )}

            {quote && (
              <div className="oe-review">
                <div className="oe-review-row">
                  <span>Rate</span>
                  <span className="mono">
                    1 {quote.symbol_in} = {sig6(Number(quote.rate))} {quote.symbol_out}
                  </span>
                </div>
                {quote.limit_min && (
                  <div className="oe-review-row">
                    <span>Floor at your limit</span>
                    <span className="mono">{quote.limit_min}</span>
                  </div>
                )}
                <div className="oe-review-row">
                  <span>Minimum received</span>
                  <span className="mono">
                    {quote.min_received} {quote.symbol_out}
                  </span>
                </div>
                <div className="oe-review-row">
                  <span>Price impact</span>
                  <span className={quote.warning ? "mono swap-warn" : "mono"}>
                    {impactText(quote.price_impact)}
                  </span>
                </div>
                <div className="oe-review-row">
                  <span>Route</span>
                  <span className="swap-route">
                    {isKnownVenue(quote.venue) ? <VenueIcon venue={quote.venue} /> : quote.venue_name} · {quote.route}
                  </span>
                </div>
                {gasText(quote.gas_usd, "$<0.01") !== null && (
                  <div className="oe-review-row">
                    <span>Est. network gas</span>
                    <span className="mono">≈ {gasText(quote.gas_usd, "$<0.01")}</span>
                  </div>
                )}
                <VenueQuoteTable alternatives={quote.alternatives ?? []} symbolOut={quote.symbol_out} />
                <div className="oe-review-row">
                  <span>ZAVRO fee</span>
                  <span className="mono">
                    {quote.fee_bips > 0
                      ? `${(quote.fee_bips / 100).toFixed(2)}% (${quote.fee_amount} ${quote.symbol_out})`
                      : "None"}
                  </span>
                </div>
                {typeof quote.usd_value === "number" && (
                  <div className="oe-review-row total">
                    <span>Value</span>
                    <span className="mono">≈ ${quote.usd_value.toLocaleString(undefined, { maximumFractionDigits: 2 })}</span>
                  </div>
                )}
                {quote.note && <div className="oe-mode-note live">{quote.note}</div>}
                {quote.warning && <div className="oe-mode-note dry">{quote.warning}</div>}
                {quote.blocked && <div className="modal-error">{quote.blocked}</div>}
              </div>
            )}

            <div className={`oe-mode-note ${dryRun ? "dry" : "live"}`}>
              {dryRun
                ? "Dry Run is ON — the swap is simulated, nothing is sent to your wallet."
                : `LIVE — you'll approve this swap on ${chain?.name ?? ""} in your wallet. Network gas is shown there.`}
            </div>

            {running && (
              <div className="swap-phase">
                <span className="swap-spinner" aria-hidden />
                <span>{phase === "working" ? "Working…" : swapPhaseText(phase!, payAsset?.symbol ?? "")}</span>
                {phase === "submitted" && interim?.explorer && (
                  <button
                    type="button"
                    className="btn-link"
                    onClick={() => invoke("open_external", { url: interim.explorer! }).catch(() => {})}
                  >
                    Explorer
                  </button>
                )}
              </div>
            )}
          </>
        )}

        {error && !done && <div className="modal-error">{error}</div>}
        {!error && quoteError && !done && <ErrorGroup className="modal-error" group={noQuoteGroup(quoteFailure)} />}
        {waiting && !running && (
          <div className="oe-mode-note live swap-waiting">
            Another swap is waiting for your approval — it opens when you close this one.{" "}
            <button type="button" className="btn-link" onClick={onClose}>
              Open it
            </button>
          </div>
        )}

        {session && !done && (
          <div className="modal-actions">
            <button type="button" className="btn-ghost-sm" disabled={running} onClick={close}>
              Cancel
            </button>
            {isLimit ? (
              <button
                type="button"
                className="key-form-submit modal-send"
                disabled={!canPlace}
                onClick={() => void placeLimit()}
              >
                {editRule ? "Save limit order" : "Place limit order"}
              </button>
            ) : (
              <button
                type="button"
                className="key-form-submit modal-send"
                disabled={!quote || Boolean(quote.blocked) || running || windowClosed}
                onClick={swap}
              >
                {running ? "Working…" : dryRun ? "Simulate swap" : "Swap"}
              </button>
            )}
          </div>
        )}
        {!session && (
          <div className="modal-actions">
            <button type="button" className="btn-ghost-sm" onClick={close}>
              Cancel
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

export default SwapDialog;
