// What a failed key check means for the person typing the keys. The core
// answers a failed check with one plain string; three very different things
// hide behind it: the venue could not be reached at all (offline, a name that
// does not resolve, a time-out), a key that is not even in the right shape
// (found on this machine before anything is sent), and a venue that looked
// at the keys and said no. Only the last is the venue refusing.

import { readNumber } from "../../components/numbers";
import type { Venue } from "../../venues/catalogue";
import { failedVerificationLine, rejectedKeysMessage } from "./accountRules";

export type KeyCheckKind = "unreachable" | "format" | "rejected";

export interface KeyCheckOutcome {
  kind: KeyCheckKind;
  // One sentence for the screen.
  sentence: string;
  // The core's own words, shown behind a disclosure.
  detail: string;
  // Whether the form keeps what was typed for another try.
  keepInputs: boolean;
}

// Transport failures of the core's HTTP client and its retry limit.
const UNREACHABLE = [
  /^error sending request to /i,
  /^error reading response from /i,
  /^request to \S+ timed out after /i,
  /didn't answer in time/i,
  /could not resolve|resolve host|host not found|name or service not known/i,
  /connection refused|network is unreachable|no route to host|connection reset/i,
];

// Key text the core could not even read: PEM blocks, key types, encodings.
const FORMAT = [
  /\bPEM\b/,
  /\bES256 needs\b|\bRSA-PSS needs\b|\bEd25519\b.*\b(needs|must)\b/i,
  /\bnot valid base64\b|\bmust be base64\b|\bbase64 or hex\b|\binvalid base64\b/i,
  /^adapter build failed: /i,
];

function fieldNamed(v: Venue, message: string): string | null {
  const fields = v.fields;
  if (fields.length === 0) return null;
  if (/\bPEM\b|\bES256\b|\bRSA\b|\bEC key\b/.test(message)) {
    const pem = fields.find((f) => f.multiline || /PEM/.test(f.label));
    if (pem) return pem.label;
  }
  if (/\b(secret|private key|base64|hex)\b/i.test(message)) {
    const secret = [...fields].reverse().find((f) => /secret|private/i.test(f.label));
    if (secret) return secret.label;
  }
  return null;
}

export function keyCheckOutcome(v: Venue, message: string): KeyCheckOutcome {
  const detail = message;
  if (UNREACHABLE.some((re) => re.test(message))) {
    return {
      kind: "unreachable",
      sentence:
        `${v.label} couldn't be reached, so these keys weren't checked or saved. ` +
        "What you typed is still in the form: check the connection and try again.",
      detail,
      keepInputs: true,
    };
  }
  if (FORMAT.some((re) => re.test(message))) {
    const field = fieldNamed(v, message);
    const what = field ? `The ${field}` : "One of the keys";
    return {
      kind: "format",
      sentence: `${what} isn't in the form ${v.label} keys take, so nothing was sent to ${v.label} and nothing was saved. Correct it and connect again.`,
      detail,
      keepInputs: true,
    };
  }
  return {
    kind: "rejected",
    sentence: rejectedKeysMessage(v, message),
    detail,
    keepInputs: false,
  };
}

// The line under a listed venue whose stored keys failed their check.
export function savedKeyLine(v: Venue, message: string): string {
  const out = keyCheckOutcome(v, message);
  if (out.kind === "unreachable") return `${v.label} couldn't be reached, so the saved keys weren't checked. Use Test to try again.`;
  if (out.kind === "format") return out.sentence.replace(/, so nothing was sent.*$/, ". Update the keys to correct it.");
  return failedVerificationLine(v, message);
}

const INNER_SPACE = /\S\s+\S/;

const spaceSentence = (what: string) => `${what} has a space inside it. Keys never contain spaces: check what was pasted.`;

// A key pasted with a space or tab inside it (a multi-line PEM block is
// exempt: it is lines by nature).
export function keyFieldProblem(v: Venue, inputs: Record<string, string>): string | null {
  for (const f of v.fields) {
    if (f.multiline) continue;
    if (INNER_SPACE.test((inputs[f.id] ?? "").trim())) return spaceSentence(`The ${f.label}`);
  }
  return null;
}

export function aiKeyProblem(text: string): string | null {
  return INNER_SPACE.test(text.trim()) ? spaceSentence("The key") : null;
}

// ------------------------------------------------------------ max order size

export const NEGATIVE_MAX_ORDER = "The max order size can't be negative. Enter 0 to turn the cap off.";
export const EMPTY_MAX_ORDER = "Enter the largest order in dollars, or 0 to turn the cap off.";

// Only a typed 0 turns the cap off. Text that is not a plain number (a typo
// such as "5OO", "$500", a grouped "1,000" or nothing at all) is refused, so
// the previous cap stays; a negative number is refused too.
export function maxOrderEntry(text: string): { value: number } | { error: string } {
  const reading = readNumber(text);
  if (reading.kind === "empty") return { error: EMPTY_MAX_ORDER };
  if (reading.kind === "invalid")
    return { error: `"${reading.text}" is not a number. Enter the largest order in dollars, or 0 to turn the cap off.` };
  if (reading.value < 0) return { error: NEGATIVE_MAX_ORDER };
  return { value: reading.value };
}
