// The wallet mode's steps of the Portfolio Manager: the core plans the swaps
// that bring the wallet on one chain to the template; here each leg is
// quoted, run through the wallet by the swap runner and its outcome recorded
// in the session the core keeps. The legs' amounts are the core's own.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { gasText, group2 } from "../../components/format";
import { errorText, invoke } from "../../core";
import type { WalletStatus } from "../../wire";
import { ErrorGroup } from "../../components/ErrorGroup";
import { groupErrors, readableError } from "../../components/feedWait";
import { isKnownVenue } from "../../wallet/swapForm";
import { VenueLogo } from "../../venues/widgets";
import { VenueQuoteTable } from "../../components/VenueQuoteTable";
import { approvedChains } from "../../components/walletText";
import { impactText } from "../../wallet/format";
import {
  finishRun,
  runWalletRebalance,
  type LegDecision,
  type LegProgress,
  type RebalanceRunDeps,
  type RunOutcome,
} from "../../wallet/rebalanceRun";
import { runSwap, swapPhaseText } from "../../wallet/swapRunner";
import { slippageField } from "../../wallet/swapForm";
import type { WalletChain } from "../../wallet/types";
import { AccountDriftView } from "./ExchangeViews";
import { dollars, platformName, type RebalanceSession } from "./model";
import type { RunWording } from "./runMode";
import type { WalletFlowProps } from "./walletFlowProps";
import { useLegQuotes, useWalletPlan, type QuoteState } from "./useWalletPlan";
import { DEFAULT_SLIPPAGE, chainDefaults, reserveNote, legIcon, legQuoteArgs, planAmountError, controlErrors, startChainId, type Leg, type WalletPlan } from "./walletFlow";
import { useWalletConfirmation } from "./walletReview";
import "../../styles/forms.css";

// `quoting`: legs without an answer are being quoted (not while the
// slippage is not a number).
export function WalletLegTable({ legs, quotes, quoting = true }: { legs: readonly Leg[]; quotes?: readonly (QuoteState | undefined)[]; quoting?: boolean }) {
  return (
    <table className="pm-order-table pm-leg-table">
      <thead>
        <tr>
          <th scope="col">Pay</th>
          <th scope="col" className="pm-ot-arrow" />
          <th scope="col">Receive</th>
          <th scope="col">Value</th>
          {quotes && <th scope="col">Venue</th>}
        </tr>
      </thead>
      <tbody>
        {legs.map((l, i) => {
          const q = quotes?.[i];
          const quote = q && "quote" in q ? q.quote : undefined;
          const cls = quote?.blocked ? "pm-bad" : quote?.warning ? "pm-warn" : "";
          return (
            <tr key={i} className={cls} data-leg={i}>
              <td className="pm-ot-qty">
                {l.full_balance ? "All" : l.amount_in} {l.from_token}
              </td>
              <td className="pm-ot-arrow">→</td>
              <td className="pm-ot-qty">
                {quote ? `${quote.amount_out} ` : ""}
                {l.to_token}
              </td>
              <td className="pm-ot-not">{dollars(l.usd)}</td>
              {quotes && (
                <td className="pm-ot-venue" title={q && "error" in q ? readableError(`${l.from_token} → ${l.to_token}`, q.error) : undefined}>
                  {!q || "loading" in q
                    ? quoting ? "quoting…" : "—"
                    : "error" in q
                      ? "no quote"
                      : `${q.quote.venue_name}${gasText(q.quote.gas_usd) ? ` · gas ≈ ${gasText(q.quote.gas_usd)}` : ""}${q.quote.blocked ? " · blocked" : ""}`}
                </td>
              )}
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

function Skipped({ plan }: { plan: WalletPlan }) {
  return (
    <>
      {(plan.skipped ?? []).map((k, i) => (
        <div key={i} className="pm-skipped">{`Skipped ${k.symbol} ($${group2(k.notional_usd)}) — ${k.reason}`}</div>
      ))}
    </>
  );
}

export function WalletRebalanceFlow({ template, step, setStep, wording, started, finished, onClose }: WalletFlowProps) {
  const [status, setStatus] = useState<WalletStatus | null>(null);
  const [chains, setChains] = useState<WalletChain[]>([]);
  const [chainId, setChainId] = useState<number | undefined>();
  const [gasReserve, setGasReserve] = useState("0");
  const [minSwap, setMinSwap] = useState("5");
  const [slippage, setSlippage] = useState(DEFAULT_SLIPPAGE);
  const [error, setError] = useState("");
  const [read, setRead] = useState(false);
  const planned = useWalletPlan({ templateId: template.id, chainId, gasReserve, minSwap }, step === "Drift");
  const { plan, loading, dropPlan } = planned;

  useEffect(() => {
    Promise.all([invoke("wallet_status"), invoke("wallet_config")]).then(
      ([st, cfg]) => {
        const approved = approvedChains(cfg.chains, st.session?.chains);
        setStatus(st);
        setChains(approved);
        const id = startChainId(approved.map((c) => c.id));
        if (id !== undefined) {
          setChainId(id);
          const d = chainDefaults(id);
          setGasReserve(d.gasReserve);
          setMinSwap(d.minSwap);
        }
        setRead(true);
      },
      (e) => {
        setError(errorText(e));
        setRead(true);
      },
    );
  }, []);

  const pickChain = (id: number) => {
    setChainId(id);
    const d = chainDefaults(id);
    setGasReserve(d.gasReserve);
    setMinSwap(d.minSwap);
    dropPlan();
  };

  if (!read) return <div className="empty pm-empty">Reading your wallet and DEX prices…</div>;
  if (!status?.session)
    return (
      <div className="empty pm-empty">
        <p>Connect a wallet in Settings → DEX Trading to rebalance it.</p>
        <p>Your keys stay in your wallet; you approve every swap there.</p>
        {error && <div className="screen-error pm-error">{error}</div>}
      </div>
    );
  if (chains.length === 0) return <div className="empty pm-empty">Your wallet hasn't approved any supported network.</div>;

  if (step === "Drift")
    return (
      <WalletDriftView
        chains={chains}
        chainId={chainId}
        onChain={pickChain}
        gasReserve={gasReserve}
        onGasReserve={setGasReserve}
        minSwap={minSwap}
        onMinSwap={setMinSwap}
        templateName={template.name}
        plan={plan}
        loading={loading}
        error={error || planned.error}
        onBack={() => setStep("Template")}
        onNext={() => setStep("Preview")}
      />
    );
  if (!plan) return null;
  const slippagePct = slippageField(slippage).value;
  if (step === "Preview" || slippagePct === null)
    return (
      <WalletSwapPreview
        plan={plan}
        wording={wording}
        slippage={slippage}
        onSlippage={setSlippage}
        onBack={() => setStep("Drift")}
        onStart={() => setStep("Execute")}
      />
    );
  return (
    <WalletSwapRun
      templateId={template.id}
      plan={plan}
      slippagePct={slippagePct}
      address={status.session.address}
      started={started}
      finished={finished}
      onBack={() => setStep("Preview")}
      onClose={onClose}
    />
  );
}

function WalletDriftView(p: {
  chains: WalletChain[];
  chainId: number | undefined;
  onChain: (id: number) => void;
  gasReserve: string;
  onGasReserve: (v: string) => void;
  minSwap: string;
  onMinSwap: (v: string) => void;
  templateName: string;
  plan: WalletPlan | null;
  loading: boolean;
  error: string;
  onBack: () => void;
  onNext: () => void;
}) {
  const plan = p.plan;
  const native = plan?.native_symbol ?? p.chains.find((c) => c.id === p.chainId)?.native_symbol ?? "";
  const legs = plan?.legs ?? [];
  return (
    <div className="pm-dashboard">
      <div className="pm-wallet-controls">
        <label className="pm-wallet-field">
          <span className="pm-stat-label">Network</span>
          <select className="key-form-input pm-wallet-input" value={p.chainId} onChange={(e) => p.onChain(Number(e.target.value))}>
            {p.chains.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        <label className="pm-wallet-field" title="Kept in your wallet to pay gas; never traded.">
          <span className="pm-stat-label">Gas reserve ({native})</span>
          <input className="key-form-input mono pm-wallet-input pm-gas" value={p.gasReserve} aria-invalid={planAmountError(p.gasReserve) ? true : undefined} onChange={(e) => p.onGasReserve(e.target.value)} />
        </label>
        <label className="pm-wallet-field" title="Swaps smaller than this are skipped — gas would eat them.">
          <span className="pm-stat-label">Min swap ($)</span>
          <input className="key-form-input mono pm-wallet-input pm-min" value={p.minSwap} aria-invalid={planAmountError(p.minSwap) ? true : undefined} onChange={(e) => p.onMinSwap(e.target.value)} />
        </label>
        <div className="pm-wallet-field">
          <span className="pm-stat-label">Template</span>
          <span>{p.templateName}</span>
        </div>
        {plan && !plan.plan?.error && (
          <div className="pm-wallet-field">
            <span className="pm-stat-label">Value (excl. reserve)</span>
            <span>{dollars(plan.plan?.portfolio_value_usd ?? 0)}</span>
          </div>
        )}
      </div>
      {controlErrors(p.gasReserve, p.minSwap, native).map((e) => (
        <div key={e} className="pm-field-error pm-wallet-error" role="alert">
          {e}
        </div>
      ))}
      {plan && plan.reserve_held > 0 && <div className="pm-muted pm-wallet-note">{reserveNote(plan)}</div>}
      {!plan && p.loading && <div className="empty pm-empty">Reading your wallet and DEX prices…</div>}
      {p.error && <div className="pm-banner pm-banner-warn">{p.error}</div>}
      {plan?.plan?.error && <div className="pm-banner pm-banner-warn">{plan.plan.error}</div>}
      {plan && (
        <div style={p.loading ? { opacity: 0.5 } : undefined}>
          <AccountDriftView
            template={null}
            plans={[{ ...plan.plan, error: null }]}
            selected={new Set([plan.plan.platform])}
            onToggle={() => undefined}
            loading={false}
            heading={platformName(plan.plan.platform)}
            unlistedText="Tokens not in the template will be swapped out."
          />
          <div className="pm-side-title">
            Planned swaps{" "}
            <span className="pm-muted">{`${legs.length} swap${legs.length === 1 ? "" : "s"} · one wallet prompt each, plus one-time token approvals`}</span>
          </div>
          {legs.length === 0 ? (
            <div className="empty pm-empty">
              {(plan.skipped ?? []).length > 0
                ? `No swap reaches your $${group2(plan.min_leg_usd)} minimum — lower Min swap to include the skipped swaps below.`
                : "Your wallet already matches the template — no swaps needed."}
            </div>
          ) : (
            <WalletLegTable legs={legs} />
          )}
          <Skipped plan={plan} />
        </div>
      )}
      <div className="pm-nav">
        <button type="button" className="btn-ghost-sm" onClick={p.onBack}>
          ← Back
        </button>
        <button
          type="button"
          className="key-form-submit pm-next"
          disabled={p.loading || !plan || !!plan.plan?.error || legs.length === 0}
          onClick={p.onNext}
        >
          Get best prices →
        </button>
      </div>
    </div>
  );
}

function WalletSwapPreview({
  plan,
  wording,
  slippage,
  onSlippage,
  onBack,
  onStart,
}: {
  plan: WalletPlan;
  wording: RunWording;
  slippage: string;
  onSlippage: (v: string) => void;
  onBack: () => void;
  onStart: () => void;
}) {
  const [open, setOpen] = useState<number | null>(null);
  const { quotes, pass, refresh } = useLegQuotes(plan, slippage);
  const review = useWalletConfirmation(plan, quotes, pass, slippage, wording.known);
  const { unquotable, value, gas, venues } = review;
  const count = plan.legs.length;
  const unquoted = groupErrors(
    quotes.flatMap((q, i) => ("error" in q ? [[`${plan.legs[i].from_token} → ${plan.legs[i].to_token}`, q.error] as const] : [])),
    "swap",
    "be quoted",
  );
  return (
    <div className="pm-confirm">
      <div className={wording.dry || !wording.known ? "pm-banner pm-banner-dry" : "pm-banner pm-banner-warn"}>
        {!wording.known
          ? "Reading the dry-run setting…"
          : wording.dry
          ? "DRY RUN is ON — each swap is quoted and simulated, nothing is sent to your wallet."
          : `LIVE — you'll approve each swap in your wallet on ${plan.chain_name}. New tokens also need a one-time approval.`}
      </div>
      <div className="pm-summary-row">
        <div>
          <div className="pm-stat-label">Network</div>
          <div>{plan.chain_name}</div>
        </div>
        <div>
          <div className="pm-stat-label">Swaps</div>
          <div>{count}</div>
        </div>
        <div>
          <div className="pm-stat-label">Value swapped</div>
          <div>{dollars(value)}</div>
        </div>
        <div>
          <div className="pm-stat-label">Est. network gas</div>
          <div>{gas}</div>
        </div>
        <div>
          <div className="pm-stat-label">Venues</div>
          <div className="pm-venue-list">
            {venues.length
              ? venues.map(([id, name]) => (
                  <span key={id} className="pm-venue-chip">
                    {isKnownVenue(id) && <VenueLogo platformId={id} size={16} />}
                    {name}
                  </span>
                ))
              : "…"}
          </div>
        </div>
        <label>
          <div className="pm-stat-label">Slippage</div>
          <input className="key-form-input mono pm-slip" value={slippage} aria-invalid={review.slippageError ? true : undefined} onChange={(e) => onSlippage(e.target.value)} />%
          {review.slippageError && <div className="pm-field-error">{review.slippageError}</div>}
        </label>
      </div>
      <div className="pm-side-title">
        Best price per swap{" "}
        <button type="button" className="pm-link" onClick={refresh}>
          Refresh quotes
        </button>
      </div>
      <WalletLegTable legs={plan.legs} quotes={quotes} quoting={!review.slippageError} />
      <ErrorGroup className="pm-leg-detail pm-bad" group={unquoted} />
      {quotes.map((q, i) => {
        const l = plan.legs[i];
        if ("error" in q) return null;
        if (!("quote" in q)) return null;
        if (q.quote.blocked) return <div key={i} className="pm-leg-detail pm-bad">{q.quote.blocked}</div>;
        return (
          <div key={i} className="pm-leg-detail">
            <button type="button" className="pm-link" onClick={() => setOpen(open === i ? null : i)}>
              {`${open === i ? "▾" : "▸"} ${l.from_token} → ${l.to_token}: min ${q.quote.min_received} ${q.quote.symbol_out} · impact ${impactText(q.quote.price_impact)}`}
            </button>
            {open === i && (
              <div className="pm-leg-venues">
                <VenueQuoteTable alternatives={q.quote.alternatives ?? []} symbolOut={q.quote.symbol_out} />
                <div className="pm-muted">Route: {q.quote.route}</div>
                {q.quote.note && <div className="pm-muted">{q.quote.note}</div>}
              </div>
            )}
          </div>
        );
      })}
      <Skipped plan={plan} />
      <div className="pm-muted">{`Quotes refresh right before each swap runs; the best venue may change then. Your ${plan.gas_reserve} ${plan.native_symbol} gas reserve is never traded.`}</div>
      <label className="pm-ack">
        <input type="checkbox" checked={review.confirmed} onChange={(e) => review.confirm(e.target.checked)} />
        <span>
          {`I'll approve ${count} swap${count === 1 ? "" : "s"} one at a time in my wallet` +
            (unquotable > 0 ? ` (${unquotable} currently can't be quoted and will be skipped)` : "") +
            ", and confirmed swaps can't be undone."}
        </span>
      </label>
      <div className="pm-confirm-foot">
        <button type="button" className="btn-ghost-sm" onClick={onBack}>
          ← Back
        </button>
        <button type="button" className="key-form-submit pm-execute" disabled={!review.canStart} onClick={onStart}>
          {wording.walletLabel}
        </button>
      </div>
    </div>
  );
}

function WalletSwapRun({
  templateId,
  plan,
  slippagePct,
  address,
  started,
  finished,
  onBack,
  onClose,
}: {
  templateId: string;
  plan: WalletPlan;
  slippagePct: number;
  address: string;
  started: (s: RebalanceSession) => void;
  finished: (s: RebalanceSession) => void;
  onBack: () => void;
  onClose: () => void;
}) {
  const [progress, setProgress] = useState<LegProgress[]>(() => plan.legs.map(() => ({ status: "queued" })));
  const [decision, setDecision] = useState<{ index: number; error: string } | null>(null);
  const [stopping, setStopping] = useState(false);
  // How the run ended when the core refused to open or to close its session.
  const [ended, setEnded] = useState<RunOutcome<RebalanceSession> | null>(null);
  const [closing, setClosing] = useState(false);
  const stop = useRef(false);
  const decide = useRef<((d: LegDecision) => void) | null>(null);
  const once = useRef(false);

  const mark = useCallback((i: number, patch: Partial<LegProgress>) => {
    setProgress((ps) => ps.map((p, j) => (j === i ? { ...p, ...patch } : p)));
  }, []);
  const deps = useMemo(
    (): RebalanceRunDeps<RebalanceSession> => ({
      start: () => invoke("wallet_rebalance_start", { templateId, plan: plan as unknown as Record<string, unknown> }),
      quote: (i) => invoke("swap_quote", legQuoteArgs(plan, plan.legs[i], slippagePct)),
      swap: (q, onPhase, onSubmitted) => runSwap(q, address, false, (phase) => onPhase(phase), onSubmitted),
      record: (sessionId, legIndex, update) => invoke("wallet_rebalance_record", { sessionId, legIndex, update }),
      finish: (sessionId, aborted) => invoke("wallet_rebalance_finish", { sessionId, aborted }),
      decide: async (index, error) => {
        setDecision({ index, error });
        const d = await new Promise<LegDecision>((resolve) => (decide.current = resolve));
        setDecision(null);
        return d;
      },
      mark,
      started,
      stopRequested: () => stop.current,
      requestStop: () => {
        stop.current = true;
        setStopping(true);
      },
      errorText,
    }),
    [templateId, plan, slippagePct, address, started, mark],
  );
  const settle = useCallback(
    (out: RunOutcome<RebalanceSession>) => {
      if (out.kind === "finished") finished(out.session);
      else setEnded(out);
    },
    [finished],
  );

  useEffect(() => {
    if (once.current) return;
    once.current = true;
    void runWalletRebalance(plan.legs, deps).then(settle);
  }, [plan, deps, settle]);

  const finishAgain = (session: RebalanceSession) => {
    setClosing(true);
    void finishRun(session, deps)
      .then(settle)
      .finally(() => setClosing(false));
  };

  const filled = progress.filter((p) => p.status === "filled").length;
  const busy = progress.some((p) => p.status === "running" || p.status === "submitted");
  return (
    <div className="pm-live">
      {ended && ended.kind !== "finished" && (
        <div className="screen-error pm-error pm-run-ended">
          {ended.kind === "refused" ? ended.error : `The swaps are done, but the session could not be closed: ${ended.error}`}
          <div className="pm-decision-actions">
            {ended.kind === "refused" ? (
              <button type="button" className="btn-ghost-sm" onClick={onBack}>
                ← Back to the review
              </button>
            ) : (
              <button type="button" className="btn-ghost-sm" disabled={closing} onClick={() => finishAgain(ended.session)}>
                Try again
              </button>
            )}
            <button type="button" className="btn-ghost-sm" disabled={closing} onClick={onClose}>
              Close
            </button>
          </div>
        </div>
      )}
      <div className="pm-summary-row">
        <div>
          <div className="pm-stat-label">Network</div>
          <div>{plan.chain_name}</div>
        </div>
        <div>
          <div className="pm-stat-label">Done</div>
          <div className="pm-live-done">
            {filled}/{plan.legs.length}
          </div>
        </div>
        {busy &&
          (stopping ? (
            <span className="pm-muted">Stopping after the current swap…</span>
          ) : (
            <button
              type="button"
              className="btn-danger-sm pm-stop"
              onClick={deps.requestStop}
            >
              Stop after this swap
            </button>
          ))}
      </div>
      <div className="pm-progress">
        <div className="pm-progress-bar" style={{ width: `${plan.legs.length ? (filled / plan.legs.length) * 100 : 0}%` }} />
      </div>
      {decision && (
        <div className="pm-banner pm-banner-warn pm-decision">
          {`Swap ${decision.index + 1} didn't complete: ${decision.error}`}
          <div className="pm-decision-actions">
            {(["retry", "skip", "stop"] as const).map((d) => (
              <button key={d} type="button" className="btn-ghost-sm" onClick={() => decide.current?.(d)}>
                {d === "retry" ? "Retry" : d === "skip" ? "Skip it" : "Stop here"}
              </button>
            ))}
          </div>
        </div>
      )}
      {plan.legs.map((l, i) => {
        const p = progress[i];
        const rowStatus = p.status === "running" ? "submitted" : p.status;
        return (
          <div key={i} className={`pm-live-order pm-wallet-leg pm-live-${rowStatus}`} data-leg={i}>
            <span className="pm-live-icon">{legIcon(p.status)}</span>
            <span className="pm-live-qty">
              {l.full_balance ? "All" : l.amount_in} {l.from_token}
            </span>
            <span>{" → "}</span>
            <span className="pm-live-sym">{p.out ?? l.to_token}</span>
            {p.venue && <span className="pm-muted">{p.venue}</span>}
            {p.phase && p.status !== "filled" && (
              <span className="swap-phase pm-leg-phase">
                {p.phase === "quoting" ? (
                  <>
                    <span className="swap-spinner" /> Getting the best price…
                  </>
                ) : (
                  swapPhaseText(p.phase, l.from_token) || p.phase
                )}
              </span>
            )}
            {p.explorer && (
              <button type="button" className="pm-link" onClick={() => void invoke("open_external", { url: String(p.explorer) }).catch(() => undefined)}>
                Explorer
              </button>
            )}
            {p.error && <span className="pm-live-err">{p.error}</span>}
            {p.note && <span className="pm-muted">{p.note}</span>}
          </div>
        );
      })}
    </div>
  );
}
