// The Portfolio Manager: a full-window overlay that walks one rebalance run
// from a target allocation (a template) through each account's drift, the
// review of the core's planned orders and the run itself to its report. The
// core plans and sizes every order; the overlay only shows its figures and
// sends back the plans it was given.

import { CopyIcon, InfoIcon, PencilIcon, WarningIcon } from "../../shell/icons";
import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";

import { errorText, invoke, logFailure } from "../../core";
import { group2, num } from "../../components/format";
import { useCoreEvent } from "../../shell/ShellStore";
import { AllocationRing } from "./AllocationRing";
import { AccountDriftView, RebalanceLiveView, RebalanceReview } from "./ExchangeViews";
import {
  STEPS,
  STEP_LABELS,
  applyEvent,
  eventLine,
  mergeSession,
  assetColour,
  byWeight,
  canSave,
  dollars,
  platformName,
  provisionalSession,
  reportCounts,
  residualMark,
  ringAllocations,
  signed2,
  statusIcon,
  statusWord,
  templateToSave,
  totalOk,
  usablePlans,
  weightTotal,
  type AccountPlan,
  type AllocationTemplate,
  type EditorRow,
  type RebalanceEvent,
  type RebalanceSession,
  type Step,
} from "./model";
import { WalletRebalanceFlow } from "./WalletRebalanceFlow";

export type ManagerMode = "exchanges" | "wallet";

export const SESSION_POLL_MS = 1500;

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
  const total = weightTotal(rows);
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
                type="number"
                min={0}
                max={100}
                step={0.1}
                value={r.weight}
                onChange={(e) => setRow(i, { weight: e.target.value })}
              />
              <span className="pm-pct">%</span>
              <button type="button" className="btn-ghost-sm" aria-label="Remove" onClick={() => setRows((rs) => rs.filter((_, j) => j !== i))}>
                ×
              </button>
            </div>
          ))}
          <button type="button" className="btn-ghost-sm pm-add-asset" onClick={() => setRows((rs) => [...rs, { symbol: "", weight: "0" }])}>
            + Add asset
          </button>
        </div>
        <div className="pm-builder-donut">
          <AllocationRing segments={rows.map((r) => ({ symbol: r.symbol, value: num(r.weight) }))} size={96} />
          <div className={totalOk(total) ? "pm-weight-total ok" : "pm-weight-total bad"}>{total.toFixed(1)}%</div>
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
                className="btn-ghost-sm"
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
              {num(o.qty_filled).toFixed(6)} / {num(o.qty_ordered).toFixed(6)}
              {o.fill_price ? ` @ ${o.fill_price}` : ""}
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
  const [dryRun, setDryRun] = useState(false);
  const [templates, setTemplates] = useState<AllocationTemplate[]>([]);
  const [template, setTemplate] = useState<AllocationTemplate | null>(null);
  const [plans, setPlans] = useState<AccountPlan[]>([]);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [loading, setLoading] = useState(false);
  const [acknowledged, setAcknowledged] = useState(false);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState("");
  const [plannedAt, setPlannedAt] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [session, setSession] = useState<RebalanceSession | null>(null);
  const [log, setLog] = useState<string[]>([]);
  const [exportPath, setExportPath] = useState<string | null>(null);
  const initialDone = useRef(false);
  const planRequest = useRef(0);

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

  const computePlans = useCallback((t: AllocationTemplate) => {
    const n = ++planRequest.current;
    setLoading(true);
    setError("");
    invoke("compute_rebalance_plan", { templateId: t.id, platforms: null })
      .then(
        (list) => {
          if (n !== planRequest.current) return;
          const ps = list ?? [];
          setPlans(ps);
          setSelected(new Set(ps.filter((p) => !p.error).map((p) => p.platform)));
          setPlannedAt(Date.now());
          setNow(Date.now());
        },
        (e) => {
          if (n !== planRequest.current) return;
          setError(errorText(e));
          setPlans([]);
        },
      )
      .finally(() => {
        if (n === planRequest.current) setLoading(false);
      });
  }, []);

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
    invoke("get_settings").then(
      (s) => setDryRun(s?.dry_run === true),
      () => undefined,
    );
  }, [loadTemplates, initialTemplateId]);

  // The review's snapshot age runs on this clock.
  useEffect(() => {
    if (step !== "Drift" && step !== "Preview") return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [step]);

  useCoreEvent(
    "rebalance-event",
    (payload) => {
      const ev = payload as RebalanceEvent;
      if (!sessionId || ev.session_id !== sessionId) return;
      setSession((s) => applyEvent(s, ev));
      const line = eventLine(ev);
      if (line) setLog((l) => [...l, line]);
      if (ev.kind === "session_update") {
        invoke("get_rebalance_session", { id: sessionId }).then(
          (s) => s && setSession(s),
          () => undefined,
        );
        setStep("Report");
      }
    },
    !!sessionId,
  );

  // While the run executes, its session is also read every 1.5 s.
  const poll = useQuery({
    queryKey: ["rebalance-session", sessionId],
    queryFn: () => invoke("get_rebalance_session", { id: String(sessionId) }),
    enabled: step === "Execute" && !!sessionId,
    refetchInterval: SESSION_POLL_MS,
    staleTime: 0,
    gcTime: 0,
    retry: false,
  });
  const polled = poll.data;
  useEffect(() => {
    if (step !== "Execute" || !polled) return;
    setSession((prev) => mergeSession(prev, polled));
    if (polled.status !== "running") setStep("Report");
    // A new answer, not a new step, is what moves this.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [poll.dataUpdatedAt]);

  const useTemplate = (t: AllocationTemplate) => {
    setTemplate(t);
    setStep("Drift");
    setError("");
    if (mode === "exchanges") computePlans(t);
  };

  const chosen = usablePlans(plans, selected);

  const execute = () => {
    if (!template) return;
    setStarting(true);
    setError("");
    setSession(provisionalSession(template.name, dryRun, chosen));
    setLog([]);
    setStep("Execute");
    invoke("start_rebalance", { templateId: template.id, plans: chosen })
      .then(
        (id) => {
          setSessionId(id);
          setSession((s) => (s ? { ...s, id } : s));
        },
        (e) => {
          setError(errorText(e));
          setSession(null);
          setStep("Preview");
        },
      )
      .finally(() => setStarting(false));
  };

  // Kept the same between renders, so the live view's order rows need not
  // re-render for a new callback.
  const retry = useCallback(
    (platform: string, symbol: string, action: string, asMarket: boolean) => {
      if (!sessionId) return;
      invoke("retry_rebalance_order", { sessionId, platform, symbol, action, asMarket }).then(
        (s) => setSession((prev) => mergeSession(prev, s)),
        (e) => setError(errorText(e)),
      );
    },
    [sessionId],
  );
  const abort = () => {
    if (!sessionId) return;
    invoke("abort_rebalance", { sessionId }).catch((e) => setError(errorText(e)));
  };
  const exportCsv = () => {
    const id = session?.id ?? sessionId;
    if (!id) return;
    invoke("export_rebalance_csv", { sessionId: id }).then(setExportPath, (e) => setError(errorText(e)));
  };
  const newRebalance = () => {
    setStep("Drift");
    setSession(null);
    setSessionId(null);
    setAcknowledged(false);
    setExportPath(null);
    if (mode === "exchanges" && template) computePlans(template);
  };

  // The wallet flow hands its session over through these two.
  const started = useCallback((s: RebalanceSession) => {
    setLog([]);
    setExportPath(null);
    setSession(s);
    setSessionId(s.id);
  }, []);
  const finished = useCallback((s: RebalanceSession) => {
    setSession(s);
    setStep("Report");
  }, []);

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
          <WalletRebalanceFlow template={template} step={step} setStep={setStep} dryRun={dryRun} started={started} finished={finished} />
        )}
        {mode === "exchanges" && step === "Drift" && (
          <AccountDriftView
            template={template}
            plans={plans}
            selected={selected}
            loading={loading}
            onToggle={(p) =>
              setSelected((s) => {
                const n = new Set(s);
                if (n.has(p)) n.delete(p);
                else n.add(p);
                return n;
              })
            }
          />
        )}
        {mode === "exchanges" && step === "Preview" && (
          <RebalanceReview
            plans={chosen}
            dryRun={dryRun}
            ageSeconds={age}
            onRefresh={() => template && computePlans(template)}
            acknowledged={acknowledged}
            onAcknowledge={setAcknowledged}
            onExecute={execute}
            busy={starting || loading}
          />
        )}
        {mode === "exchanges" && step === "Execute" && (
          <RebalanceLiveView session={session} onRetry={retry} onAbort={abort} log={log} />
        )}
        {step === "Report" && session && (
          <RebalanceReport session={session} exportPath={exportPath} onExport={exportCsv} onNew={newRebalance} onDone={onClose} />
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
                setAcknowledged(false);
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
