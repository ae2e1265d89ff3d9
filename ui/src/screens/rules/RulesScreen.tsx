// The Rules tab: every stored rule, grouped by kind, as a card that says in
// words when the rule fires and what it then does; from a card the rule is
// switched, edited, duplicated or deleted (two presses), and the header
// creates a new one in the rule editor.

import { CopyIcon, PencilIcon } from "../../shell/icons";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";

import { invoke } from "../../core";
import { dispatchWindowEvent, useWindowEvent } from "../../eventMap";
import { useShell, useShellActions } from "../../shell/ShellStore";
import { ErrorBoundary } from "../../shell/ErrorBoundary";
import { RuleEditor } from "./RuleEditor";
import { newRule, type Rule } from "./ruleModel";
import { dateTimeText, duplicateRule, numberText, ruleSummary, sections, targetText, type Row } from "./summaries";
import "./rules.css";

function SummaryRow({ row }: { row: Row }) {
  return (
    <div className="rule-line">
      {row.map((p, i) => {
        switch (p.kind) {
          case "text":
            return <span key={i}>{p.text}</span>;
          case "value":
            return (
              <span key={i} className="rule-mono">
                {p.text}
              </span>
            );
          case "side":
            return (
              <span key={i} className={`side-tag ${p.side === "BUY" ? "buy" : "sell"}`}>
                {p.side}
              </span>
            );
          case "venue":
            return (
              <span key={i} className="rule-tag">
                {p.text}
              </span>
            );
        }
      })}
    </div>
  );
}

export interface RuleCardProps {
  rule: Rule;
  onToggle: (id: string, active: boolean) => void;
  onDelete: (id: string) => void;
  onEdit: (rule: Rule) => void;
  onDuplicate: (rule: Rule) => void;
  pendingDelete: boolean;
}

export const RuleCard = memo(function RuleCard({ rule, onToggle, onDelete, onEdit, onDuplicate, pendingDelete }: RuleCardProps) {
  const active = rule.active === true;
  const swap = rule.action?.type === "wallet_swap";
  const rows = ruleSummary(rule);
  return (
    <div className={active ? "rule-card" : "rule-card rule-card-inactive"} data-rule-id={rule.id}>
      <button
        type="button"
        className={active ? "toggle on" : "toggle off"}
        aria-pressed={active}
        aria-label={active ? "Pause rule" : "Activate rule"}
        onClick={() => onToggle(rule.id, !active)}
      >
        <span className="toggle-knob" />
      </button>
      <div className="rule-main">
        <div className="rule-head">
          <span className="rule-name">{rule.name}</span>
          <span className={active ? "rule-tag rule-status on" : "rule-tag rule-status"}>{active ? "Active" : "Paused"}</span>
          <span className="rule-tag" title="Target exchange">
            {targetText(rule)}
          </span>
          {rule.one_shot && <span className="rule-tag">One-shot</span>}
        </div>
        {rows.map((row, i) => (
          <SummaryRow key={i} row={row} />
        ))}
        {rule.triggeredAt !== undefined && rule.triggeredAt !== null && (
          <div className="rule-fired">
            Last triggered: {dateTimeText(Number(rule.triggeredAt))}
            {rule.lastTriggerPrice ? ` @ $${numberText(rule.lastTriggerPrice)}` : ""}
          </div>
        )}
      </div>
      <div className="rule-buttons">
        <button type="button" className="rule-btn" title={swap ? "Edit limit order" : "Edit rule"} onClick={() => onEdit(rule)}>
          <PencilIcon />
        </button>
        <button type="button" className="rule-btn" title="Duplicate rule" onClick={() => onDuplicate(rule)}>
          <CopyIcon />
        </button>
        <button
          type="button"
          className={pendingDelete ? "rule-btn rule-delete armed" : "rule-btn rule-delete"}
          title={pendingDelete ? "Click again to confirm delete" : "Delete rule"}
          onClick={() => onDelete(rule.id)}
        >
          {pendingDelete ? "✓" : "×"}
        </button>
      </div>
    </div>
  );
});

export function RulesScreen({ refreshNonce, onAskAI }: { refreshNonce: number; onAskAI: () => void }) {
  const [rules, setRules] = useState<Rule[]>([]);
  const [loading, setLoading] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ rule: Rule; isNew: boolean } | null>(null);
  const pending = useRef<string | null>(null);

  // A reload keeps the objects of rules that did not change, so only their
  // cards that did are drawn again.
  const seen = useRef(new Map<string, Rule>());
  const load = useCallback(() => {
    setLoading(true);
    invoke("list_rules").then(
      (list) => {
        const next = new Map<string, Rule>();
        const rows = (Array.isArray(list) ? list : []).map((r) => {
          const text = JSON.stringify(r);
          const kept = seen.current.get(text) ?? r;
          next.set(text, kept);
          return kept;
        });
        seen.current = next;
        setRules(rows);
        setLoading(false);
      },
      () => setLoading(false),
    );
  }, []);

  useEffect(load, [load]);
  useEffect(() => {
    if (refreshNonce !== 0) load();
  }, [refreshNonce, load]);
  useWindowEvent("zavro-rules-changed", load);

  const onToggle = useCallback(
    (id: string, active: boolean) => {
      invoke("toggle_rule", { id, active }).then(
        () => {
          // The core took it: the card shows it at once, before the reload.
          setRules((list) => list.map((r) => (r.id === id ? { ...r, active } : r)));
          dispatchWindowEvent("zavro-rules-changed");
        },
        () => {},
      );
    },
    [],
  );

  const onDelete = useCallback((id: string) => {
    if (pending.current !== id) {
      pending.current = id;
      setPendingDelete(id);
      return;
    }
    pending.current = null;
    setPendingDelete(null);
    invoke("delete_rule", { id }).then(
      () => dispatchWindowEvent("zavro-rules-changed"),
      (e) => console.error("delete_rule failed", e),
    );
  }, []);

  const openEdit = useCallback((rule: Rule) => {
    if (rule.action?.type === "wallet_swap") dispatchWindowEvent("zavro-open-swap", { editRule: rule });
    else setEditing({ rule, isNew: false });
  }, []);
  const onDuplicate = useCallback((rule: Rule) => openEdit(duplicateRule(rule)), [openEdit]);

  const grouped = useMemo(
    () => sections.map((s) => ({ ...s, rules: rules.filter((r) => r && r.type === s.kind) })).filter((s) => s.rules.length > 0),
    [rules],
  );

  return (
    <section className="screen screen-rules" data-screen="Rules">
      <header className="screen-header rules-header">
        <div>
          <h1 className="screen-title">Rules</h1>
          <p className="rules-sub">Automated trading strategies</p>
        </div>
        <div className="rules-header-buttons">
          <button type="button" className="btn-sm" disabled={loading} onClick={load}>
            {loading ? "…" : "Refresh"}
          </button>
          <button type="button" className="btn-primary btn-sm" onClick={() => setEditing({ rule: newRule("price_trigger"), isNew: true })}>
            Create New Rule
          </button>
        </div>
      </header>
      <div className="screen-body rules-body">
        <p className="rules-tip">
          Create rules with <b>Create New Rule</b>, or in <b>Chat</b>: “If BTC drops below $60,000, buy 0.001 BTC” — or “buy $50
          BTC every Monday at 9am”
        </p>
        {grouped.length === 0 ? (
          <p className="rules-empty">No rules yet.</p>
        ) : (
          grouped.map((s) => (
            <div key={s.kind} className="rules-section" data-kind={s.kind}>
              <div className="section-label">{s.title}</div>
              <div className="rule-list">
                {s.rules.map((r, i) => (
                  // A rule whose parts have the wrong shape (a hand-edited
                  // file) shows as a failed card, not a failed screen.
                  <ErrorBoundary key={`${r.id}-${i}`} name={`Rule ${String(r.id)}`} className="rule-card rule-card-unreadable">
                    <RuleCard
                      rule={r}
                      onToggle={onToggle}
                      onDelete={onDelete}
                      onEdit={openEdit}
                      onDuplicate={onDuplicate}
                      pendingDelete={pendingDelete === r.id}
                    />
                  </ErrorBoundary>
                ))}
              </div>
            </div>
          ))
        )}
      </div>
      {editing && (
        <RuleEditor
          key={editing.rule.id}
          rule={editing.rule}
          isNew={editing.isNew}
          onClose={() => setEditing(null)}
          onSaved={load}
          onAskAI={() => {
            setEditing(null);
            onAskAI();
          }}
        />
      )}
    </section>
  );
}

// The tab as the shell hosts it: the refresh count and the assistant come
// from the shell store.
export default function RulesTab() {
  const { refreshNonce } = useShell();
  const { seedChat } = useShellActions();
  return <RulesScreen refreshNonce={refreshNonce} onAskAI={() => seedChat("Tell me what you want to build?")} />;
}
