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

// Amounts and money in the user's locale; the locale argument is for tests.
// Formatters are built once per locale and set of options.
const formats = new Map<string, Intl.NumberFormat>();
export function localeFormat(locale: string | undefined, opts: Intl.NumberFormatOptions): Intl.NumberFormat {
  // Every option is in the key, so no caller gets a formatter built for others.
  const key = `${locale ?? ""}|${JSON.stringify(opts)}`;
  let f = formats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale ?? pageLocale(), opts);
    formats.set(key, f);
  }
  return f;
}

// A token amount of the wallet's balances and holdings: at most 2 fraction
// digits from 1 000 up, at most 4 from 1, three significant digits below.
export function tokenAmount(n: number, locale?: string): string {
  if (!Number.isFinite(n)) return "—";
  const a = Math.abs(n);
  if (a >= 1000) return localeFormat(locale, { maximumFractionDigits: 2 }).format(n);
  if (a >= 1) return localeFormat(locale, { maximumFractionDigits: 4 }).format(n);
  return localeFormat(locale, { maximumSignificantDigits: 3 }).format(n);
}

// A quote's network gas in dollars with two decimals, or null when the
// quote does not know it. Below a cent only that is said, as `belowCent`
// (the swap review writes it after its own "$").
export function gasText(usd: number | null | undefined, belowCent = "<$0.01"): string | null {
  if (typeof usd !== "number" || !Number.isFinite(usd)) return null;
  return usd < 0.01 ? belowCent : `$${g2.format(usd)}`;
}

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
