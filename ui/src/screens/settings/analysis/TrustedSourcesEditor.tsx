// The news outlets the assistant prefers when it searches the news: the
// built-in ones by category, and the user's own domains.

import { useRef, useState } from "react";

import { Toggle } from "../Toggle";
import {
  BUILTIN_SOURCES,
  addCustom,
  flipBuiltin,
  flipCustom,
  removeSource,
  statusText,
  type TrustedSource,
} from "./trustedSources";
import "../../../styles/forms.css";

const CATEGORIES = [...new Set(BUILTIN_SOURCES.map((s) => s.category))];

function SourceRow({ source, onFlip, onRemove }: { source: TrustedSource; onFlip: () => void; onRemove?: () => void }) {
  return (
    <div className={source.enabled ? "source-row on" : "source-row"} data-source={source.id} onClick={onFlip}>
      <Toggle
        on={source.enabled}
        title={source.enabled ? "Enabled" : "Disabled"}
        label={source.label}
        onClick={() => {
          // The row's own click flips it.
        }}
      />
      <div className="source-meta">
        <span className="source-label">{source.label}</span>
        <span className="source-url">{source.url}</span>
      </div>
      {onRemove && (
        <button
          type="button"
          className="btn-icon-danger"
          aria-label="Remove source"
          onClick={(e) => {
            e.stopPropagation();
            onRemove();
          }}
        >
          ×
        </button>
      )}
    </div>
  );
}

export function TrustedSourcesEditor({
  value,
  onChange,
}: {
  value: readonly TrustedSource[];
  onChange: (next: TrustedSource[]) => void;
}) {
  const [label, setLabel] = useState("");
  const [domain, setDomain] = useState("");
  const [error, setError] = useState("");
  const domainRef = useRef<HTMLInputElement>(null);
  const custom = value.filter((s) => s.custom);

  const add = () => {
    const r = addCustom(value, label, domain, Date.now());
    if ("error" in r) {
      setError(r.error);
      return;
    }
    onChange(r.list);
    setLabel("");
    setDomain("");
    setError("");
    domainRef.current?.focus();
  };

  return (
    <div className="accounts-card trusted-sources">
      <div className="trusted-status">{statusText(value)}</div>
      {CATEGORIES.map((cat) => (
        <div key={cat} className="source-group">
          <div className="source-group-label">{cat}</div>
          {BUILTIN_SOURCES.filter((b) => b.category === cat).map((b) => {
            const stored = value.find((s) => s.id === b.id);
            const shown: TrustedSource = stored ?? { ...b, enabled: false, custom: false };
            return <SourceRow key={b.id} source={shown} onFlip={() => onChange(flipBuiltin(value, b.id))} />;
          })}
        </div>
      ))}
      {custom.length > 0 && (
        <div className="source-group">
          <div className="source-group-label">Custom</div>
          {custom.map((s) => (
            <SourceRow
              key={s.id}
              source={s}
              onFlip={() => onChange(flipCustom(value, s.id))}
              onRemove={() => onChange(removeSource(value, s.id))}
            />
          ))}
        </div>
      )}
      <div className="source-add">
        <div className="source-add-label">Add custom source</div>
        <div className="source-add-row">
          <input
            className="key-form-input"
            placeholder="Label (optional)"
            aria-label="Source label"
            value={label}
            onChange={(e) => setLabel(e.target.value)}
          />
          <input
            ref={domainRef}
            className="key-form-input"
            placeholder="news.example.com"
            aria-label="Source domain"
            value={domain}
            onChange={(e) => {
              setDomain(e.target.value);
              setError("");
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") add();
            }}
          />
          <button type="button" className="btn-sm" onClick={add}>
            Add
          </button>
        </div>
        {error && <div className="source-add-error">{error}</div>}
      </div>
    </div>
  );
}
