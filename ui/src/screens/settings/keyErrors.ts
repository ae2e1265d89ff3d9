// What a failed key check means for the person typing the keys. The core
// answers a failed check with one plain string; three very different things
// hide behind it: the venue could not be reached at all (offline, a name that
// does not resolve, a time-out), a key that is not even in the right shape
// (found on this machine before anything is sent), and a venue that looked
// at the keys and said no. Only the last is the venue refusing.

import { isUnreachable } from "../../components/feedWait";
import { readPlainDecimal } from "../../components/typedNumber";
import type { Venue } from "../../venues/catalogue";
import { withFullStop } from "./accountRules";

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

// An HTTP failure as the core words it: "{Venue} HTTP {status}: {reply}".
const HTTP_FAILURE = /^.*?\bHTTP (\d{3}(?: [A-Za-z][A-Za-z -]*?)?):\s*([\s\S]*)$/;
// Where venues put the sentence of a refusal in a JSON reply, most telling first.
const REASON_FIELDS = ["msg", "message", "error_description", "errorMessage", "retMsg", "err_msg", "error", "detail"];

function reasonIn(value: unknown): string | null {
  if (!value || typeof value !== "object") return null;
  for (const k of REASON_FIELDS) {
    const field = (value as Record<string, unknown>)[k];
    if (typeof field === "string" && field.trim()) return field.trim();
    const inner = reasonIn(field);
    if (inner) return inner;
  }
  return null;
}

// What the venue itself said when it refused: the sentence inside its JSON
// reply, else the reply's text, else the HTTP status; a message that is not
// an HTTP failure is the venue's own words already.
export function venueReason(message: string): string {
  const http = HTTP_FAILURE.exec(message.trim());
  if (!http) return message.trim();
  const [, status, reply] = http;
  const open = reply.indexOf("{");
  if (open >= 0) {
    try {
      return reasonIn(JSON.parse(reply.slice(open))) ?? status;
    } catch {
      // Not JSON after all: the text as it came.
    }
  }
  return reply.trim() || status;
}

const USUAL_CAUSES =
  "This usually means the key's IP allow-list leaves out this computer, or the key lacks a permission it needs (reading balances, trading).";

export function rejectedKeysMessage(v: Venue, venueMessage: string): string {
  const tail = v.publicData ? `; ${v.label} stays on public data.` : ".";
  return `${v.label} didn't accept these keys: ${withFullStop(venueReason(venueMessage))} The keys weren't saved${tail} ${USUAL_CAUSES} What you typed is still in the form.`;
}

export function failedVerificationLine(v: Venue, message: string): string {
  const tail = v.publicData ? " Prices still come from its public feed." : "";
  return `${v.label} didn't accept the saved key: ${withFullStop(venueReason(message))}${tail}`;
}

export function keyCheckOutcome(v: Venue, message: string): KeyCheckOutcome {
  const detail = message;
  if (isUnreachable(message)) {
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
    keepInputs: true,
  };
}

// The line under a listed venue whose stored keys failed their check.
export function savedKeyLine(v: Venue, message: string): string {
  const out = keyCheckOutcome(v, message);
  if (out.kind === "unreachable") return `${v.label} couldn't be reached, so the saved keys weren't checked. Use Test to try again.`;
  if (out.kind === "format") return out.sentence.replace(/, so nothing was sent.*$/, ". Update the keys to correct it.");
  return failedVerificationLine(v, message);
}

// What "Test" shows. The core answers a report, one line per check, passed
// checks starting with "✓" and failed ones with a cross (U+2717) and the venue's reply; a
// report with a failed check, or a failed call, is a refusal: the row's own
// sentence in the refusal colour, and the report behind Details.
export interface TestShown {
  ok: boolean;
  sentence: string;
  detail?: string;
}

const FAILED_MARK = "\u2717";

export function testShown(v: Venue, result: { ok: boolean; msg: string }): TestShown {
  if (!result.ok) return { ok: false, sentence: savedKeyLine(v, result.msg), detail: result.msg };
  const failed = result.msg
    .split("\n")
    .map((l) => l.trim())
    .find((l) => l.startsWith(FAILED_MARK));
  if (failed === undefined) return { ok: true, sentence: result.msg };
  const reply = failed.replace(/^\u2717\s*[^:]*:\s*/, "");
  return { ok: false, sentence: savedKeyLine(v, reply), detail: result.msg };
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
  const t = text.trim();
  if (t.startsWith("-") && readPlainDecimal(t.slice(1)).kind === "number") return { error: NEGATIVE_MAX_ORDER };
  const reading = readPlainDecimal(text);
  if (reading.kind === "empty") return { error: EMPTY_MAX_ORDER };
  if (reading.kind === "invalid")
    return { error: `"${reading.text}" is not a number. Enter the largest order in dollars, or 0 to turn the cap off.` };
  return { value: reading.value };
}
