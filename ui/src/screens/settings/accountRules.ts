// The rules of the Settings screen that need no page: which venues are
// listed and offered, how a venue's switch reads and flips, the texts built
// from the venue's answers, and how the typed numbers become settings.

import { wholeField, type FieldValue } from "../../components/typedNumber";
import {
  hasCredentials,
  isConfigured,
  isDataOnly,
  venueCatalogue,
  type EnabledMap,
  type KeyStatus,
  type Venue,
} from "../../venues/catalogue";

export type SignedIn = Record<string, boolean>;

// A data-only venue is on only when switched on; any other venue is on
// unless switched off.
export function venueSwitchOn(id: string, enabled: EnabledMap, dataOnly: boolean): boolean {
  return dataOnly ? enabled[id] === true : enabled[id] !== false;
}

export function flipVenue(id: string, enabled: EnabledMap, dataOnly: boolean): EnabledMap {
  return { ...enabled, [id]: !venueSwitchOn(id, enabled, dataOnly) };
}

export function withoutEntry<T extends Record<string, unknown>>(map: T, id: string): T {
  const rest = { ...map };
  delete rest[id];
  return rest;
}

export function isListed(v: Venue, keys: KeyStatus, enabled: EnabledMap, signedIn: SignedIn): boolean {
  return isConfigured(v, enabled) || hasCredentials(v, keys) || (!!v.oauth && signedIn[v.id] === true);
}

export function listedVenues(keys: KeyStatus, enabled: EnabledMap, signedIn: SignedIn): Venue[] {
  return venueCatalogue.filter((v) => isListed(v, keys, enabled, signedIn));
}

export function offeredVenues(keys: KeyStatus, enabled: EnabledMap, signedIn: SignedIn): Venue[] {
  return venueCatalogue.filter((v) => !isListed(v, keys, enabled, signedIn));
}

export function addEntryLabel(v: Venue): string {
  return v.dex && !/\bDEX\b/.test(v.label) ? `${v.label} · DEX` : v.label;
}

// Picking these only switches them on; every other venue opens the form.
export function addsWithoutForm(v: Venue): boolean {
  return (isDataOnly(v) && v.fields.length === 0) || !!v.publicData;
}

export function withFullStop(text: string): string {
  const t = text.trim();
  return /[.!?]$/.test(t) ? t : `${t}.`;
}

// The label with the stored environment, when it names one of the options.
export function rowLabel(v: Venue, storedEnv: string | null | undefined): string {
  const option = v.env?.options.find((o) => o.value === storedEnv);
  return option ? `${v.label} (${option.label})` : v.label;
}

// The keys a filled-in form sends, or the first field left blank.
export function formKeys(
  v: Venue,
  inputs: Record<string, string>,
): { keys: Record<string, string> } | { missing: string } {
  const keys: Record<string, string> = {};
  for (const f of v.fields) {
    const value = (inputs[f.id] ?? "").trim();
    if (!value) return { missing: f.label };
    keys[f.id] = value;
  }
  if (v.env) keys[v.env.keyId] = inputs[v.env.keyId] || v.env.default;
  return { keys };
}


// ------------------------------------------------------------ typed numbers

// Whole numbers within [min, max], else nothing to save.
export function wholeInRange(text: string, min: number, max: number): number | null {
  return wholeField(text, "a number", min, max).value;
}

export const MAX_BUDGET = 24576;
// The mobile bridge's port and the Gemini thinking budget, as typed.
export const portField = (text: string): FieldValue => wholeField(text, "a port", 1024, 65535);
export const budgetField = (text: string): FieldValue => wholeField(text, "a thinking budget", 0, MAX_BUDGET);

// ------------------------------------------------------------ pairing

export interface PairingInfo {
  ip: string;
  port: number;
  token: string;
  enabled?: boolean;
}

export function pairingUrl(info: PairingInfo): string {
  return `zavro-helix://pair?ip=${info.ip}&port=${info.port}&token=${encodeURIComponent(info.token)}`;
}

// ------------------------------------------------------------ providers

export interface AiProvider {
  id: "claude" | "openai" | "gemini";
  label: string;
  placeholder: string;
  hint: string;
}

export const aiProviders: readonly AiProvider[] = [
  {
    id: "claude",
    label: "Claude (Anthropic)",
    placeholder: "sk-ant-…",
    hint: "Create a key in the Anthropic Console under API Keys.",
  },
  {
    id: "openai",
    label: "OpenAI",
    placeholder: "sk-…",
    hint: "Create a key on the OpenAI platform under API keys.",
  },
  {
    id: "gemini",
    label: "Gemini (Google)",
    placeholder: "AIza…",
    hint: "Create a key in Google AI Studio.",
  },
];

export const pollChoices: readonly { value: number; label: string }[] = [
  { value: 10000, label: "10 seconds" },
  { value: 30000, label: "30 seconds" },
  { value: 60000, label: "1 minute" },
  { value: 300000, label: "5 minutes" },
];
