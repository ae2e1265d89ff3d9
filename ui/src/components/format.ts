// Number texts of the market screens.

// The page's language as a tag the date formatting accepts. A window
// started under the POSIX locale reports "C", on which the chart's own
// formatting throws and nothing is drawn, and numbers lose their grouping;
// such a language reads as en-US.
export function pageLocale(language: string | undefined = typeof navigator === "undefined" ? undefined : navigator.language): string {
  // "en_GB.UTF-8@euro" is the POSIX spelling of "en-GB".
  const tag = (language ?? "").replace(/[.@].*$/, "").replace(/_/g, "-");
  if (!tag) return "en-US";
  try {
    return Intl.getCanonicalLocales(tag)[0] ?? "en-US";
  } catch {
    return "en-US";
  }
}

const grouped = (min: number, max: number) =>
  new Intl.NumberFormat("en-US", { minimumFractionDigits: min, maximumFractionDigits: max });
const g0 = grouped(0, 0);
const g2 = grouped(2, 2);
const upTo2 = grouped(0, 2);

export function num(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

export function maybeNum(value: unknown): number | undefined {
  if (value === null || value === undefined || value === "") return undefined;
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : undefined;
}

export function fixed(n: number | undefined, d: number): string {
  return n === undefined || !Number.isFinite(n) ? "—" : n.toFixed(d);
}

export function usd2(n: number | undefined): string {
  return n === undefined || !Number.isFinite(n) ? "—" : `$${g2.format(n)}`;
}

export function group2(n: number): string {
  return g2.format(n);
}

export function group0(n: number): string {
  return g0.format(n);
}

// Costs: at most two decimals below 1 000, none from 1 000 up.
export function costText(n: number): string {
  return Math.abs(n) >= 1000 ? g0.format(n) : upTo2.format(n);
}

// "$" prices in prompts and labels: no decimals from 1 000 up, two from 1,
// four below.
export function promptPrice(n: number): string {
  const a = Math.abs(n);
  const f = a >= 1000 ? g0 : a >= 1 ? g2 : grouped(4, 4);
  return `$${f.format(n)}`;
}

export function round(x: number, d: number): number {
  const f = 10 ** d;
  return Math.round(x * f) / f;
}
