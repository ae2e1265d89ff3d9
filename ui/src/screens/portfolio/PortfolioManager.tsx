// The Portfolio Manager: a full-window overlay that walks one rebalance run
// from a target allocation (a template) through each account's drift, the
// review of the core's planned orders and the run itself to its report. The
// core plans and sizes every order; the overlay only shows its figures and
// sends back the plans it was given.

import { CopyIcon, InfoIcon, PencilIcon, WarningIcon } from "../../components/icons";
import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";

import { errorText, invoke, logFailure } from "../../core";
import { group2, num } from "../../components/format";
import { useTradingMode } from "../../data/ShellStore";
import { AllocationRing } from "./AllocationRing";
import { runWording } from "./runMode";
import { AccountDriftView, RebalanceLiveView, RebalanceReview } from "./ExchangeViews";
import {
  STEPS,
  STEP_LABELS,
  assetColour,
  byWeight,
  canSave,
  dollars,
  platformName,
  reportCounts,
  residualMark,
  ringAllocations,
  signed2,
  statusIcon,
  statusWord,
  templateToSave,
  orderNumberText,
  totalText,
  weightField,
  type AllocationTemplate,
  type EditorRow,
  type RebalanceSession,
  type Step,
} from "./model";
import { useExchangePlans, useRebalanceRun } from "./useExchangeRebalance";
import { WalletRebalanceFlow } from "./WalletRebalanceFlow";
import "../../styles/forms.css";

export type ManagerMode = "exchanges" | "wallet";

export { SESSION_POLL_MS } from "./useExchangeRebalance";

const SUGGESTIONS = ["BTC", "ETH", "SOL", "XRP", "LTC", "ADA", "DOGE", "USDC", "USDT", "USD"];

interface Draft {
  id: string;
  name: string;
  rows: EditorRow[];
}

function TemplateEditor({
  draft,
  busy,
  onSave,
  onCancel,
}: {
  draft: Draft;
  busy: boolean;
  onSave: (t: AllocationTemplate) => void;
  onCancel: () => void;
}) {
  const [name, setName] = useState(draft.name);
  const [rows, setRows] = useState<EditorRow[]>(draft.rows);
  const setRow = (i: number, patch: Partial<EditorRow>) => setRows((rs) => rs.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <div className="arb-builder pm-builder">
      <div className="arb-title">{draft.id ? "Edit template" : "New template"}</div>
      <input
        className="key-form-input pm-name-input"
        placeholder="Template name"
        aria-label="Template name"
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      <div className="pm-builder-body">
        <div className="pm-asset-rows">
          <datalist id="pm-asset-suggestions">
            {SUGGESTIONS.map((s) => (
              <option key={s} value={s} />
            ))}
          </datalist>
          {rows.map((r, i) => (
            <div key={i} className="pm-asset-row">
              <span className="dot" style={{ background: assetColour(r.symbol) }} />
              <input
                className="key-form-input pm-asset-sym"
                placeholder="ASSET"
                list="pm-asset-suggestions"
                value={r.symbol}
                onChange={(e) => setRow(i, { symbol: e.target.value.toUpperCase() })}
              />
              <input
                className="key-form-input pm-asset-wt"
                type="text"
                inputMode="decimal"
                aria-label={`Weight of ${r.symbol || "asset"}`}
                aria-invalid={weightField(r.weight).error ? true : undefined}
                value={r.weight}
                onChange={(e) => setRow(i, { weight: e.target.value })}
              />
              <span className="pm-pct">%</span>
              <button type="button" className="btn-ghost-sm" aria-label="Remove" onClick={() => setRows((rs) => rs.filter((_, j) => j !== i))}>
                ×
              </button>
              {r.symbol.trim() !== "" && weightField(r.weight).error && <div className="pm-weight-error">{weightField(r.weight).error}</div>}
            </div>
          ))}
          <button type="button" className="btn-ghost-sm pm-add-asset" onClick={() => setRows((rs) => [...rs, { symbol: "", weight: "0" }])}>
            + Add asset
          </button>
        </div>
        <div className="pm-builder-donut">
          <AllocationRing segments={rows.map((r) => ({ symbol: r.symbol, value: weightField(r.weight).value ?? 0 }))} size={96} />
          <div className={canSave("x", rows) ? "pm-weight-total ok" : "pm-weight-total bad"}>{totalText(rows)}</div>
        </div>
      </div>
      <div className="arb-footer">
        <button type="button" className="btn-ghost-sm" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="key-form-submit pm-save"
          disabled={!canSave(name, rows) || busy}
          onClick={() => onSave(templateToSave(draft.id, name, rows))}
        >
          Save template
        </button>
      </div>
    </div>
  );
}

export function TemplateLibrary({
  templates,
  busy,
  onUse,
  onChanged,
  onError,
}: {
  templates: readonly AllocationTemplate[];
  busy: boolean;
  onUse: (t: AllocationTemplate) => void;
  onChanged: () => void;
  onError: (text: string) => void;
}) {
  const [draft, setDraft] = useState<Draft | null>(null);
  if (draft)
    return (
      <TemplateEditor
        draft={draft}
        busy={busy}
        onCancel={() => setDraft(null)}
        onSave={(template) =>
          invoke("save_template", { template }).then(
            () => {
              setDraft(null);
              onChanged();
            },
            (e) => onError(errorText(e)),
          )
        }
      />
    );
  const rowsOf = (t: AllocationTemplate) => (t.assets ?? []).map((a) => ({ symbol: a.symbol, weight: String(a.target_weight) }));
  return (
    <div className="pm-templates-screen">
      <div className="pm-side-title">Templates</div>
      <div className="pm-template-grid">
        <button
          type="button"
          className="pm-template-create"
          title="Create a new template"
          onClick={() => setDraft({ id: "", name: "", rows: [{ symbol: "BTC", weight: "0" }] })}
        >
          <span className="pm-template-create-plus">+</span>
          <span className="pm-template-create-label">Create a Template</span>
        </button>
        {templates.map((t) => (
          <div key={t.id} className="pm-template-card" data-template={t.id}>
            <button type="button" className="pm-template-card-main" title="Use this template" onClick={() => onUse(t)}>
              <span className="pm-template-card-donut">
                <AllocationRing segments={(t.assets ?? []).map((a) => ({ symbol: a.symbol, value: num(a.target_weight) }))} size={56} />
              </span>
              <span className="pm-template-card-info">
                <span className="pm-template-card-name">{t.name}</span>
                <span className="pm-template-card-legend">
                  {byWeight(t.assets ?? []).map((a) => (
                    <span key={a.symbol} className="pm-template-card-asset">
                      {a.symbol} {Math.round(num(a.target_weight))}%
                    </span>
                  ))}
                </span>
              </span>
            </button>
            <div className="pm-template-actions">
              <button type="button" className="btn-ghost-sm" title="Edit" onClick={() => setDraft({ id: t.id, name: t.name, rows: rowsOf(t) })}>
                <PencilIcon />
              </button>
              <button
                type="button"
                className="btn-ghost-sm"
                title="Duplicate"
                onClick={() => setDraft({ id: "", name: `${t.name} (copy)`, rows: rowsOf(t) })}
              >
                <CopyIcon />
              </button>
              <button
                type="button"
                className="btn-ghost-sm pm-template-delete"
                title="Delete"
                onClick={() => invoke("delete_template", { id: t.id }).then(onChanged, (e) => onError(errorText(e)))}
              >
                ×
              </button>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

function Pie({ title, segments }: { title: string; segments: { symbol: string; value: number }[] }) {
  return (
    <div className="pm-pie">
      <div className="pm-stat-label">{title}</div>
      <AllocationRing segments={segments} size={72} />
      <div className="pm-pie-legend">
        {segments.map((s) => (
          <span key={s.symbol}>
            {s.symbol} {s.value.toFixed(1)}%
          </span>
        ))}
      </div>
    </div>
  );
}

export function RebalanceReport({
  session,
  exportPath,
  onExport,
  onNew,
  onDone,
}: {
  session: RebalanceSession;
  exportPath: string | null;
  onExport: () => void;
  onNew: () => void;
  onDone: () => void;
}) {
  const log = useQuery({
    queryKey: ["rebalance-log", session.id, session.status],
    queryFn: () => invoke("read_rebalance_log", { sessionId: session.id }).catch(() => ""),
    enabled: session.id !== "pending",
    staleTime: Infinity,
  });
  const c = reportCounts(session);
  const issues = session.status !== "complete";
  const orders = session.accounts.flatMap((a) => a.orders ?? []);
  return (
    <div className="pm-report">
      <div className={issues ? "pm-report-head issues" : "pm-report-head ok"}>
        <span className="pm-report-check">{issues ? <WarningIcon /> : "✓"}</span>
        <span className="pm-report-title">{issues ? `Rebalance ${statusWord(session.status)}` : "Rebalance complete"}</span>
        {session.dry_run && <span className="pm-tag-dry">DRY RUN</span>}
      </div>
      <div className="pm-summary-row">
        <div>
          <div className="pm-stat-label">Value rebalanced</div>
          <div>{dollars(c.value)}</div>
        </div>
        <div>
          <div className="pm-stat-label">Filled</div>
          <div className="pm-ok">{c.filled}</div>
        </div>
        {c.partial > 0 && (
          <div>
            <div className="pm-stat-label">Partial Complete</div>
            <div className="pm-warn">{c.partial}</div>
          </div>
        )}
        {c.open > 0 && (
          <div>
            <div className="pm-stat-label">Open</div>
            <div className="pm-warn">{c.open}</div>
          </div>
        )}
        {c.failed > 0 && (
          <div>
            <div className="pm-stat-label">Failed</div>
            <div className="pm-bad">{c.failed}</div>
          </div>
        )}
        {c.skipped > 0 && (
          <div>
            <div className="pm-stat-label">Skipped</div>
            <div>{c.skipped}</div>
          </div>
        )}
        <div>
          <div className="pm-stat-label">Total fees</div>
          <div>${group2(c.fees)}</div>
        </div>
        <div>
          <div className="pm-stat-label">Max residual drift</div>
          <div className={residualMark(c.maxResidual)}>{c.maxResidual.toFixed(2)}%</div>
        </div>
      </div>
      {c.open > 0 && (
        <div className="pm-banner pm-banner-warn">
          {`${c.open} order${c.open === 1 ? "" : "s"} still open / unconfirmed — manage or cancel in Reports → Open Orders.`}
        </div>
      )}
      {session.accounts.map((a) => {
        const os = a.orders ?? [];
        const n = (st: string) => os.filter((o) => o.status === st).length;
        let line = `${n("filled")} filled`;
        if (n("partial") > 0) line += ` · ${n("partial")} partial`;
        if (n("submitted") > 0) line += ` · ${n("submitted")} open`;
        if (n("failed") > 0) line += ` · ${n("failed")} failed`;
        if (num(a.retry_count) > 0) line += ` · retries ${a.retry_count}`;
        return (
          <div key={a.platform} className="pm-report-acct" data-platform={a.platform}>
            <div className="pm-report-acct-head">
              <span>{platformName(a.platform)}</span>
              <span className={`pm-pill pm-pill-${a.status}`}>{statusWord(a.status)}</span>
              <span className="pm-muted">{line}</span>
            </div>
            <div className="pm-pies">
              <Pie title="Before" segments={ringAllocations(a.initial_allocations, "actual_weight")} />
              <span className="pm-pie-arrow">→</span>
              <Pie title="Target" segments={ringAllocations(a.final_allocations, "target_weight")} />
              <span className="pm-pie-arrow">→</span>
              <Pie title="After" segments={ringAllocations(a.final_allocations, "actual_weight")} />
            </div>
            <table className="pm-resid-table pm-order-table">
              <thead>
                <tr className="pm-resid-head">
                  <th>Asset</th>
                  <th>Actual / Target</th>
                  <th title="Residual drift: how far the final allocation still sits from target, after fees, lot rounding, and price moves during fills.">
                    Residual <InfoIcon />
                  </th>
                </tr>
              </thead>
              <tbody>
                {(a.final_allocations ?? []).map((f) => (
                  <tr key={f.symbol}>
                    <td style={{ color: assetColour(f.symbol) }}>{f.symbol}</td>
                    <td>
                      {num(f.actual_weight).toFixed(1)}% / {Math.round(num(f.target_weight))}%
                    </td>
                    <td className={residualMark(f.residual_drift)}>{signed2(f.residual_drift)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        );
      })}
      <div className="pm-outcome-head">Orders</div>
      {orders.length === 0 ? (
        <div className="empty pm-empty">No orders generated.</div>
      ) : (
        orders.map((o, i) => (
          <div key={`${o.action}-${o.symbol}-${i}`} className={`pm-outcome pm-live-${o.status}`}>
            <span className="pm-live-icon">{statusIcon(o.status)}</span>
            <span className="pm-live-act">{o.action}</span>
            <span className="pm-live-sym" style={{ color: assetColour(o.symbol) }}>
              {o.symbol}
              {o.scaled ? " (scaled)" : ""}
            </span>
            <span className="pm-outcome-fill">
              {orderNumberText(num(o.qty_filled))} / {orderNumberText(o.qty_ordered)}
              {o.fill_price ? ` @ ${orderNumberText(o.fill_price)}` : ""}
              {o.venue ? ` via ${o.venue}` : ""}
            </span>
            {o.fee_usd !== null && o.fee_usd !== undefined && (
              <span className="pm-outcome-fee">
                {o.action === "SWAP" ? "gas" : "fee"} ${group2(num(o.fee_usd))}
              </span>
            )}
            {o.tx_url && (
              <button type="button" className="pm-link" onClick={() => void invoke("open_external", { url: String(o.tx_url) }).catch(logFailure("open_external"))}>
                Explorer
              </button>
            )}
            <span className={`pm-outcome-stat pm-stat-${o.status}`}>{statusWord(o.status)}</span>
            {o.error && <span className="pm-outcome-err">{o.error}</span>}
          </div>
        ))
      )}
      <div className="pm-outcome-head">Session log</div>
      <pre className="pm-eventlog pm-logbox">{log.data ? log.data : log.isSuccess ? "No log file found." : ""}</pre>
      {session.log_path && <div className="pm-muted pm-logpath">Log file: {session.log_path}</div>}
      {exportPath && <div className="pm-muted pm-logpath pm-csv-path">CSV saved: {exportPath}</div>}
      <div className="pm-confirm-foot">
        <button type="button" className="btn-ghost-sm" onClick={onExport}>
          Export CSV to Desktop
        </button>
        <button type="button" className="btn-ghost-sm" onClick={onNew}>
          New rebalance
        </button>
        <button type="button" className="key-form-submit" onClick={onDone}>
          Done
        </button>
      </div>
    </div>
  );
}

export function PortfolioManager({
  mode: initialMode = "exchanges",
  initialTemplateId,
  trigger,
  onClose,
}: {
  mode?: ManagerMode;
  initialTemplateId?: string;
  trigger?: string;
  onClose: () => void;
}) {
  const [step, setStep] = useState<Step>("Template");
  const [mode, setMode] = useState<ManagerMode>(initialMode);
  const wording = runWording(useTradingMode());
  const [templates, setTemplates] = useState<AllocationTemplate[]>([]);
  const [template, setTemplate] = useState<AllocationTemplate | null>(null);
  const [error, setError] = useState("");
  const [now, setNow] = useState(() => Date.now());
  const initialDone = useRef(false);
  const planned = useExchangePlans(setError);
  const { plans, selected, loading, acknowledged, plannedAt, chosen, computePlans } = planned;
  const run = useRebalanceRun(step, setStep, setError);
  const { session, log, exportPath, starting, retry, started, finished } = run;

  const loadTemplates = useCallback(
    () =>
      invoke("list_templates").then(
        (list) => {
          const ts = list ?? [];
          setTemplates(ts);
          return ts;
        },
        (e) => {
          setError(errorText(e));
          setTemplates([]);
          return [] as AllocationTemplate[];
        },
      ),
    [],
  );

  useEffect(() => {
    void loadTemplates().then((ts) => {
      if (initialDone.current || !initialTemplateId) return;
      initialDone.current = true;
      const t = ts.find((x) => x.id === initialTemplateId);
      if (!t) {
        setError("That template no longer exists.");
        return;
      }
      setTemplate(t);
      setStep("Drift");
    });
  }, [loadTemplates, initialTemplateId]);

  // The review's snapshot age runs on this clock.
  useEffect(() => {
    if (step !== "Drift" && step !== "Preview") return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [step]);

  const useTemplate = (t: AllocationTemplate) => {
    setTemplate(t);
    setStep("Drift");
    setError("");
    if (mode === "exchanges") computePlans(t, true);
  };

  const execute = () => {
    if (template && wording.known) run.execute(template, wording.dry, chosen);
  };
  const newRebalance = () => {
    setStep("Drift");
    run.reset();
    if (template) planned.startOver(template, mode === "exchanges");
  };

  const index = STEPS.indexOf(step);
  const age = plannedAt ? Math.max(0, Math.floor((now - plannedAt) / 1000)) : 0;

  return (
    <div className="pm-overlay" role="dialog" aria-label="Portfolio Manager" data-step={step} data-mode={mode}>
      <div className="pm-header">
        <div className="pm-title">Portfolio Manager</div>
        <div className="pm-steps">
          {STEPS.map((s, i) => (
            <div key={s} className={`pm-step ${i < index ? "done" : i === index ? "active" : "upcoming"}`} data-step={s}>
              <span className="pm-step-num">{i < index ? "✓" : i + 1}</span>
              <span className="pm-step-label">{STEP_LABELS[s]}</span>
            </div>
          ))}
        </div>
        {step !== "Execute" && (
          <button type="button" className="pm-close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        )}
      </div>
      <div className="pm-body">
        {error && <div className="screen-error pm-error">{error}</div>}
        {trigger && step === "Drift" && (
          <div className="pm-banner pm-banner-warn pm-trigger">
            {trigger === "chat" ? (
              "Your AI assistant"
            ) : (
              <>
                {"Rule "}
                <b>{trigger}</b>
              </>
            )}
            {" asked to rebalance your wallet to "}
            <b>{template?.name ?? ""}</b>
            {". Review the swaps below — nothing happens until you approve each one in your wallet."}
          </div>
        )}
        {step === "Template" && (
          <>
            <div className="pm-mode-row">
              <span className="pm-stat-label">What to rebalance</span>
              <div className="pm-mode-toggle">
                <button type="button" className={mode === "exchanges" ? "pm-mode-btn active" : "pm-mode-btn"} onClick={() => setMode("exchanges")}>
                  Exchange accounts
                </button>
                <button type="button" className={mode === "wallet" ? "pm-mode-btn active" : "pm-mode-btn"} onClick={() => setMode("wallet")}>
                  Wallet (DEX)
                </button>
              </div>
              <span className="pm-muted pm-mode-hint">
                {mode === "wallet"
                  ? "Rebalance your connected wallet on one network — best price per swap across Uniswap, Aero, Pharaoh, PancakeSwap, SushiSwap and Definitive."
                  : "Rebalance your connected exchange accounts."}
              </span>
            </div>
            <TemplateLibrary
              templates={templates}
              busy={starting}
              onUse={useTemplate}
              onChanged={() => void loadTemplates()}
              onError={setError}
            />
          </>
        )}
        {mode === "wallet" && (step === "Drift" || step === "Preview" || step === "Execute") && template && (
          <WalletRebalanceFlow template={template} step={step} setStep={setStep} wording={wording} started={started} finished={finished} onClose={onClose} />
        )}
        {mode === "exchanges" && step === "Drift" && (
          <AccountDriftView
            template={template}
            plans={plans}
            selected={selected}
            loading={loading}
            onToggle={planned.toggle}
          />
        )}
        {mode === "exchanges" && step === "Preview" && (
          <RebalanceReview
            plans={chosen}
            wording={wording}
            ageSeconds={age}
            onRefresh={() => template && computePlans(template, false)}
            acknowledged={acknowledged}
            onAcknowledge={planned.acknowledge}
            onExecute={execute}
            busy={starting || loading}
          />
        )}
        {mode === "exchanges" && step === "Execute" && (
          <RebalanceLiveView session={session} onRetry={retry} onAbort={run.abort} log={log} />
        )}
        {step === "Report" && session && (
          <RebalanceReport session={session} exportPath={exportPath} onExport={run.exportCsv} onNew={newRebalance} onDone={onClose} />
        )}
      </div>
      {mode === "exchanges" && (step === "Drift" || step === "Preview") && (
        <div className="pm-nav">
          <button type="button" className="btn-ghost-sm" onClick={() => setStep(step === "Drift" ? "Template" : "Drift")}>
            ← Back
          </button>
          {step === "Drift" && (
            <button
              type="button"
              className="key-form-submit pm-next"
              disabled={chosen.length === 0 || loading}
              onClick={() => {
                planned.openReview();
                setStep("Preview");
              }}
            >
              Rebalance selected →
            </button>
          )}
        </div>
      )}
    </div>
  );
}
