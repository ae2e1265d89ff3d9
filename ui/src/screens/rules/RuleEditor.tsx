// The modal dialog that creates or edits one rule of any kind, field by
// field, on a copy of the rule it is given; it stores nothing until
// "update_rule" accepts the normalised rule, and shows the core's refusal
// as it comes.

import { useEffect, useRef, useState, type ReactNode } from "react";

import { askAiReason } from "../../data/places";
import { useShell } from "../../data/ShellStore";
import { useRuleSave } from "./useRuleSave";
import {
  addLeg,
  bandOptions,
  changeKind,
  deepCopy,
  guardConditionOptions,
  indicatorConditionOptions,
  indicatorOptions,
  intervalOptions,
  isPercentCondition,
  orderTypeOptions,
  pnlConditionOptions,
  priceConditionOptions,
  quantityModeOptions,
  removeLeg,
  ruleKindOptions,
  scheduleActionOptions,
  setAction,
  setIndicator,
  setLeg,
  setPart,
  setTop,
  sideOptions,
  spreadConditionOptions,
  switchGuard,
  triggerActionOptions,
  venueOptions,
  type NumField,
  type Option,
  type Rule,
  type RuleAction,
} from "./ruleModel";

const text = (v: unknown) => (v === undefined || v === null ? "" : String(v));
const localNumber = (v: unknown) => Number(v).toLocaleString();

// The sentence a field shows when its value cannot be saved.
type Err = (key: string) => string | undefined;
const noErrors: Err = () => undefined;

function Field({ label, hint, error, children }: { label: string; hint?: ReactNode; error?: string; children: ReactNode }) {
  return (
    <label className={error ? "oe-field oe-field-invalid" : "oe-field"}>
      <span className="oe-label">{label}</span>
      {children}
      {error ? <span className="oe-error">{error}</span> : hint && <span className="oe-hint">{hint}</span>}
    </label>
  );
}

// A choice longer than this does not fit a half-width field: the field
// takes the whole row of its grid.
const LONG_CHOICE = 30;

function Select({ value, options, onChange }: { value: string; options: Option[]; onChange: (v: string) => void }) {
  const long = (options.find((o) => o.value === value)?.label.length ?? 0) > LONG_CHOICE;
  return (
    <select className="oe-input" value={value} data-long={long || undefined} onChange={(e) => onChange(e.target.value)}>
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

function TextInput({
  value,
  onChange,
  placeholder,
  mono,
  autoFocus,
}: {
  value: unknown;
  onChange: (v: string) => void;
  placeholder?: string;
  mono?: boolean;
  autoFocus?: boolean;
}) {
  return (
    <input
      className={mono ? "oe-input oe-mono" : "oe-input"}
      type="text"
      value={text(value)}
      placeholder={placeholder}
      autoFocus={autoFocus}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

function NumberInput({
  value,
  onChange,
  min,
  placeholder,
}: {
  value: NumField;
  onChange: (v: string) => void;
  min?: number;
  placeholder?: string;
}) {
  return (
    // Text, not a number input: a browser empties a number input that holds
    // a typo, and an empty field would be saved as 0. The typed text is kept
    // and checked before saving.
    <input
      className="oe-input"
      type="text"
      inputMode="decimal"
      data-min={min}
      value={text(value)}
      placeholder={placeholder}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

function Check({ label, on, onChange }: { label: string; on: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="oe-check">
      <input type="checkbox" checked={on} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

// The order fields shared by the price, indicator and event forms and by
// each spread leg (compact: no quantity mode and no budget asset).
export function ActionFields({
  action,
  set,
  showNotify,
  compact,
  err = noErrors,
}: {
  action: RuleAction | undefined;
  set: (field: string, value: unknown) => void;
  showNotify?: boolean;
  compact?: boolean;
  err?: Err;
}) {
  const a = action ?? {};
  const type = a.type || "place_order";
  const mode = a.quantity_mode || "fixed";
  const orderType = a.order_type || "market";
  return (
    <div className={compact ? "oe-action oe-compact" : "oe-action"}>
      {showNotify && (
        <Field label="Action">
          <Select value={type} options={triggerActionOptions} onChange={(v) => set("type", v)} />
        </Field>
      )}
      {type !== "notify" && (
        <div className="oe-grid">
          <Field label="Side">
            <Select value={a.side || "buy"} options={sideOptions} onChange={(v) => set("side", v)} />
          </Field>
          <Field label="Order type">
            <Select value={orderType} options={orderTypeOptions} onChange={(v) => set("order_type", v)} />
          </Field>
          <Field label="Pair" error={err("currency_pair")}>
            <TextInput value={a.currency_pair} placeholder="btcusd" onChange={(v) => set("currency_pair", v)} />
          </Field>
          {!compact && (
            <Field label="Quantity mode">
              <Select value={mode} options={quantityModeOptions} onChange={(v) => set("quantity_mode", v)} />
            </Field>
          )}
          {mode === "fixed" || compact ? (
            <Field label="Quantity" error={err("quantity") ?? (compact ? err("budget_value") : undefined)}>
              <NumberInput value={a.quantity} min={0} placeholder="e.g. 0.001" onChange={(v) => set("quantity", v)} />
            </Field>
          ) : (
            <Field label={mode === "fixed_usd" ? "Amount (USD)" : "Percent"} error={err("budget_value")}>
              <NumberInput value={a.budget_value} min={0} onChange={(v) => set("budget_value", v)} />
            </Field>
          )}
          {orderType === "limit" && (
            <Field label="Limit price" error={err("price")}>
              <NumberInput value={a.price} min={0} onChange={(v) => set("price", v)} />
            </Field>
          )}
          {!compact && mode === "balance_pct_asset" && (
            <Field label="Asset">
              <TextInput value={a.budget_asset} placeholder="btc" onChange={(v) => set("budget_asset", v)} />
            </Field>
          )}
        </div>
      )}
    </div>
  );
}

type Edit = (f: (r: Rule) => Rule) => void;
interface FormProps {
  rule: Rule;
  edit: Edit;
  err: Err;
}
// The errors of one part, by its own field names.
const under = (err: Err, prefix: string): Err => (key) => err(`${prefix}.${key}`);

function PriceForm({ rule, edit, err }: FormProps) {
  const t = rule.trigger ?? {};
  const percent = isPercentCondition(t.condition);
  return (
    <>
      <div className="oe-grid">
        <Field label="Asset" error={err("trigger.asset")}>
          <TextInput value={t.asset} placeholder="btcusd" onChange={(v) => edit((r) => setPart(r, "trigger", "asset", v))} />
        </Field>
        <Field label="Condition">
          <Select value={text(t.condition)} options={priceConditionOptions} onChange={(v) => edit((r) => setPart(r, "trigger", "condition", v))} />
        </Field>
        {t.line ? (
          <Field label="Target" hint="Moving trendline target — redraw the line on the Smart Chart to change it.">
            <input
              className="oe-input"
              readOnly
              value={`Trendline: $${localNumber(t.line.from?.price)} → $${localNumber(t.line.to?.price)} (projected to now)`}
            />
          </Field>
        ) : (
          <Field
            label={percent ? "Percent (%)" : "Price ($)"}
            error={err("trigger.value")}
            hint={
              percent
                ? t.baseline_price === undefined || t.baseline_price === null || t.baseline_price === ""
                  ? "No baseline set — it will be captured from the current price on save."
                  : `Baseline: $${localNumber(t.baseline_price)}`
                : undefined
            }
          >
            <NumberInput value={t.value} onChange={(v) => edit((r) => setPart(r, "trigger", "value", v))} />
          </Field>
        )}
      </div>
      <hr className="oe-divider" />
      <ActionFields action={rule.action} showNotify err={under(err, "action")} set={(f, v) => edit((r) => setAction(r, f, v))} />
    </>
  );
}

function IndicatorForm({ rule, edit, err }: FormProps) {
  const t = rule.trigger ?? {};
  const ind = t.indicator ?? {};
  const kind = ind.kind ?? "";
  const setInd = (field: string) => (v: string) => edit((r) => setIndicator(r, field, v));
  const hasSlow = ind.slow_period !== undefined && ind.slow_period !== null && ind.slow_period !== "";
  return (
    <>
      <div className="oe-grid">
        <Field label="Asset" error={err("trigger.asset")}>
          <TextInput value={t.asset} placeholder="btcusd" onChange={(v) => edit((r) => setPart(r, "trigger", "asset", v))} />
        </Field>
        <Field label="Candles">
          <Select value={ind.interval || "1h"} options={intervalOptions} onChange={setInd("interval")} />
        </Field>
        <Field label="Indicator">
          <Select value={kind} options={indicatorOptions} onChange={setInd("kind")} />
        </Field>
        <Field label={kind === "macd" ? "Fast EMA" : (kind === "sma" || kind === "ema") && hasSlow ? "Fast period" : "Period"} error={err("trigger.indicator.period")}>
          <NumberInput value={ind.period} min={1} onChange={setInd("period")} />
        </Field>
        {(kind === "sma" || kind === "ema" || kind === "macd") &&
          (kind === "macd" ? (
            <Field label="Slow EMA" error={err("trigger.indicator.slow_period")}>
              <NumberInput value={ind.slow_period} min={1} onChange={setInd("slow_period")} />
            </Field>
          ) : (
            <Field label="Slow period (optional)" hint="Set to watch a crossover of two averages, e.g. 50 / 200." error={err("trigger.indicator.slow_period")}>
              <NumberInput value={ind.slow_period} min={1} onChange={setInd("slow_period")} />
            </Field>
          ))}
        {kind === "macd" && (
          <Field label="Signal EMA" error={err("trigger.indicator.signal_period")}>
            <NumberInput value={ind.signal_period} min={1} onChange={setInd("signal_period")} />
          </Field>
        )}
        {kind === "bollinger" && (
          <>
            <Field label="Std. deviations" error={err("trigger.indicator.std_dev")}>
              <NumberInput value={ind.std_dev} min={0} onChange={setInd("std_dev")} />
            </Field>
            <Field label="Band">
              <Select value={ind.band ?? ""} options={bandOptions} onChange={setInd("band")} />
            </Field>
          </>
        )}
      </div>
      <Field
        label="Condition"
        hint="Fires on a fresh cross, at most once per candle. If it's already past the level, it waits for the next cross."
      >
        <Select
          value={text(t.condition)}
          options={indicatorConditionOptions(ind, t.value)}
          onChange={(v) => edit((r) => setPart(r, "trigger", "condition", v))}
        />
      </Field>
      {kind === "rsi" && (
        <Field label="RSI level" error={err("trigger.value")}>
          <NumberInput value={t.value} onChange={(v) => edit((r) => setPart(r, "trigger", "value", v))} />
        </Field>
      )}
      <hr className="oe-divider" />
      <ActionFields action={rule.action} showNotify err={under(err, "action")} set={(f, v) => edit((r) => setAction(r, f, v))} />
    </>
  );
}

function PnlForm({ rule, edit, err }: FormProps) {
  const p = rule.pnl_trigger ?? {};
  const set = (field: string) => (v: string) => edit((r) => setPart(r, "pnl_trigger", field, v));
  return (
    <>
      <div className="oe-grid">
        <Field label="Condition">
          <Select value={text(p.condition)} options={pnlConditionOptions} onChange={set("condition")} />
        </Field>
        <Field
          label="ROI threshold (%)"
          error={err("pnl_trigger.value")}
          hint="Return on margin: total unrealized PnL ÷ total margin, across all open perps. e.g. 1 = +1%, -5 = -5%."
        >
          <NumberInput value={p.value} onChange={set("value")} />
        </Field>
        <Field label="Check interval (seconds)" hint="How often to poll positions. Default 5." error={err("pnl_trigger.poll_seconds")}>
          <NumberInput value={p.poll_seconds} min={1} onChange={set("poll_seconds")} />
        </Field>
      </div>
      <p className="oe-note">
        When triggered, this closes <b>every open perp position</b> on OKX and Crypto.com at once (winners and losers
        together). Honors the app&apos;s dry-run setting.
      </p>
    </>
  );
}

function ScheduleForm({ rule, edit, err }: FormProps) {
  const s = rule.schedule ?? {};
  const a = rule.action ?? {};
  const setA = (field: string) => (v: string) => edit((r) => setAction(r, field, v));
  return (
    <div className="oe-grid">
      <Field label="Description">
        <TextInput value={s.description} onChange={(v) => edit((r) => setPart(r, "schedule", "description", v))} />
      </Field>
      <Field label="Cron (6-field: sec min hour day month weekday)" hint="e.g. 0 0 9 * * Mon-Fri" error={err("schedule.cron")}>
        <TextInput value={s.cron} mono onChange={(v) => edit((r) => setPart(r, "schedule", "cron", v))} />
      </Field>
      <Field label="Action">
        <Select value={text(a.type)} options={scheduleActionOptions} onChange={setA("type")} />
      </Field>
      {a.type === "place_order" && (
        <>
          <Field label="Side">
            <Select value={a.side || "buy"} options={sideOptions} onChange={setA("side")} />
          </Field>
          <Field label="Order type">
            <Select value={a.order_type || "market"} options={orderTypeOptions} onChange={setA("order_type")} />
          </Field>
          <Field label="Pair" error={err("action.currency_pair")}>
            <TextInput value={a.currency_pair} placeholder="btcusd" onChange={setA("currency_pair")} />
          </Field>
          <Field label="Quantity" error={err("action.quantity")}>
            <NumberInput value={a.quantity} min={0} placeholder="e.g. 0.001" onChange={setA("quantity")} />
          </Field>
        </>
      )}
    </div>
  );
}

function SpreadForm({ rule, edit, err }: FormProps) {
  const s = rule.spread ?? {};
  const cond = s.condition ?? "";
  const anyVenue = cond === "any_venue_arb";
  const arb = cond === "cross_pair_arb" || anyVenue;
  const set = (field: string) => (v: unknown) => edit((r) => setPart(r, "spread", field, v));
  const legs = Array.isArray(rule.orders) ? rule.orders : [];
  return (
    <>
      <div className="oe-grid">
        <Field label={anyVenue ? "Pair" : "Pair (primary leg)"} hint={anyVenue ? "Universal pair, e.g. btcusd or BTC-USDT-SWAP." : undefined} error={err("spread.pair")}>
          <TextInput value={s.pair} placeholder="BTC-USDT-SWAP" onChange={set("pair")} />
        </Field>
        <Field label="Condition">
          <Select value={cond} options={spreadConditionOptions} onChange={set("condition")} />
        </Field>
        {cond === "cross_pair_arb" && (
          <>
            <Field label="Pair B (platform B leg)" error={err("spread.pair_b")}>
              <TextInput value={s.pair_b} placeholder="BTCUSD-PERP" onChange={set("pair_b")} />
            </Field>
            <Field label="Platform B">
              <Select value={s.platform_b ?? ""} options={venueOptions} onChange={set("platform_b")} />
            </Field>
          </>
        )}
        <Field label={arb ? "Min arb margin (%)" : "Threshold (%)"} hint={cond === "ask_lt_bid" ? "Not used for inverted-spread." : undefined} error={err("spread.condition_value")}>
          <NumberInput value={s.condition_value} onChange={set("condition_value")} />
        </Field>
        {!anyVenue && <Check label="Alert only (no trade)" on={s.alert_only === true} onChange={set("alert_only")} />}
        <Field label="Poll (seconds)" error={err("spread.poll_seconds")}>
          <NumberInput value={s.poll_seconds} min={1} onChange={set("poll_seconds")} />
        </Field>
        <Field label="Cooldown (seconds)" error={err("spread.cooldown_seconds")}>
          <NumberInput value={s.cooldown_seconds} min={0} onChange={set("cooldown_seconds")} />
        </Field>
      </div>
      {!s.alert_only && (
        <>
          <hr className="oe-divider" />
          <div className="oe-legs-head">
            <span className="oe-heading">Orders (fired on trigger)</span>
            <button type="button" className="btn-sm" onClick={() => edit(addLeg)}>
              + Add leg
            </button>
          </div>
          {legs.length === 0 && <p className="oe-hint oe-leg-hint">No orders — add a leg, or enable “Alert only”.</p>}
          {legs.map((leg, i) => (
            <div className="oe-leg" key={i}>
              <div className="oe-leg-head">
                <span>Leg {i + 1}</span>
                <button type="button" className="btn-ghost btn-sm" title="Remove leg" onClick={() => edit((r) => removeLeg(r, i))}>
                  ×
                </button>
              </div>
              <ActionFields action={leg} compact err={under(err, `orders.${i}`)} set={(f, v) => edit((r) => setLeg(r, i, f, v))} />
            </div>
          ))}
        </>
      )}
    </>
  );
}

function EventForm({ rule, edit, err }: FormProps) {
  const e = rule.event ?? {};
  const g = rule.price_guard;
  const set = (field: string) => (v: string) => edit((r) => setPart(r, "event", field, v));
  const setG = (field: string) => (v: string) => edit((r) => setPart(r, "price_guard", field, v));
  return (
    <>
      <div className="oe-grid">
        <Field label="Event">
          <TextInput value={e.name} placeholder="FOMC rate decision" onChange={set("name")} />
        </Field>
        <Field label="Outcome to watch for">
          <TextInput value={e.condition_value} placeholder="cut / hike / hold" onChange={set("condition_value")} />
        </Field>
        <Field label="Window start (ISO 8601, optional)" error={err("event.window_start")}>
          <TextInput value={e.window_start} placeholder="2026-06-01T18:00:00-04:00" onChange={set("window_start")} />
        </Field>
        <Field label="Window duration (min)" error={err("event.window_duration_minutes")}>
          <NumberInput value={e.window_duration_minutes} min={1} onChange={set("window_duration_minutes")} />
        </Field>
      </div>
      <Check label="Price guard" on={!!g} onChange={(on) => edit((r) => switchGuard(r, on))} />
      {g && (
        <div className="oe-grid">
          <Field label="Guard asset" error={err("price_guard.asset")}>
            <TextInput value={g.asset} placeholder="btcusd" onChange={setG("asset")} />
          </Field>
          <Field label="Guard condition">
            <Select value={text(g.condition)} options={guardConditionOptions} onChange={setG("condition")} />
          </Field>
          <Field label="Guard price ($)" error={err("price_guard.value")}>
            <NumberInput value={g.value} onChange={setG("value")} />
          </Field>
        </div>
      )}
      <hr className="oe-divider" />
      <ActionFields action={rule.action} err={under(err, "action")} set={(f, v) => edit((r) => setAction(r, f, v))} />
    </>
  );
}

const FORMS: Record<string, (p: FormProps) => ReactNode> = {
  price_trigger: PriceForm,
  indicator_trigger: IndicatorForm,
  pnl_trigger: PnlForm,
  schedule_trigger: ScheduleForm,
  spread_trigger: SpreadForm,
  event_trigger: EventForm,
};

export function RuleEditor({
  rule: given,
  isNew = false,
  onClose,
  onSaved,
  onAskAI,
}: {
  rule: Rule;
  isNew?: boolean;
  onClose: () => void;
  onSaved: () => void;
  onAskAI?: () => void;
}) {
  const [rule, setRule] = useState<Rule>(() => deepCopy(given));
  const edit: Edit = (f) => setRule((r) => f(r));
  const { saving, save, fieldError: err, footError } = useRuleSave(rule, onSaved, onClose);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  // A refused save puts its sentence beside the buttons, which takes height
  // from the form: bring the first marked field into the form's view so the
  // sentence never sits over the field it is about.
  // Each press counts, so a second refusal of the same kind scrolls again.
  const body = useRef<HTMLDivElement>(null);
  const [presses, setPresses] = useState(0);
  useEffect(() => {
    if (!footError) return;
    body.current?.querySelector(".oe-field-invalid")?.scrollIntoView({ block: "nearest" });
  }, [footError, presses]);
  const press = () => {
    setPresses((n) => n + 1);
    save();
  };

  const Form = FORMS[rule.type];
  const anyVenue = rule.type === "spread_trigger" && rule.spread?.condition === "any_venue_arb";
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal-card rule-editor" role="dialog" aria-modal="true" aria-label="Edit rule" data-rule-type={rule.type}>
        <header className="modal-header">
          <h2>{isNew ? "Create rule" : "Edit rule"}</h2>
        </header>
        <div className="rule-editor-body" ref={body}>
          {isNew && (
            <div className="oe-row">
              <Field label="Rule type">
                <Select value={rule.type} options={ruleKindOptions} onChange={(k) => setRule((r) => changeKind(r, k))} />
              </Field>
              <AskAiButton onAskAI={onAskAI} />
            </div>
          )}
          <Field label="Name">
            <TextInput value={rule.name} autoFocus onChange={(v) => edit((r) => setTop(r, "name", v))} />
          </Field>
          <div className="oe-row">
            {rule.type === "pnl_trigger" ? (
              <Field label="Venues">
                <span className="oe-static">All perps across OKX &amp; Crypto.com</span>
              </Field>
            ) : anyVenue ? (
              <Field label="Venues">
                <span className="oe-static">Every connected venue that lists the pair, checked each time</span>
              </Field>
            ) : (
              <Field label="Platform">
                <Select value={rule.platform ?? ""} options={venueOptions} onChange={(v) => edit((r) => setTop(r, "platform", v))} />
              </Field>
            )}
            <Check label="Active" on={rule.active === true} onChange={(v) => edit((r) => setTop(r, "active", v))} />
            <Check label="One-shot" on={rule.one_shot === true} onChange={(v) => edit((r) => setTop(r, "one_shot", v))} />
          </div>
          <hr className="oe-divider" />
          {Form && <Form rule={rule} edit={edit} err={err} />}
        </div>
        {footError && <p className="modal-error">{footError}</p>}
        <div className="oe-actions">
          <button type="button" className="btn-ghost btn-sm" disabled={saving} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary btn-sm" disabled={saving} onClick={press}>
            {saving ? "Saving…" : isNew ? "Create rule" : "Save changes"}
          </button>
        </div>
      </div>
    </div>
  );
}

// Without a model key the assistant cannot answer: the button says so.
function AskAiButton({ onAskAI }: { onAskAI?: () => void }) {
  const reason = askAiReason(useShell().keyStatus);
  return (
    <button type="button" className="btn-sm oe-ask" disabled={reason !== null} title={reason ?? undefined} onClick={onAskAI}>
      Or ask your AI:
    </button>
  );
}
