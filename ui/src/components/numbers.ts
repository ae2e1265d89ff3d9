// Reading a number the user typed. A field's text is either empty, a plain
// decimal number, or something else: a typo ("6O000"), a grouped figure
// ("60,000") or a word is never quietly taken as 0 or as a guess, it is
// reported so the field can say so.

export type NumberReading =
  | { kind: "empty" }
  | { kind: "number"; value: number }
  | { kind: "invalid"; text: string };

// Digits with an optional sign, one decimal point and an exponent; no
// grouping, no hex, no "Infinity".
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

export function readNumber(x: unknown): NumberReading {
  if (x === undefined || x === null) return { kind: "empty" };
  if (typeof x === "number") return Number.isFinite(x) ? { kind: "number", value: x } : { kind: "invalid", text: String(x) };
  const text = String(x).trim();
  if (text === "") return { kind: "empty" };
  if (!DECIMAL.test(text)) return { kind: "invalid", text };
  const value = Number(text);
  return Number.isFinite(value) ? { kind: "number", value } : { kind: "invalid", text };
}
