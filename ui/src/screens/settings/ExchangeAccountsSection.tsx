// The "Exchanges" section: adds venues, takes API credentials straight to
// the keychain, signs in through the browser, tests, removes and switches
// venues. Secrets typed here live only in the form's inputs until they are
// sent with "save_keys"; nothing reads them back.

import { useCallback, useEffect, useRef, useState } from "react";

import { errorText, invoke } from "../../core";
import { useShell, useShellActions } from "../../data/ShellStore";
import {
  hasCredentials,
  isDataOnly,
  venueById,
  venueCatalogue,
  type KeyStatus,
  type Venue,
} from "../../venues/catalogue";
import { VenueLogo } from "../../venues/widgets";
import { removeAccount, saveAccount, type AccountDeps, type Verification } from "./accountFlows";
import {
  addEntryLabel,
  addsWithoutForm,
  flipVenue,
  listedVenues,
  offeredVenues,
  rowLabel,
  venueSwitchOn,
  withoutEntry,
  type SignedIn,
} from "./accountRules";
import { keyCheckOutcome, savedKeyLine, testShown } from "./keyErrors";
import { Toggle } from "./Toggle";
import "../../styles/forms.css";

interface TestResult {
  ok: boolean;
  msg: string;
}

const ADD_PROMPT = "";
const SUGGEST = "__suggest";
const FOCUS_DELAY_MS = 30;
const SHARED_KEYS_HOVER = "Uses your Kalshi API keys — turn off with the toggle";
const PUBLIC_FEED_HOVER = "Prices and order books from the exchange's public feed. Add an API key to trade.";

export function ExchangeAccountsSection({
  setError,
  onSuggest,
}: {
  setError: (text: string, detail?: string) => void;
  onSuggest: () => void;
}) {
  const { settings, keyStatus: keys } = useShell();
  const { changeSettings: onSettingsChange, reloadKeyStatus: reloadKeys } = useShellActions();
  const enabled = settings.exchanges_enabled ?? {};
  const [editing, setEditing] = useState<Venue | null>(null);
  const [inputs, setInputs] = useState<Record<string, string>>({});
  const [showSecrets, setShowSecrets] = useState(false);
  const [saving, setSaving] = useState(false);
  // The last try could not reach the venue: the button offers another.
  const [retry, setRetry] = useState(false);
  const [envValues, setEnvValues] = useState<Record<string, string | null>>({});
  const [signedIn, setSignedIn] = useState<SignedIn>({});
  const [signingIn, setSigningIn] = useState<string | null>(null);
  const [verification, setVerification] = useState<Record<string, Verification>>({});
  const verified = useRef(new Set<string>());
  const [tests, setTests] = useState<Record<string, TestResult>>({});
  const [testing, setTesting] = useState<string | null>(null);
  const firstField = useRef<HTMLInputElement | HTMLTextAreaElement | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const reloadAccounts = useCallback(async () => {
    const fresh = await reloadKeys();
    const envs = venueCatalogue.filter((v) => v.env && hasCredentials(v, fresh));
    const signs = venueCatalogue.filter((v) => v.oauth);
    await Promise.all([
      ...envs.map((v) =>
        invoke("get_account_value", { account: v.env!.keyId }).then(
          (value) => live.current && setEnvValues((m) => ({ ...m, [v.id]: value ?? null })),
          () => {},
        ),
      ),
      ...signs.map((v) =>
        invoke("oauth_status", { platform: v.id }).then(
          (on) => live.current && setSignedIn((m) => ({ ...m, [v.id]: on === true })),
          () => {},
        ),
      ),
    ]);
  }, [reloadKeys]);

  useEffect(() => {
    reloadAccounts().catch(() => {});
  }, [reloadAccounts]);

  const verify = useCallback((v: Venue): Promise<Verification> => {
    verified.current.add(v.id);
    setVerification((m) => ({ ...m, [v.id]: { state: "checking", msg: "" } }));
    return invoke("verify_exchange_account", { platform: v.id })
      .then(
        (msg): Verification => ({ state: "ok", msg: String(msg ?? "") }),
        (e): Verification => ({ state: "failed", msg: errorText(e) }),
      )
      .then((result) => {
        if (live.current) setVerification((m) => ({ ...m, [v.id]: result }));
        return result;
      });
  }, []);

  // A venue whose keys appear is checked with the venue once per display.
  useEffect(() => {
    for (const v of venueCatalogue) {
      if (isDataOnly(v) || !hasCredentials(v, keys) || verified.current.has(v.id)) continue;
      void verify(v);
    }
  }, [keys, verify]);

  const changed = () => reloadAccounts();

  const openForm = (v: Venue) => {
    const start: Record<string, string> = {};
    if (v.env) start[v.env.keyId] = envValues[v.id] ?? v.env.default;
    setInputs(start);
    setShowSecrets(false);
    setRetry(false);
    setError("");
    setEditing(v);
    setTimeout(() => firstField.current?.focus(), FOCUS_DELAY_MS);
  };

  const closeForm = () => {
    setEditing(null);
    setInputs({});
    setRetry(false);
  };

  const pick = (value: string) => {
    if (value === SUGGEST) return onSuggest();
    const v = venueById(value);
    if (!v) return;
    if (addsWithoutForm(v)) onSettingsChange({ exchanges_enabled: { ...enabled, [v.id]: true } });
    else openForm(v);
  };

  const flowDeps: AccountDeps = {
    verify,
    reload: changed,
    setEnabled: (m) => onSettingsChange({ exchanges_enabled: m }),
  };
  const forget = (v: Venue) => {
    verified.current.delete(v.id);
    setVerification((m) => withoutEntry(m, v.id));
  };

  const save = async (v: Venue) => {
    const typed = inputs;
    setError("");
    setSaving(true);
    const out = await saveAccount(v, inputs, enabled, {
      ...flowDeps,
      // The typed secrets leave the page's state as soon as they are sent.
      sent: (keys) => {
        setInputs(v.env ? { [v.env.keyId]: keys[v.env.keyId] } : {});
        setShowSecrets(false);
      },
    });
    if (live.current) setSaving(false);
    if (out.kind === "saved") return closeForm();
    if (out.kind !== "refused") return setError(out.error);
    // Keys that are gone leave the row nothing to judge.
    if (out.stuck.length === 0) forget(v);
    if (out.check.keepInputs) setInputs(typed);
    setRetry(out.check.kind === "unreachable");
    const sentence = [out.check.sentence, out.error].filter(Boolean).join(" ");
    setError(sentence, out.check.detail);
  };

  const signIn = async (v: Venue) => {
    setSigningIn(v.id);
    setError("");
    try {
      await invoke("oauth_connect", { platform: v.id });
      await changed();
      closeForm();
    } catch (e) {
      setError(errorText(e));
    } finally {
      if (live.current) setSigningIn(null);
    }
  };

  const remove = async (v: Venue) => {
    setError("");
    const out = await removeAccount(v, keys, signedIn, enabled, flowDeps);
    if (out.removed && !isDataOnly(v)) {
      forget(v);
      setTests((m) => withoutEntry(m, v.id));
    }
    if (out.error) setError(out.error);
  };

  const test = async (v: Venue) => {
    void verify(v);
    setTesting(v.id);
    setTests((m) => withoutEntry(m, v.id));
    const result = await invoke("test_exchange_connection", { platform: v.id }).then(
      (msg): TestResult => ({ ok: true, msg: String(msg ?? "") }),
      (e): TestResult => ({ ok: false, msg: errorText(e) }),
    );
    if (!live.current) return;
    setTests((m) => ({ ...m, [v.id]: result }));
    setTesting(null);
  };

  const listed = listedVenues(keys, enabled, signedIn);
  const offered = offeredVenues(keys, enabled, signedIn);

  return (
    <div className="accounts-card">
      <div className="exchange-add-row">
        <select
          className="setting-input exchange-add-select"
          aria-label="Add venues"
          value={ADD_PROMPT}
          disabled={editing !== null}
          onChange={(e) => pick(e.target.value)}
        >
          <option value={ADD_PROMPT}>{offered.length > 0 ? "+ Add venues" : "Add +"}</option>
          {offered.map((v) => (
            <option key={v.id} value={v.id}>
              {addEntryLabel(v)}
            </option>
          ))}
          <option value={SUGGEST}>Don't see yours?</option>
        </select>
      </div>

      {editing && (
        <CredentialForm
          venue={editing}
          inputs={inputs}
          setInput={(id, value) => setInputs((m) => ({ ...m, [id]: value }))}
          showSecrets={showSecrets}
          onToggleSecrets={() => setShowSecrets((s) => !s)}
          saving={saving}
          retry={retry}
          signingIn={signingIn === editing.id}
          firstField={firstField}
          onCancel={closeForm}
          onSave={() => void save(editing)}
          onSignIn={() => void signIn(editing)}
        />
      )}

      {listed.length === 0 && !editing && <div className="empty">No exchange connected yet.</div>}

      {listed.map((v, i) => (
        <VenueRow
          key={v.id}
          venue={v}
          last={i === listed.length - 1}
          keys={keys}
          on={venueSwitchOn(v.id, enabled, isDataOnly(v))}
          onToggle={() => onSettingsChange({ exchanges_enabled: flipVenue(v.id, enabled, isDataOnly(v)) })}
          envValue={envValues[v.id]}
          verification={verification[v.id]}
          test={tests[v.id]}
          testing={testing === v.id}
          onOpen={() => openForm(v)}
          onTest={() => void test(v)}
          onRemove={() => void remove(v)}
        />
      ))}
    </div>
  );
}

function CredentialForm({
  venue,
  inputs,
  setInput,
  showSecrets,
  onToggleSecrets,
  saving,
  retry,
  signingIn,
  firstField,
  onCancel,
  onSave,
  onSignIn,
}: {
  venue: Venue;
  inputs: Record<string, string>;
  setInput: (id: string, value: string) => void;
  showSecrets: boolean;
  onToggleSecrets: () => void;
  saving: boolean;
  retry: boolean;
  signingIn: boolean;
  firstField: React.MutableRefObject<HTMLInputElement | HTMLTextAreaElement | null>;
  onCancel: () => void;
  onSave: () => void;
  onSignIn: () => void;
}) {
  const escape = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") onCancel();
  };
  return (
    <div className="account-edit" data-venue={venue.id}>
      <div className="account-edit-header">
        <VenueLogo platformId={venue.id} size={22} className="exchange-row-logo" />
        <span className="account-label">{venue.label}</span>
        <button type="button" className="btn-ghost-sm" onClick={onCancel}>
          Cancel
        </button>
      </div>
      <div className="account-hint">{venue.hint}</div>
      {venue.oauth && (
        <div className="account-oauth-connect">
          <button type="button" className="google-btn" disabled={signingIn} onClick={onSignIn}>
            {signingIn ? "Opening browser…" : `Connect with ${venue.label} account`}
          </button>
          <div className="account-hint">
            Sign in to {venue.label} in your browser — no API key needed. Or paste API credentials below.
          </div>
        </div>
      )}
      {venue.fields.map((f, i) => (
        <label key={f.id} className="account-edit-row">
          <span className="setting-label">{f.label}</span>
          {f.multiline ? (
            <textarea
              ref={i === 0 ? (el) => void (firstField.current = el) : undefined}
              className="key-form-input mono key-form-textarea"
              rows={6}
              name={f.id}
              placeholder={f.placeholder}
              autoComplete="off"
              spellCheck={false}
              value={inputs[f.id] ?? ""}
              onChange={(e) => setInput(f.id, e.target.value)}
              onKeyDown={escape}
            />
          ) : (
            <span className="account-input-wrap">
              <input
                ref={i === 0 ? (el) => void (firstField.current = el) : undefined}
                className="key-form-input mono"
                type={showSecrets ? "text" : "password"}
                name={f.id}
                placeholder={f.placeholder}
                autoComplete="off"
                spellCheck={false}
                value={inputs[f.id] ?? ""}
                onChange={(e) => setInput(f.id, e.target.value)}
                onKeyDown={escape}
              />
              <button type="button" className="account-show-toggle" onClick={onToggleSecrets}>
                {showSecrets ? "Hide" : "Show"}
              </button>
            </span>
          )}
        </label>
      ))}
      {venue.env && (
        <div className="account-edit-row">
          <span className="setting-label">{venue.env.label}</span>
          <div className="tab-group" role="radiogroup" aria-label={venue.env.label}>
            {venue.env.options.map((o) => {
              const chosen = (inputs[venue.env!.keyId] || venue.env!.default) === o.value;
              return (
                <button
                  key={o.value}
                  type="button"
                  role="radio"
                  aria-checked={chosen}
                  className={chosen ? "tab-btn active" : "tab-btn"}
                  onClick={() => setInput(venue.env!.keyId, o.value)}
                >
                  {o.label}
                </button>
              );
            })}
          </div>
        </div>
      )}
      <button type="button" className="key-form-submit" disabled={saving} onClick={onSave}>
        {saving ? "Saving…" : retry ? "Try again" : "Connect"}
      </button>
    </div>
  );
}

function VenueRow({
  venue: v,
  last,
  keys,
  on,
  onToggle,
  envValue,
  verification,
  test,
  testing,
  onOpen,
  onTest,
  onRemove,
}: {
  venue: Venue;
  last: boolean;
  keys: KeyStatus;
  on: boolean;
  onToggle: () => void;
  envValue: string | null | undefined;
  verification: Verification | undefined;
  test: TestResult | undefined;
  testing: boolean;
  onOpen: () => void;
  onTest: () => void;
  onRemove: () => void;
}) {
  const dataOnly = isDataOnly(v);
  const keyed = hasCredentials(v, keys);
  const shown = test ? testShown(v, test) : null;
  let tag: { text: string; cls: string; title: string };
  if (dataOnly) tag = { text: v.keyless ? "Public data" : "Market data", cls: "public", title: v.hint };
  else if (!keyed) tag = { text: "Public data", cls: "public", title: PUBLIC_FEED_HOVER };
  else if (verification?.state === "failed")
    tag =
      keyCheckOutcome(v, verification.msg).kind === "unreachable"
        ? { text: "Not checked", cls: "unset", title: verification.msg }
        : { text: "Key rejected", cls: "failed", title: verification.msg };
  else if (verification?.state === "ok")
    tag = { text: "Connected", cls: "connected", title: v.sharedKeysWith ? SHARED_KEYS_HOVER : verification.msg };
  else tag = { text: "Checking…", cls: "unset", title: "" };

  return (
    <div className={last ? "account-row" : "account-row with-divider"} data-venue={v.id}>
      <div className="account-row-display">
        <VenueLogo platformId={v.id} size={22} className="exchange-row-logo" />
        <span className="account-label">{rowLabel(v, envValue)}</span>
        {v.dex && (
          <span className="tag-dex" title="Decentralized exchange (on-chain)">
            DEX
          </span>
        )}
        <div className="account-actions">
          <Toggle on={on} title={on ? "Enabled" : "Disabled"} label={`${v.label} enabled`} onClick={onToggle} />
          <span className={`tag-status ${tag.cls}`} title={tag.title}>
            {tag.text}
          </span>
          {v.publicData && !keyed && (
            <button type="button" className="btn-sm" onClick={onOpen}>
              {v.oauth ? "Connect account" : "Add API Key"}
            </button>
          )}
          {v.testable && !dataOnly && keyed && (
            <button type="button" className="btn-sm" disabled={testing} onClick={onTest}>
              {testing ? "Testing…" : "Test"}
            </button>
          )}
          {v.fields.length > 0 && (dataOnly || keyed) && (
            <button type="button" className="btn-ghost-sm" onClick={onOpen}>
              Update
            </button>
          )}
          {!v.sharedKeysWith && (
            <button type="button" className="btn-danger-sm" onClick={onRemove}>
              Remove
            </button>
          )}
        </div>
      </div>
      {shown ? (
        <div className={shown.ok ? "exchange-test-result ok" : "exchange-test-result err"}>
          {shown.sentence}
          {shown.detail && (
            <details className="error-detail">
              <summary>Details</summary>
              <span className="mono">{shown.detail}</span>
            </details>
          )}
        </div>
      ) : (
        verification?.state === "failed" && (
          <div className="exchange-test-result err">
            {savedKeyLine(v, verification.msg)}
            <details className="error-detail">
              <summary>Details</summary>
              <span className="mono">{verification.msg}</span>
            </details>
          </div>
        )
      )}
    </div>
  );
}
