// The core's cron dialect, read the way its schedule watcher reads it: seconds
// first, six or seven fields (the seventh is the year), day of the week 1-7
// with 1 for Sunday, names of months and days, a few "@" shorthands. Only
// whether the text parses is needed here, with the watcher's own message, so
// a stored rule the watcher would refuse says so on its card.

interface FieldSpec {
  name: string;
  min: number;
  max: number;
  questionMark: boolean;
  names?: Record<string, number>;
}

const MONTHS: Record<string, number> = {
  jan: 1, feb: 2, mar: 3, apr: 4, may: 5, jun: 6, jul: 7, aug: 8, sep: 9, oct: 10, nov: 11, dec: 12,
  january: 1, february: 2, march: 3, april: 4, june: 6, july: 7, august: 8, september: 9, october: 10, november: 11,
  december: 12,
};
const DAYS: Record<string, number> = {
  sun: 1, mon: 2, tue: 3, tues: 3, wed: 4, thu: 5, thurs: 5, fri: 6, sat: 7,
  sunday: 1, monday: 2, tuesday: 3, wednesday: 4, thursday: 5, friday: 6, saturday: 7,
};

const FIELDS: FieldSpec[] = [
  { name: "second", min: 0, max: 59, questionMark: false },
  { name: "minute", min: 0, max: 59, questionMark: false },
  { name: "hour", min: 0, max: 23, questionMark: false },
  { name: "day of month", min: 1, max: 31, questionMark: true },
  { name: "month", min: 1, max: 12, questionMark: false, names: MONTHS },
  { name: "day of week", min: 1, max: 7, questionMark: true, names: DAYS },
  { name: "year", min: 1970, max: 2100, questionMark: false },
];

const SHORTHANDS: Record<string, string> = {
  "@yearly": "0 0 0 1 1 *",
  "@monthly": "0 0 0 1 * *",
  "@weekly": "0 0 0 * * 1",
  "@daily": "0 0 0 * * *",
  "@hourly": "0 0 * * * *",
};

class CronError extends Error {}
const invalid = (what: string): never => {
  throw new CronError(`Invalid expression: ${what}`);
};

const DIGITS = /^[0-9]+$/;

function readValue(text: string, f: FieldSpec): number {
  if (text === "") invalid(`empty value in the ${f.name} field`);
  if (/^[0-9]/.test(text)) {
    if (!DIGITS.test(text)) invalid(`'${text}' is not a value of the ${f.name} field`);
    const value = Number(text);
    if (value < f.min || value > f.max) invalid(`${text} is out of range for the ${f.name} field (${f.min}-${f.max})`);
    return value;
  }
  const named = f.names?.[text.toLowerCase()];
  if (named === undefined) invalid(`'${text}' is not a value of the ${f.name} field`);
  return named as number;
}

function readItem(item: string, f: FieldSpec) {
  let base = item;
  const slash = item.indexOf("/");
  if (slash >= 0) {
    base = item.slice(0, slash);
    const step = item.slice(slash + 1);
    if (!DIGITS.test(step)) invalid(`'${step}' is not a step in the ${f.name} field`);
    if (Number(step) === 0) invalid(`a step of 0 in the ${f.name} field`);
  }
  if (base === "*" || base === "?") {
    if (base === "?" && !f.questionMark) invalid(`'?' is not allowed in the ${f.name} field`);
    if (base === "?" && base.length !== item.length) invalid(`'?' takes no step in the ${f.name} field`);
    return;
  }
  const dash = base.indexOf("-");
  if (dash >= 0) {
    const first = readValue(base.slice(0, dash), f);
    const last = readValue(base.slice(dash + 1), f);
    if (first > last) invalid(`the range ${base} in the ${f.name} field runs backwards`);
  } else readValue(base, f);
}

function readField(text: string, f: FieldSpec) {
  for (const item of text.split(",")) {
    if (item === "") invalid(`an empty list item in the ${f.name} field`);
    readItem(item, f);
  }
}

const split = (text: string) => text.split(/[ \t\n\r\f\v]+/).filter((s) => s !== "");

function parse(text: string) {
  let fields = split(text);
  if (fields.length === 1 && fields[0].startsWith("@")) {
    const expanded = SHORTHANDS[fields[0]];
    if (expanded === undefined) invalid(`unknown shorthand '${fields[0]}'`);
    fields = split(expanded);
  }
  if (fields.length !== 6 && fields.length !== 7) invalid(`expected 6 or 7 fields, found ${fields.length}`);
  fields.forEach((t, i) => readField(t, FIELDS[i]));
}

// The watcher's message for a cron text it cannot parse, or null when it parses.
export function cronProblem(text: unknown): string | null {
  try {
    parse(typeof text === "string" ? text : "");
    return null;
  } catch (e) {
    if (e instanceof CronError) return e.message;
    throw e;
  }
}

// What the editor's Cron field says under it.
export const cronSentence = (problem: string) => `The cron expression does not parse: ${problem.replace(/^Invalid expression: /, "")}.`;

// What the card of an active stored rule says when its cron would be refused
// by the watcher, or nothing.
export function cronCardText(rule: { type?: unknown; active?: unknown; schedule?: { cron?: unknown } | null }): string | null {
  if (rule.type !== "schedule_trigger" || rule.active !== true) return null;
  const problem = cronProblem(rule.schedule?.cron);
  return problem ? `Its cron “${String(rule.schedule?.cron ?? "")}” does not parse (${problem.replace(/^Invalid expression: /, "")}) — it cannot fire until it is corrected.` : null;
}
