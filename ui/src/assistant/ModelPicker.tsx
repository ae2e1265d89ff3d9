// The language-model provider the assistant answers with. The choice lives
// in memory only; a provider without a key can still be picked (the core
// then says so) or sends the user to Settings for one.

import { useEffect, useRef, useState } from "react";

import { dispatchWindowEvent } from "../eventMap";
import { aiProviderLogos } from "../venues/logos";
import type { KeyStatus } from "../venues/catalogue";
import { PROVIDERS, providerLabel } from "./conversation";

export function ModelPicker({
  value,
  onChange,
  keyStatus,
}: {
  value: string;
  onChange: (value: string) => void;
  keyStatus: KeyStatus;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
    };
  }, [open]);

  return (
    <div className="chat-model" ref={root}>
      <button
        type="button"
        className="chat-model-current"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <img src={aiProviderLogos[value]} alt="" width={20} height={20} />
        <span>{providerLabel(value)}</span>
        <span className="chat-model-chevron" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div className="chat-model-menu" role="listbox" aria-label="AI model">
          {PROVIDERS.map((p) => {
            const configured = keyStatus[p] === true;
            const label = providerLabel(p);
            const cls = ["chat-model-option", p === value ? "active" : "", configured ? "" : "not-configured"]
              .filter(Boolean)
              .join(" ");
            return (
              <div key={p} className="chat-model-row">
                <button
                  type="button"
                  role="option"
                  aria-selected={p === value}
                  className={cls}
                  title={configured ? undefined : `${label} has no API key yet`}
                  onClick={() => {
                    onChange(p);
                    setOpen(false);
                  }}
                >
                  <img src={aiProviderLogos[p]} alt="" width={20} height={20} />
                  <span>{label}</span>
                  {p === value && <span className="chat-model-check">✓</span>}
                </button>
                {!configured && (
                  <button
                    type="button"
                    className="chat-model-add btn-ghost btn-sm"
                    title={`Add your ${label} API key in Settings → AI Providers`}
                    onClick={() => {
                      setOpen(false);
                      dispatchWindowEvent("zavro-open-settings", { section: "ai-providers" });
                    }}
                  >
                    Add key
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
