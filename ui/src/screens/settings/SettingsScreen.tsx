// The Settings tab: venue accounts, safety limits, alerts, the phone's
// pairing, the language-model keys. It edits the shell store's settings,
// and the store saves the whole record. API keys never pass through the settings: they go to the keychain
// with "save_keys" and are only known by presence.

import { useCallback, useEffect, useRef, useState } from "react";

import { AnalysisDepthPicker } from "../../assistant/AnalysisDepthPicker";
import { errorText, invoke } from "../../core";
import { dispatchWindowEvent } from "../../eventMap";
import { useShell, useShellActions } from "../../data/ShellStore";
import { aiKeyState } from "../../data/shellState";
import { aiProviderLogos } from "../../venues/logos";
import { DexTradingPanel } from "../../wallet/DexTradingPanel";
import {
  aiProviders,
  flipVenue,
  pairingUrl,
  pollChoices,
  venueSwitchOn,
  budgetField,
  portField,
  type AiProvider,
  type PairingInfo,
} from "./accountRules";
import type { FieldValue } from "../../components/typedNumber";
import { ExchangeAccountsSection } from "./ExchangeAccountsSection";
import { aiKeyProblem, maxOrderEntry } from "./keyErrors";
import { PairingQr } from "../../components/PairingQr";
import { AnalysisProvidersPanel } from "./analysis/AnalysisProvidersPanel";
import { SuggestionDialog } from "./analysis/SuggestionDialog";
import { TrustedSourcesEditor } from "./analysis/TrustedSourcesEditor";
import { readSources } from "./analysis/trustedSources";
import "./analysis/analysis.css";
import { Toggle } from "./Toggle";
import "../../styles/forms.css";
import "./settings.css";

const DEFAULT_PORT = 7422;
const DEFAULT_BUDGET = 1024;

function Row({ label, hint, children }: { label: string; hint?: React.ReactNode; children?: React.ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-text">
        <div className="setting-label">{label}</div>
        {hint && <div className="setting-hint">{hint}</div>}
      </div>
      {children && <div className="setting-input-row">{children}</div>}
    </div>
  );
}

// A number field whose text is saved on leaving it or Enter, and only when
// `read` finds a value in it; otherwise its sentence goes to `onError`, to
// stand under the row, and the saved value stays as it was.
function CommitField({
  value,
  read,
  onCommit,
  onError,
  label,
  error,
}: {
  value: number;
  read: (text: string) => FieldValue;
  onCommit: (n: number) => void;
  onError: (sentence: string) => void;
  label: string;
  error: string;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const r = read(text);
    onError(r.error);
    if (r.value !== null && r.value !== value) onCommit(r.value);
  };
  return (
    <input
      className="setting-input"
      type="text"
      inputMode="numeric"
      aria-label={label}
      aria-invalid={error ? true : undefined}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
      }}
    />
  );
}

// The alert volume: the slider moves freely and saves once, when it is let go.
function VolumeSlider({ value, onCommit }: { value: number; onCommit: (v: number) => void }) {
  const [draft, setDraft] = useState<number | null>(null);
  const shown = draft ?? value;
  const commit = () => {
    if (draft === null) return;
    setDraft(null);
    if (draft !== value) onCommit(draft);
  };
  return (
    <>
      <input
        className="setting-range"
        type="range"
        min={0}
        max={1}
        step={0.05}
        aria-label="Volume"
        value={shown}
        onChange={(e) => setDraft(parseFloat(e.target.value))}
        onPointerUp={commit}
        onKeyUp={commit}
        onBlur={commit}
      />
      <span className="setting-value">{Math.round(shown * 100)}%</span>
    </>
  );
}

export default function SettingsScreen() {
  const shell = useShell();
  const { settings, keyStatus: keys, walletStatus, walletConfig, walletInitError } = shell;
  const { changeSettings, reloadKeyStatus: reloadKeys, openSwap, aiKeySaved } = useShellActions();
  const [version, setVersion] = useState("");
  const [error, setErrorState] = useState<{ text: string; detail?: string }>({ text: "" });
  const setError = useCallback((text: string, detail?: string) => setErrorState({ text, detail }), []);
  const [maxOrderError, setMaxOrderError] = useState("");
  const [maxOrderText, setMaxOrderText] = useState(String(settings.max_order_usd ?? 0));
  const [pairing, setPairing] = useState<PairingInfo | null>(null);
  const [portError, setPortError] = useState("");
  const [budgetError, setBudgetError] = useState("");
  const [suggesting, setSuggesting] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    invoke("plugin:app|version").then(
      (v) => live.current && setVersion(String(v ?? "")),
      () => {},
    );
  }, []);

  useEffect(() => {
    setMaxOrderText(String(settings.max_order_usd ?? 0));
    setMaxOrderError("");
  }, [settings.max_order_usd]);

  const readPairing = useCallback(() => {
    return invoke("mobile_pairing_info").then(
      (info) => live.current && setPairing(info && typeof info === "object" ? info : null),
      () => {},
    );
  }, []);
  const mobileOn = settings.mobile_enabled === true;
  useEffect(() => {
    if (mobileOn) void readPairing();
  }, [mobileOn, readPairing]);

  const revoke = async () => {
    setError("");
    try {
      await invoke("mobile_revoke_token");
      await readPairing();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const preview = () =>
    dispatchWindowEvent("__zavro_test_alert", {
      title: "Alert: Test",
      body: "This is what an alert popup looks like.",
      type: "alert",
      ts: Date.now(),
    });

  const commitMaxOrder = () => {
    const entry = maxOrderEntry(maxOrderText);
    if ("error" in entry) {
      setMaxOrderError(entry.error);
      return;
    }
    setMaxOrderError("");
    changeSettings({ max_order_usd: entry.value });
  };
  const volume = typeof settings.alerts_volume === "number" ? settings.alerts_volume : 0.5;
  const poll = typeof settings.poll_ms === "number" ? settings.poll_ms : 10000;
  const enabled = settings.exchanges_enabled ?? {};

  return (
    <section className="screen" data-screen="Settings">
      <header className="screen-header">
        <h1 className="screen-title">Settings</h1>
        <div className="screen-sub">{version ? `v${version}` : ""}</div>
      </header>
      <div className="screen-body settings-cols">
        <div className="settings-col-main">
          {error.text && (
            <div className="settings-error" role="alert">
              <span className="settings-error-text">{error.text}</span>
              {error.detail && (
                <details className="error-detail">
                  <summary>Details</summary>
                  <span className="mono">{error.detail}</span>
                </details>
              )}
            </div>
          )}
          <div className="section-label" id="settings-exchanges">
            Exchanges
          </div>
          <ExchangeAccountsSection
            setError={setError}
            onSuggest={() => setSuggesting(true)}
          />

          <div className="section-label" id="settings-dex-trading">
            DEX Trading
          </div>
          <DexTradingPanel
            walletStatus={walletStatus}
            walletConfig={walletConfig}
            walletInitError={walletInitError}
            onOpenSwap={() => openSwap()}
          />

          <div className="section-label">Safety Controls</div>
          <div className="safety-card">
            <Row
              label="Dry-run mode"
              hint="Rules evaluate and notify but no real orders are placed. Recommended while testing."
            >
              <Toggle
                on={settings.dry_run === true}
                title={settings.dry_run ? "Enabled" : "Disabled"}
                label="Dry-run mode"
                onClick={() => changeSettings({ dry_run: !settings.dry_run })}
              />
            </Row>
            {!settings.dry_run && <div className="setting-alert">LIVE TRADING ENABLED</div>}
            <Row label="Max order size (USD)" hint="Orders exceeding this value are blocked. Only 0 disables the cap.">
              {/* A text field: a number field reads "$500" or "5OO" as empty,
                  and the typo could not be told apart from a cleared field. */}
              <input
                className="setting-input"
                type="text"
                inputMode="decimal"
                aria-label="Max order size (USD)"
                aria-invalid={maxOrderError ? true : undefined}
                aria-describedby={maxOrderError ? "max-order-error" : undefined}
                value={maxOrderText}
                onChange={(e) => setMaxOrderText(e.target.value)}
                onBlur={commitMaxOrder}
                onKeyDown={(e) => {
                  if (e.key === "Enter") commitMaxOrder();
                }}
              />
            </Row>
            {maxOrderError && (
              <div className="setting-field-error" id="max-order-error" role="alert">
                {maxOrderError}
              </div>
            )}
            <Row label="Price poll interval" hint="How often price-trigger rules are evaluated.">
              <select
                className="setting-input"
                aria-label="Price poll interval"
                value={pollChoices.some((c) => c.value === poll) ? poll : 10000}
                onChange={(e) => changeSettings({ poll_ms: parseInt(e.target.value, 10) })}
              >
                {pollChoices.map((c) => (
                  <option key={c.value} value={c.value}>
                    {c.label}
                  </option>
                ))}
              </select>
            </Row>
          </div>

          <div className="section-label">Alerts</div>
          <div className="safety-card">
            <Row label="Popup on alert" hint="Show a toast in the top-right of the window when a notify-only rule fires.">
              <Toggle
                on={settings.alerts_popup !== false}
                title={settings.alerts_popup !== false ? "Enabled" : "Disabled"}
                label="Popup on alert"
                onClick={() => changeSettings({ alerts_popup: settings.alerts_popup === false })}
              />
            </Row>
            <Row label="Sound on alert" hint="Play a chime when an alert fires.">
              <Toggle
                on={settings.alerts_sound !== false}
                title={settings.alerts_sound !== false ? "Enabled" : "Disabled"}
                label="Sound on alert"
                onClick={() => changeSettings({ alerts_sound: settings.alerts_sound === false })}
              />
            </Row>
            <Row label="Volume" hint="Alert chime loudness (0 = silent, 1 = full).">
              <VolumeSlider value={volume} onCommit={(v) => changeSettings({ alerts_volume: v })} />
            </Row>
            <Row label="Test alert" hint="Preview the popup + chime without firing a rule.">
              <button type="button" className="btn-sm" onClick={preview}>
                Preview
              </button>
            </Row>
          </div>

          <div className="section-label">Mobile</div>
          <div className="safety-card">
            <Row
              label="Local mobile bridge"
              hint="Stream live data and trade from the ZAVRO Helix phone app while on the same Wi-Fi. Nothing leaves your network. Off: the phone is refused at once, and served again when you switch it back on."
            >
              <Toggle
                on={mobileOn}
                title={mobileOn ? "Enabled" : "Disabled"}
                label="Local mobile bridge"
                onClick={() => changeSettings({ mobile_enabled: !mobileOn })}
              />
            </Row>
            {mobileOn && (
              <>
                <Row
                  label="Port"
                  hint="Local server port (default 7422). Changing it takes effect after an app restart."
                >
                  <CommitField
                    label="Port"
                    value={typeof settings.mobile_port === "number" ? settings.mobile_port : DEFAULT_PORT}
                    read={portField}
                    error={portError}
                    onError={setPortError}
                    onCommit={(n) => changeSettings({ mobile_port: n })}
                  />
                </Row>
                {portError && (
                  <div className="setting-field-error" id="port-error" role="alert">
                    {portError}
                  </div>
                )}
                <Row
                  label="Pair a device"
                  hint={
                    "Scan this in the ZAVRO Helix app to connect." +
                    (pairing ? ` Address: ${pairing.ip}:${pairing.port}` : "")
                  }
                >
                  {pairing ? <PairingQr url={pairingUrl(pairing)} /> : <span className="setting-hint">Loading…</span>}
                </Row>
                <Row label="Revoke access" hint="Generate a new token. Paired devices must re-scan to reconnect.">
                  <button type="button" className="btn-danger-sm" onClick={() => void revoke()}>
                    Revoke
                  </button>
                </Row>
              </>
            )}
          </div>
        </div>

        <div className="settings-col-side">
          <div className="section-label" id="settings-ai-providers">
            AI Providers
          </div>
          <div className="accounts-card">
            {aiProviders.map((p, i) => (
              <ProviderRow
                key={p.id}
                provider={p}
                last={i === aiProviders.length - 1}
                stored={keys[p.id] === true}
                working={aiKeyState(shell, p.id) === "working"}
                onSaved={() => aiKeySaved(p.id)}
                on={venueSwitchOn(p.id, enabled, false)}
                onToggle={() => changeSettings({ exchanges_enabled: flipVenue(p.id, enabled, false) })}
                onChanged={async () => {
                  await reloadKeys();
                }}
                setError={setError}
              />
            ))}
          </div>

          <div className="safety-card" data-slot="analysis-depth">
            <Row label="AI analysis depth" hint="How much the assistant writes when it analyses a market.">
              <AnalysisDepthPicker
                value={settings.analysis_depth}
                onChange={(analysis_depth) => changeSettings({ analysis_depth })}
              />
            </Row>
          </div>

          {keys.gemini === true && (
            <div className="safety-card">
              <Row
                label="Gemini thinking budget"
                hint={
                  'Reasoning tokens per turn for Gemini (gemini-2.5-flash). 0 disables thinking but can cause "malformed function call" errors; ~1024 is a good balance. Max 24576.'
                }
              >
                <CommitField
                  label="Gemini thinking budget"
                  value={
                    typeof settings.gemini_thinking_budget === "number" ? settings.gemini_thinking_budget : DEFAULT_BUDGET
                  }
                  read={budgetField}
                  error={budgetError}
                  onError={setBudgetError}
                  onCommit={(n) => changeSettings({ gemini_thinking_budget: n })}
                />
              </Row>
              {budgetError && (
                <div className="setting-field-error" role="alert">
                  {budgetError}
                </div>
              )}
            </div>
          )}

          <div className="section-label" id="settings-analysis-providers">
            Analysis Data Providers
          </div>
          <div data-slot="analysis-providers">
            <AnalysisProvidersPanel />
          </div>
          <div className="section-label" id="settings-trusted-sources">
            Trusted News Sources
          </div>
          <div data-slot="trusted-sources">
            <TrustedSourcesEditor
              value={readSources(settings.trusted_sources)}
              onChange={(trusted_sources) => changeSettings({ trusted_sources })}
            />
          </div>
        </div>
      </div>
      {suggesting && <SuggestionDialog onClose={() => setSuggesting(false)} />}
    </section>
  );
}

function ProviderRow({
  provider: p,
  last,
  stored,
  working,
  onSaved,
  on,
  onToggle,
  onChanged,
  setError,
}: {
  provider: AiProvider;
  last: boolean;
  stored: boolean;
  working: boolean;
  onSaved: () => void;
  on: boolean;
  onToggle: () => void;
  onChanged: () => Promise<void>;
  setError: (text: string) => void;
}) {
  const [editing, setEditing] = useState(false);
  const [input, setInput] = useState("");
  const [show, setShow] = useState(false);
  const [saving, setSaving] = useState(false);

  const close = () => {
    setEditing(false);
    setInput("");
    setShow(false);
  };

  const save = async () => {
    const key = input.trim();
    if (!key || saving) return;
    const spaced = aiKeyProblem(input);
    if (spaced) {
      setError(spaced);
      return;
    }
    setSaving(true);
    setError("");
    try {
      await invoke("save_keys", { keys: { [p.id]: key } });
      onSaved();
      close();
      await onChanged();
    } catch (e) {
      setInput("");
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    setError("");
    try {
      await invoke("clear_key", { account: p.id });
      await onChanged();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const logo = <img className="exchange-row-logo" src={aiProviderLogos[p.id]} alt="" width={22} height={22} />;
  return (
    <div className={last ? "account-row" : "account-row with-divider"} data-provider={p.id}>
      {editing ? (
        <div className="account-edit">
          <div className="account-edit-header">
            {logo}
            <span className="account-label">{p.label}</span>
            <button type="button" className="btn-ghost-sm" onClick={close}>
              Cancel
            </button>
          </div>
          <div className="account-hint">{p.hint}</div>
          <span className="account-input-wrap">
            <input
              className="key-form-input mono"
              type={show ? "text" : "password"}
              aria-label={`${p.label} API key`}
              placeholder={p.placeholder}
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
          <button
            type="button"
            className="key-form-submit"
            disabled={saving || input.trim() === ""}
            onClick={() => void save()}
          >
            {saving ? "Saving…" : "Save"}
          </button>
        </div>
      ) : (
        <>
          <div className="account-row-display">
            {logo}
            <span className="account-label">{p.label}</span>
            <div className="account-actions">
              <Toggle
                on={on}
                disabled={!stored}
                title={stored ? (on ? "Enabled" : "Disabled") : "Connect to enable"}
                label={`${p.label} enabled`}
                onClick={onToggle}
              />
              {stored ? (
                <span
                  className={working ? "tag-status connected" : "tag-status saved"}
                  title={
                    working
                      ? "The assistant has answered through this key."
                      : "Stored in the keychain. It is checked when the assistant first answers through it."
                  }
                >
                  {working ? "Connected" : "Saved"}
                </span>
              ) : (
                <span className="tag-status unset">Not set</span>
              )}
              <button type="button" className="btn-sm" onClick={() => setEditing(true)}>
                {stored ? "Update" : "Add API Key"}
              </button>
              {stored && (
                <button type="button" className="btn-danger-sm" onClick={() => void remove()}>
                  Remove
                </button>
              )}
            </div>
          </div>
          <div className="account-hint provider-hint">{p.hint}</div>
        </>
      )}
    </div>
  );
}
