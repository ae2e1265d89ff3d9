// What the four chat wizards share: the contract their host passes, the
// box with its title and dismiss button, chips, the footer, the settings
// and templates read once on opening, and the create sequence.

import { amountField } from "../../../components/typedNumber";
import { useEffect, useState, type ReactNode } from "react";

import { errorText, invoke } from "../../../core";
import type { EnabledMap, KeyStatus } from "../../../venues/catalogue";
import { VenueLogo } from "../../../venues/widgets";
import { venueLabel } from "../../../venues/catalogue";
import type { Rule } from "../ruleModel";
import type { Template } from "./build";
import "../../../styles/forms.css";

export interface WizardProps {
  keyStatus: KeyStatus;
  initial?: Record<string, unknown> | null;
  onDone: (text: string) => void;
  onCancel: () => void;
}

export function WizardBox({ title, onCancel, children }: { title: ReactNode; onCancel: () => void; children: ReactNode }) {
  return (
    <div className="arb-builder">
      <div className="arb-title">{title}</div>
      <button type="button" className="arb-dismiss" title="Dismiss" onClick={onCancel}>
        ×
      </button>
      {children}
    </div>
  );
}

export function StepLabel({ children, hint }: { children: ReactNode; hint?: string }) {
  return (
    <div className="arb-step-label">
      {children}
      {hint && <span className="arb-hint">{hint}</span>}
    </div>
  );
}

export function Chip({
  active,
  disabled,
  title,
  onClick,
  children,
}: {
  active?: boolean;
  disabled?: boolean;
  title?: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button type="button" className={active ? "arb-chip active" : "arb-chip"} disabled={disabled} title={title} onClick={onClick}>
      {children}
    </button>
  );
}

export function VenueChip({ id, active, onClick }: { id: string; active: boolean; onClick: () => void }) {
  return (
    <Chip active={active} onClick={onClick}>
      <VenueLogo platformId={id} size={16} />
      <span>{venueLabel(id)}</span>
      {active && <span className="arb-check">✓</span>}
    </Chip>
  );
}

export function Footer({
  onBack,
  next,
  nextDisabled,
  onNext,
  busy,
}: {
  onBack?: () => void;
  next: string;
  nextDisabled?: boolean;
  onNext: () => void;
  busy?: boolean;
}) {
  return (
    <div className="arb-footer">
      {onBack && (
        <button type="button" className="btn-ghost btn-sm" disabled={busy} onClick={onBack}>
          Back
        </button>
      )}
      <button type="button" className="key-form-submit arb-next" disabled={nextDisabled || busy} onClick={onNext}>
        {next}
      </button>
    </div>
  );
}

export function SummaryRows({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <div className="arb-summary">
      {rows.map(([k, v]) => (
        <div className="arb-sum-row" key={k}>
          <span className="arb-sum-k">{k}</span>
          <span className="arb-sum-v">{v}</span>
        </div>
      ))}
    </div>
  );
}

// Read once on opening; a failure leaves an empty map and dry run on.
export function useWizardSettings(): { enabled: EnabledMap; dryRun: boolean } {
  const [s, setS] = useState<{ enabled: EnabledMap; dryRun: boolean }>({ enabled: {}, dryRun: true });
  useEffect(() => {
    let live = true;
    invoke("get_settings").then(
      (x) => live && setS({ enabled: (x?.exchanges_enabled as EnabledMap) ?? {}, dryRun: x?.dry_run !== false }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return s;
}

export function useTemplates(): Template[] {
  const [list, setList] = useState<Template[]>([]);
  useEffect(() => {
    let live = true;
    invoke("list_templates").then(
      (x) => live && Array.isArray(x) && setList(x.map((t) => ({ id: String(t.id ?? ""), name: String(t.name ?? "") }))),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return list;
}

// Builds and stores the rules one by one; the confirmation on success, the
// message of the build or of the first refusal otherwise (rules stored
// before it stay stored).
export function useCreate(onDone: (text: string) => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const create = async (build: () => Rule[], confirm: (stored: number) => string) => {
    setBusy(true);
    setError(null);
    try {
      const rules = build();
      for (const rule of rules) await invoke("update_rule", { rule });
      onDone(confirm(rules.length));
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return { busy, error, create };
}

export const ErrorLine = ({ error }: { error: string | null }) => (error ? <p className="modal-error">{error}</p> : null);

export function Note({ children }: { children: ReactNode }) {
  return <p className="arb-note">{children}</p>;
}

export function MarketChips({ market, onPick }: { market: string | null; onPick: (m: "spot" | "perp") => void }) {
  return (
    <div className="arb-chips">
      <Chip active={market === "spot"} onClick={() => onPick("spot")}>
        Spot
      </Chip>
      <Chip active={market === "perp"} onClick={() => onPick("perp")}>
        Perpetuals
      </Chip>
    </div>
  );
}

export function UnitChips({ unit, onPick }: { unit: string; onPick: (u: "asset" | "usd") => void }) {
  return (
    <>
      <Chip active={unit === "asset"} onClick={() => onPick("asset")}>
        Asset
      </Chip>
      <Chip active={unit === "usd"} onClick={() => onPick("usd")}>
        USD
      </Chip>
    </>
  );
}

// A typed amount, price or margin above 0, read by the one reader of typed
// numbers: "1e3", "-1" or "5O" is no number, so the step waits for one.
export const positive = (x: unknown) => typeof x === "number" ? x > 0 && Number.isFinite(x) : amountField(String(x ?? "")).value !== null;

// A number the user types in a wizard: a text field, so a typo stays on
// screen as typed and its sentence (FieldError) stands under the row.
export function WizardNumber({ value, onChange, placeholder, label, error }: { value: string; onChange: (v: string) => void; placeholder?: string; label?: string; error: string }) {
  return (
    <input
      className="arb-input"
      type="text"
      inputMode="decimal"
      placeholder={placeholder}
      aria-label={label ?? placeholder}
      aria-invalid={error ? true : undefined}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

export const FieldError = ({ error }: { error: string }) => (error ? <p className="arb-field-error">{error}</p> : null);
