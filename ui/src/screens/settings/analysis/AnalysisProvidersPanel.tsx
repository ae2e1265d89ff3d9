// The sports-data providers of the market analysis: which have a key, which
// serve each data type as primary and backup, their allowance, a key test.
// A stored key is never shown back; the field is empty whenever it opens.

import { useCallback, useEffect, useRef, useState } from "react";

import type { ProviderCapability, ProviderConfig, ProviderState } from "../../../commandMap";
import { errorText, invoke } from "../../../core";
import { Toggle } from "../Toggle";
import { adoptFirst, setEnabled, sportsText, toggleRole, type DataType, type Role } from "./providerConfig";
import "../../../styles/forms.css";

const GROUPS: { type: DataType; label: string; empty: string }[] = [
  { type: "odds", label: "Odds providers", empty: "No odds provider connected — analysis can't run without one." },
  { type: "stats", label: "Stats providers", empty: "Optional. Adds a stat-model blend where supported (NBA)." },
];

const NOTE =
  "Free-tier limits are best-effort and may change without notice — confirm each provider's current terms at signup. Analysis is informational only, not betting advice.";

type TestResult = { ok: boolean; message: string };

function ProviderRow({
  cap,
  state,
  last,
  busy,
  test,
  onKeySave,
  onTest,
  onRemove,
  onToggle,
  onRole,
  onEditOpen,
}: {
  cap: ProviderCapability;
  state: ProviderState;
  last: boolean;
  busy: boolean;
  test: TestResult | undefined;
  onKeySave: (key: string) => Promise<boolean>;
  onTest: () => void;
  onRemove: () => void;
  onToggle: () => void;
  onRole: (role: Role) => void;
  onEditOpen: () => void;
}) {
  const [editing, setEditing] = useState(false);
  const [input, setInput] = useState("");
  const [show, setShow] = useState(false);
  const [saving, setSaving] = useState(false);
  const connected = state.connected[cap.id] === true;
  const tc = state.config[cap.data_type];
  const enabled = tc.enabled.includes(cap.id);
  const quota = connected ? state.quota.find((q) => q.provider === cap.id) : undefined;
  let hint = sportsText(cap.sports);
  if (cap.sharp_book_included) hint += " · sharp books";
  if (quota) hint += ` · ${quota.used}/${quota.limit} ${quota.unit} used · ${quota.reset_label}`;

  const open = () => {
    setInput("");
    setShow(false);
    onEditOpen();
    setEditing(true);
  };
  const close = () => {
    setInput("");
    setEditing(false);
  };
  const save = async () => {
    const key = input.trim();
    if (!key || saving) return;
    setSaving(true);
    const ok = await onKeySave(key);
    setSaving(false);
    // The key leaves the page's state either way once it was sent.
    setInput("");
    if (ok) setEditing(false);
  };

  return (
    <div className={last ? "account-row" : "account-row with-divider"} data-provider={cap.id}>
      {editing ? (
        <div className="account-edit">
          <div className="account-edit-header">
            <span className="account-label">{cap.label}</span>
            <button type="button" className="btn-ghost-sm" onClick={close}>
              Cancel
            </button>
          </div>
          <div className="account-hint">{cap.signup_url}</div>
          <span className="account-input-wrap">
            <input
              className="key-form-input mono"
              type={show ? "text" : "password"}
              aria-label={`${cap.label} API key`}
              placeholder="API key"
              autoComplete="off"
              spellCheck={false}
              autoFocus
              value={input}
              onChange={(e) => setInput(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void save();
                if (e.key === "Escape") close();
              }}
            />
            <button type="button" className="account-show-toggle" onClick={() => setShow((s) => !s)}>
              {show ? "Hide" : "Show"}
            </button>
          </span>
          <button type="button" className="key-form-submit" disabled={saving || busy || input.trim() === ""} onClick={() => void save()}>
            {saving ? "Saving…" : "Save"}
          </button>
        </div>
      ) : (
        <>
          <div className="account-row-display">
            <span className="account-label">{cap.label}</span>
            <div className="account-actions">
              {connected && (
                <Toggle on={enabled} title={enabled ? "Enabled" : "Disabled"} label={`${cap.label} enabled`} onClick={onToggle} />
              )}
              {connected && enabled && (
                <>
                  <button
                    type="button"
                    className={tc.primary === cap.id ? "chip-sm active" : "chip-sm"}
                    title="Use as primary provider for this data type"
                    aria-pressed={tc.primary === cap.id}
                    onClick={() => onRole("primary")}
                  >
                    Primary
                  </button>
                  <button
                    type="button"
                    className={tc.backup === cap.id ? "chip-sm active" : "chip-sm"}
                    title="Use as backup provider for this data type"
                    aria-pressed={tc.backup === cap.id}
                    onClick={() => onRole("backup")}
                  >
                    Backup
                  </button>
                </>
              )}
              <span className={connected ? "tag-status connected" : "tag-status unset"}>{connected ? "Connected" : "Not set"}</span>
              {connected && (
                <button type="button" className="btn-sm" disabled={busy} onClick={onTest}>
                  Test
                </button>
              )}
              <button type="button" className="btn-sm" onClick={open}>
                {connected ? "Update" : "Add API Key"}
              </button>
              {connected && (
                <button type="button" className="btn-danger-sm" disabled={busy} onClick={onRemove}>
                  Remove
                </button>
              )}
            </div>
          </div>
          <div className="account-hint provider-hint">{hint}</div>
        </>
      )}
      {test && <div className={test.ok ? "account-hint ok" : "account-hint err"}>{test.message}</div>}
    </div>
  );
}

export function AnalysisProvidersPanel() {
  const [state, setState] = useState<ProviderState | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  const [tests, setTests] = useState<Record<string, TestResult | undefined>>({});
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const reload = useCallback(async () => {
    try {
      const s = await invoke("analysis_provider_state");
      if (live.current) {
        setState(s);
        setError("");
      }
      return s;
    } catch (e) {
      if (live.current) setError(errorText(e));
      return null;
    }
  }, []);
  useEffect(() => {
    void reload();
  }, [reload]);

  const mark = (id: string, on: boolean) => setBusy((b) => ({ ...b, [id]: on }));
  const showConfig = (config: ProviderConfig) => setState((s) => (s ? { ...s, config } : s));
  const saveConfig = async (config: ProviderConfig) => {
    try {
      showConfig(await invoke("analysis_save_provider_config", { config }));
    } catch (e) {
      setError(errorText(e));
      void reload();
    }
  };

  const saveKey = async (cap: ProviderCapability, key: string): Promise<boolean> => {
    mark(cap.id, true);
    try {
      await invoke("save_keys", { keys: { [cap.id]: key } });
      const s = await invoke("analysis_provider_state");
      let next = s;
      const adopted = adoptFirst(s.config, cap.data_type, cap.id);
      if (adopted) {
        try {
          next = { ...s, config: await invoke("analysis_save_provider_config", { config: adopted }) };
        } catch {
          // The key is stored; the roles can still be set by hand.
        }
      }
      if (live.current) {
        setState(next);
        setError("");
      }
      return true;
    } catch (e) {
      if (live.current) setError(errorText(e));
      return false;
    } finally {
      if (live.current) mark(cap.id, false);
    }
  };

  const test = async (id: string) => {
    mark(id, true);
    try {
      const r = await invoke("analysis_test_provider", { provider: id });
      setTests((t) => ({ ...t, [id]: { ok: r.ok === true, message: String(r.message ?? "") } }));
    } catch (e) {
      setTests((t) => ({ ...t, [id]: { ok: false, message: errorText(e) } }));
    } finally {
      mark(id, false);
    }
  };

  const remove = async (id: string) => {
    mark(id, true);
    try {
      showConfig(await invoke("analysis_remove_provider", { provider: id }));
      await reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      mark(id, false);
    }
  };

  if (!state) return <div className="accounts-card analysis-providers">{error ? <div className="setting-hint err">{error}</div> : <div className="setting-hint">Loading providers…</div>}</div>;

  return (
    <div className="accounts-card analysis-providers">
      {error && <div className="setting-hint err">{error}</div>}
      {GROUPS.map((g) => {
        const caps = state.capabilities.filter((c) => c.data_type === g.type);
        const tc = state.config[g.type];
        return (
          <div key={g.type} className="provider-group" data-type={g.type}>
            <div className="source-group-label">{g.label}</div>
            {caps.map((cap, i) => (
              <ProviderRow
                key={cap.id}
                cap={cap}
                state={state}
                last={i === caps.length - 1}
                busy={busy[cap.id] === true}
                test={tests[cap.id]}
                onEditOpen={() => setTests((t) => ({ ...t, [cap.id]: undefined }))}
                onKeySave={(key) => saveKey(cap, key)}
                onTest={() => void test(cap.id)}
                onRemove={() => void remove(cap.id)}
                onToggle={() => void saveConfig(setEnabled(state.config, g.type, cap.id, !tc.enabled.includes(cap.id)))}
                onRole={(role) => void saveConfig(toggleRole(state.config, g.type, cap.id, role))}
              />
            ))}
            {tc.enabled.length === 0 && <div className="setting-hint">{g.empty}</div>}
          </div>
        );
      })}
      <div className="setting-hint analysis-note">{NOTE}</div>
    </div>
  );
}
