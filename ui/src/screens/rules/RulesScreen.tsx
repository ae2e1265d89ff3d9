// The Rules tab: every stored rule, grouped by kind, as a card that says in
// words when the rule fires and what it then does; from a card the rule is
// switched, edited, duplicated or deleted (two presses), and the header
// creates a new one in the rule editor.

import { CopyIcon, PencilIcon } from "../../components/icons";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";

import { flushSync } from "react-dom";

import { errorText, invoke } from "../../core";
import { dispatchWindowEvent, useWindowEvent } from "../../eventMap";
import { useShell, useShellActions } from "../../data/ShellStore";
import { ErrorBoundary } from "../../components/ErrorBoundary";
import { RuleEditor } from "./RuleEditor";
import { newRule, type Rule } from "./ruleModel";
import { cardRange } from "./ruleWindow";
import { cronCardText } from "./cron";
import { dateTimeText, duplicateRule, numberText, sections, summaryOf, targetText, unreadableText, type Row } from "./summaries";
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
          case "warning":
            return (
              <span key={i} className="rule-warning">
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
  // Why the core would not switch the rule on, until the next switch.
  refusal?: string;
}

export const RuleCard = memo(function RuleCard({ rule, onToggle, onDelete, onEdit, onDuplicate, pendingDelete, refusal }: RuleCardProps) {
  const active = rule.active === true;
  const swap = rule.action?.type === "wallet_swap";
  const rows = summaryOf(rule);
  const unreadable = unreadableText(rule);
  const badCron = cronCardText(rule);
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
        {unreadable && <div className="rule-refusal">{unreadable}</div>}
        {badCron && <div className="rule-refusal rule-bad-cron">{badCron}</div>}
        {refusal && (
          <div className="rule-refusal" role="alert">
            {refusal}
          </div>
        )}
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

// ---- the cards in view ----

const GAP = 8; // the space between two cards of a list (rules.css)
const MARGIN = 800; // drawn beyond the view on either side, in pixels
// A card before it has been drawn: its padding and head, and a line per
// summary row and for the last trigger.
const estimate = (rule: Rule) =>
  48 + summaryOf(rule).length * 19 + (rule.triggeredAt != null ? 17 : 0) + (unreadableText(rule) ? 17 : 0) + (cronCardText(rule) ? 17 : 0);

interface View {
  top: number; // the scroll position of the list's box
  height: number; // its visible height
}

// The scroll box's position and height, read when it scrolls or changes
// size; `resized` counts width changes, after which drawn cards are
// measured again.
function useScrollView(scroller: RefObject<HTMLDivElement | null>) {
  const [view, setView] = useState<View>(() => ({ top: 0, height: typeof window === "undefined" ? 800 : window.innerHeight }));
  const [resized, setResized] = useState(0);
  useEffect(() => {
    const box = scroller.current;
    if (!box) return;
    const read = () => {
      const top = box.scrollTop;
      const height = box.clientHeight || window.innerHeight;
      setView((v) => (v.top === top && v.height === height ? v : { top, height }));
    };
    let width = box.clientWidth;
    const resize =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver(() => {
            read();
            if (box.clientWidth !== width) {
              width = box.clientWidth;
              setResized((n) => n + 1);
            }
          });
    box.addEventListener("scroll", read, { passive: true });
    resize?.observe(box);
    read();
    return () => {
      box.removeEventListener("scroll", read);
      resize?.disconnect();
    };
  }, [scroller]);
  return { view, resized };
}

interface Group {
  kind: string;
  title: string;
  rules: Rule[];
}

// Heights of drawn cards by rule id, and where each section's list starts
// in the scrolled content, measured after every draw; a change draws again
// before the frame is shown.
function useMeasuredLayout(scroller: RefObject<HTMLDivElement | null>, groups: Group[], view: View, resized: number) {
  const heights = useRef(new Map<string, number>());
  const [tops, setTops] = useState<Record<string, number>>({});
  const [version, setVersion] = useState(0);
  const lastResize = useRef(resized);
  useLayoutEffect(() => {
    const box = scroller.current;
    if (!box) return;
    if (lastResize.current !== resized) {
      lastResize.current = resized;
      heights.current.clear();
    }
    let changed = false;
    const boxTop = box.getBoundingClientRect().top - box.scrollTop;
    const nextTops: Record<string, number> = {};
    for (const list of box.querySelectorAll<HTMLElement>(".rule-list[data-kind]")) {
      nextTops[list.dataset.kind ?? ""] = list.getBoundingClientRect().top - boxTop;
      for (const card of list.querySelectorAll<HTMLElement>(":scope > .rule-card")) {
        const id = card.dataset.ruleId ?? card.dataset.boundary ?? "";
        const h = card.getBoundingClientRect().height;
        if (Math.abs((heights.current.get(id) ?? -1) - h) > 0.5) {
          heights.current.set(id, h);
          changed = true;
        }
      }
    }
    const same = Object.keys(nextTops).length === Object.keys(tops).length && Object.entries(nextTops).every(([k, v]) => Math.abs((tops[k] ?? -1) - v) <= 0.5);
    if (!same) setTops(nextTops);
    else if (changed) setVersion((n) => n + 1);
    // Again after every draw of other cards: new rules, a scroll, a new
    // width, or heights that have just been learnt.
  }, [scroller, groups, view, resized, tops, version]);
  const heightOf = (rule: Rule) => heights.current.get(String(rule.id)) ?? estimate(rule);
  // A section not drawn yet starts where the ones before it are estimated
  // to end (its heading and the gaps between sections included).
  const topOf = (() => {
    let y = 60;
    const out: Record<string, number> = {};
    for (const g of groups) {
      y = tops[g.kind] ?? y + 26;
      out[g.kind] = y;
      y += g.rules.reduce((sum, r) => sum + heightOf(r) + GAP, 0) + 14;
    }
    return out;
  })();
  return { heightOf, topOf };
}

function withoutKey(all: Record<string, string>, key: string): Record<string, string> {
  if (!(key in all)) return all;
  const rest = { ...all };
  delete rest[key];
  return rest;
}

export function RulesScreen({ refreshNonce, onAskAI }: { refreshNonce: number; onAskAI: () => void }) {
  const [rules, setRules] = useState<Rule[]>([]);
  const [loading, setLoading] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<string | null>(null);
  const [refusals, setRefusals] = useState<Record<string, string>>({});
  const [editing, setEditing] = useState<{ rule: Rule; isNew: boolean } | null>(null);
  const pending = useRef<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);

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

  // Once when the tab opens, then once per new non-zero refresh count: the
  // count the tab opens with is not a change.
  useEffect(load, [load]);
  const lastNonce = useRef(refreshNonce);
  useEffect(() => {
    if (refreshNonce === lastNonce.current) return;
    lastNonce.current = refreshNonce;
    if (refreshNonce !== 0) load();
  }, [refreshNonce, load]);
  useWindowEvent("zavro-rules-changed", load);

  const onToggle = useCallback(
    (id: string, active: boolean) => {
      invoke("toggle_rule", { id, active }).then(
        () => {
          setRefusals((all) => withoutKey(all, id));
          // The core took it: the card shows it at once, in the frame after
          // the press, before the reload (only that card draws again).
          flushSync(() => setRules((list) => list.map((r) => (r.id === id ? { ...r, active } : r))));
          // The news and the reload it brings wait for that frame.
          requestAnimationFrame(() => setTimeout(() => dispatchWindowEvent("zavro-rules-changed"), 0));
        },
        // The core refused (a rule that cannot fire soundly): the switch stays
        // as it was and the card says why.
        (e) => setRefusals((all) => ({ ...all, [id]: errorText(e) })),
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
  const { view, resized } = useScrollView(scroller);
  const { heightOf, topOf } = useMeasuredLayout(scroller, grouped, view, resized);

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
      <div className="screen-body rules-body" ref={scroller} data-rules={grouped.reduce((n, g) => n + g.rules.length, 0)}>
        <p className="rules-tip">
          Create rules with <b>Create New Rule</b>, or in <b>Chat</b>: “If BTC drops below $60,000, buy 0.001 BTC” — or “buy $50
          BTC every Monday at 9am”
        </p>
        {grouped.length === 0 ? (
          <p className="rules-empty">No rules yet.</p>
        ) : (
          grouped.map((s) => {
            const range = cardRange(s.rules.map(heightOf), GAP, topOf[s.kind], view.top, view.height, MARGIN);
            return (
              <div key={s.kind} className="rules-section" data-kind={s.kind}>
                <div className="section-label">{s.title}</div>
                <div className="rule-list" data-kind={s.kind}>
                  {range.above > 0 && <div className="rule-spacer" style={{ height: range.above }} />}
                  {s.rules.slice(range.start, range.end).map((r, j) => {
                    const i = range.start + j;
                    return (
                      // A card that still fails to draw shows as a failed
                      // card, not a failed screen.
                      <ErrorBoundary key={`${r.id}-${i}`} name={`Rule ${String(r.id)}`} className="rule-card rule-card-unreadable">
                        <RuleCard
                          rule={r}
                          onToggle={onToggle}
                          onDelete={onDelete}
                          onEdit={openEdit}
                          onDuplicate={onDuplicate}
                          pendingDelete={pendingDelete === r.id}
                          refusal={refusals[r.id]}
                        />
                      </ErrorBoundary>
                    );
                  })}
                  {range.below > 0 && <div className="rule-spacer" style={{ height: range.below }} />}
                </div>
              </div>
            );
          })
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
