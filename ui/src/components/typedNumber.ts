// Every number the user types goes through this one reader. A field's text
// is digits with at most one point and nothing else: no sign, no grouping,
// no exponent, no hex, no "Infinity", no full-width digits. So "1e3" is never
// 1000, "1,5" is never 15 and "5O" is never 0: a text that does not read is
// refused with a sentence under its field, and the action waits for a number.

export type PlainReading = { kind: "empty" } | { kind: "number"; value: number } | { kind: "invalid"; text: string };

// \d without the u flag is the ten ASCII digits only.
const PLAIN_DECIMAL = /^(\d+\.?\d*|\.\d+)$/;
const WHOLE = /^\d+$/;

export function readPlainDecimal(text: string): PlainReading {
  const t = text.trim();
  if (t === "") return { kind: "empty" };
  return PLAIN_DECIMAL.test(t) ? { kind: "number", value: Number(t) } : { kind: "invalid", text: t };
}

// The same reader for the few fields that may hold a loss (an ROI
// threshold of -5 %): one minus sign in front, nothing else added.
const SIGNED_DECIMAL = /^-?(\d+\.?\d*|\.\d+)$/;

export function readSignedDecimal(text: string): PlainReading {
  const t = text.trim();
  if (t === "") return { kind: "empty" };
  return SIGNED_DECIMAL.test(t) ? { kind: "number", value: Number(t) } : { kind: "invalid", text: t };
}

export const SIGNED_HINT = "digits, with a point for decimals and a minus sign in front for a loss";

// A field's text as its action takes it: a number, or none with the
// sentence the field shows (empty when there is nothing to say yet).
export interface FieldValue {
  value: number | null;
  error: string;
}

export const DECIMAL_HINT = "digits, with a point for decimals";

export interface FieldRule {
  // What the field holds, with its article: "an amount", "a price", "a weight".
  what: string;
  // What to type, after "type ": "digits, with a point for decimals (like 1.5)".
  example: string;
  // The sentence for an emptied field; none: an empty field waits silently.
  empty?: string;
  // The value is whole (a port, a budget): digits only.
  whole?: boolean;
  // The smallest accepted value and whether it is itself accepted.
  min?: number;
  minIncluded?: boolean;
  max?: number;
  // The sentence for a number outside [min, max].
  range?: string;
}

export function notNumberSentence(text: string, what: string, example: string): string {
  return `“${text}” is not ${what}: type ${example}.`;
}

export function typedField(text: string, rule: FieldRule): FieldValue {
  const r = readPlainDecimal(text);
  if (r.kind === "empty") return { value: null, error: rule.empty ?? "" };
  if (r.kind === "invalid" || (rule.whole && !WHOLE.test(text.trim())))
    return { value: null, error: notNumberSentence(r.kind === "invalid" ? r.text : text.trim(), rule.what, rule.example) };
  const v = r.value;
  const low = rule.min === undefined ? false : rule.minIncluded === false ? v <= rule.min : v < rule.min;
  const high = rule.max !== undefined && v > rule.max;
  if (low || high) return { value: null, error: rule.range ?? "" };
  return { value: v, error: "" };
}

// An amount above 0: a quantity, a size, a budget.
export function amountField(text: string, empty?: string): FieldValue {
  return typedField(text, {
    what: "an amount",
    example: `${DECIMAL_HINT} (like 1.5)`,
    empty,
    min: 0,
    minIncluded: false,
    range: "Type an amount above 0.",
  });
}

// A price above 0.
export function priceField(text: string, empty?: string): FieldValue {
  return typedField(text, {
    what: "a price",
    example: `${DECIMAL_HINT} (like 2500.5)`,
    empty,
    min: 0,
    minIncluded: false,
    range: "Type a price above 0.",
  });
}

// A percentage from 0 up to a bound.
export function percentField(text: string, what: string, max: number, empty?: string): FieldValue {
  return typedField(text, {
    what,
    example: `a percentage, ${DECIMAL_HINT} (like 0.5)`,
    empty,
    min: 0,
    max,
    range: `Type a percentage from 0 to ${max}.`,
  });
}

// A whole number within [min, max].
export function wholeField(text: string, what: string, min: number, max: number): FieldValue {
  return typedField(text, {
    what,
    example: `a whole number from ${min} to ${max}`,
    empty: `Type ${what} from ${min} to ${max}.`,
    whole: true,
    min,
    max,
    range: `${capitalise(what)} is a whole number from ${min} to ${max}: “${text.trim()}” is outside.`,
  });
}

const capitalise = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
