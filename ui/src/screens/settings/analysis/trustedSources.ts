// The trusted news sources: the built-in outlets (the core's news lookup
// holds the same table) and the edits of the stored list.

export interface TrustedSource {
  id: string;
  label: string;
  url: string;
  category: string;
  enabled: boolean;
  custom: boolean;
}

export const BUILTIN_SOURCES: readonly Omit<TrustedSource, "enabled" | "custom">[] = [
  { id: "bloomberg", label: "Bloomberg", url: "bloomberg.com", category: "News" },
  { id: "reuters", label: "Reuters", url: "reuters.com", category: "News" },
  { id: "wsj", label: "Wall Street Journal", url: "wsj.com", category: "News" },
  { id: "ft", label: "Financial Times", url: "ft.com", category: "News" },
  { id: "cnbc", label: "CNBC", url: "cnbc.com", category: "News" },
  { id: "investing", label: "Investing.com", url: "investing.com", category: "News" },
  { id: "yahoo_finance", label: "Yahoo Finance", url: "finance.yahoo.com", category: "Data" },
  { id: "marketwatch", label: "MarketWatch", url: "marketwatch.com", category: "Data" },
  { id: "tradingeconomics", label: "Trading Economics", url: "tradingeconomics.com", category: "Macro" },
  { id: "federalreserve", label: "Federal Reserve", url: "federalreserve.gov", category: "Macro" },
  { id: "bis", label: "Bank for Int'l Settlements", url: "bis.org", category: "Macro" },
  { id: "coindesk", label: "CoinDesk", url: "coindesk.com", category: "Crypto" },
  { id: "cointelegraph", label: "CoinTelegraph", url: "cointelegraph.com", category: "Crypto" },
  { id: "theblock", label: "The Block", url: "theblock.co", category: "Crypto" },
  { id: "seeking_alpha", label: "Seeking Alpha", url: "seekingalpha.com", category: "Analysis" },
];

export const EXAMPLE_DOMAIN = "example.com";

// Entries of the stored setting that read as sources; anything else is
// left out of the editor (and so out of the next save).
export function readSources(v: unknown): TrustedSource[] {
  if (!Array.isArray(v)) return [];
  return v.filter(
    (s): s is TrustedSource =>
      !!s &&
      typeof s === "object" &&
      typeof s.id === "string" &&
      typeof s.label === "string" &&
      typeof s.url === "string" &&
      typeof s.category === "string" &&
      typeof s.enabled === "boolean" &&
      typeof s.custom === "boolean",
  );
}

export function bareDomain(input: string): string {
  let d = input.trim().toLowerCase();
  d = d.replace(/^https?:\/\//, "").replace(/^www\./, "");
  const slash = d.indexOf("/");
  return slash >= 0 ? d.slice(0, slash) : d;
}

export function statusText(list: readonly TrustedSource[]): string {
  const n = list.filter((s) => s.enabled).length;
  if (n === 0) return "No sources enabled — AI uses general knowledge for news.";
  return `${n} ${n === 1 ? "source" : "sources"} enabled — AI will prioritize these.`;
}

export function flipBuiltin(list: readonly TrustedSource[], id: string): TrustedSource[] {
  const stored = list.find((s) => s.id === id);
  if (stored) return list.map((s) => (s.id === id ? { ...s, enabled: !s.enabled } : s));
  const b = BUILTIN_SOURCES.find((s) => s.id === id);
  if (!b) return list.slice();
  return [...list, { ...b, enabled: true, custom: false }];
}

export function flipCustom(list: readonly TrustedSource[], id: string): TrustedSource[] {
  return list.map((s) => (s.id === id ? { ...s, enabled: !s.enabled } : s));
}

export function removeSource(list: readonly TrustedSource[], id: string): TrustedSource[] {
  return list.filter((s) => s.id !== id);
}

// The list with a custom source added, or the refusal to show.
export function addCustom(
  list: readonly TrustedSource[],
  label: string,
  domainInput: string,
  now: number,
): { list: TrustedSource[] } | { error: string } {
  const url = bareDomain(domainInput);
  if (!url || !url.includes(".")) return { error: `Enter a valid domain, e.g. ${EXAMPLE_DOMAIN}` };
  if (BUILTIN_SOURCES.some((s) => s.url === url) || list.some((s) => s.custom && s.url === url))
    return { error: "Already in the list" };
  const name = label.trim() || url;
  return { list: [...list, { id: `custom_${now}`, label: name, url, category: "Custom", enabled: true, custom: true }] };
}
