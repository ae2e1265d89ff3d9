// The Reports order tables as data: the columns, what each filters or sorts
// by, the filter menus and one pass of filtering and sorting.

import type { Order } from "../../data/queries";

export type ColumnKey =
  | "platform"
  | "side"
  | "currency_pair"
  | "quantity"
  | "price"
  | "filled"
  | "status"
  | "amount"
  | "fees"
  | "created_at"
  | "__cancel";

export type Kind = "category" | "sort" | "none";

export interface Column {
  key: ColumnKey;
  header: string;
  kind: Kind;
  width: string;
}

export const COLUMNS: Record<ColumnKey, Column> = {
  platform: { key: "platform", header: "Source", kind: "category", width: "15%" },
  side: { key: "side", header: "Side", kind: "category", width: "9%" },
  currency_pair: { key: "currency_pair", header: "Pair", kind: "category", width: "11%" },
  quantity: { key: "quantity", header: "Quantity", kind: "sort", width: "14%" },
  price: { key: "price", header: "Price", kind: "sort", width: "14%" },
  filled: { key: "filled", header: "Filled", kind: "sort", width: "12%" },
  status: { key: "status", header: "Status", kind: "sort", width: "12%" },
  amount: { key: "amount", header: "Total", kind: "sort", width: "13%" },
  fees: { key: "fees", header: "Fees", kind: "sort", width: "10%" },
  created_at: { key: "created_at", header: "Date", kind: "sort", width: "16%" },
  __cancel: { key: "__cancel", header: "", kind: "none", width: "9%" },
};

// The open orders share their columns with the action's button. Their
// shares fit the pane beside the assistant column in a 1280 px window
// (about 560 px) with every value whole, the action's button included;
// narrower, the table scrolls sideways under the action column, which
// stays in view.
const OPEN_WIDTHS: Partial<Record<ColumnKey, string>> = {
  platform: "12%",
  side: "9%",
  currency_pair: "10%",
  quantity: "13%",
  price: "15%",
  filled: "13%",
  status: "11%",
  __cancel: "12%",
};

// The filled orders' shares fit the same pane (about 566 px, 564 at the
// least) with each value of a usual fill whole: the longest venue label,
// a five-figure price and the date with its hour. Narrower, the table
// scrolls sideways.
const FILLED_WIDTHS: Partial<Record<ColumnKey, string>> = {
  platform: "18.7%",
  side: "8.2%",
  currency_pair: "9.2%",
  quantity: "11.7%",
  price: "14.4%",
  amount: "13%",
  fees: "8%",
  created_at: "16.8%",
};

export function columnWidth(key: ColumnKey, shown: readonly ColumnKey[]): string {
  return (shown.includes("__cancel") ? OPEN_WIDTHS : FILLED_WIDTHS)[key] ?? COLUMNS[key].width;
}

export const OPEN_COLUMNS: ColumnKey[] = ["platform", "side", "currency_pair", "quantity", "price", "filled", "status", "__cancel"];
export const FILLED_COLUMNS: ColumnKey[] = ["platform", "side", "currency_pair", "quantity", "price", "amount", "fees", "created_at"];

const REPORT_LABELS: Record<string, string> = {
  sfox_staging: "SFox (Staging)",
  sfox_prod: "SFox (Production)",
  coinbase: "Coinbase",
  kraken: "Kraken",
  cryptocom: "Crypto.com",
  okx: "OKX",
};

export function sourceLabel(platform: unknown): string {
  if (typeof platform !== "string" || platform === "") return "—";
  return REPORT_LABELS[platform] ?? platform;
}

const toNumber = (v: unknown): number => (typeof v === "number" ? v : Number(v));

export function dateMs(v: unknown): number {
  if (v === null || v === undefined || v === "") return 0;
  if (typeof v === "number") return Number.isFinite(v) ? v : 0;
  const t = Date.parse(String(v));
  return Number.isFinite(t) ? t : 0;
}

// The value a column filters or sorts by.
export function columnValue(o: Order, key: ColumnKey): string | number {
  const r = o as Record<string, unknown>;
  switch (key) {
    case "platform":
    case "side":
    case "currency_pair":
      return r[key] === null || r[key] === undefined ? "" : String(r[key]);
    case "filled":
      return r.filled === null || r.filled === undefined || r.filled === "" ? -Infinity : toNumber(r.filled);
    case "status":
      return r.status === null || r.status === undefined || r.status === "" ? "open" : String(r.status);
    case "created_at":
      return dateMs(r.created_at);
    case "__cancel":
      return "";
    default:
      return toNumber(r[key]);
  }
}

// How a category value is named in its cell and its menu.
export function categoryLabel(key: ColumnKey, value: string): string {
  if (key === "platform") return sourceLabel(value);
  if (key === "side") return value.toUpperCase();
  return value;
}

export interface Sort {
  key: ColumnKey;
  dir: "asc" | "desc";
}

export type Filters = Partial<Record<ColumnKey, string>>;

const collator = new Intl.Collator();

function compare(a: string | number, b: string | number): number {
  if (typeof a === "number" && typeof b === "number") {
    if (a === b) return 0;
    // Minus infinity on both sides is equal; the difference would be NaN.
    return a - b;
  }
  return collator.compare(String(a), String(b));
}

// Each loaded list's column values, worked out once per column: a sort or
// a filter of the same list then compares ready values (dates parsed once,
// numbers converted once) instead of reading every order again.
const valueCache = new WeakMap<readonly Order[], Map<ColumnKey, (string | number)[]>>();

function columnValues(orders: readonly Order[], key: ColumnKey): (string | number)[] {
  let perList = valueCache.get(orders);
  if (!perList) {
    perList = new Map();
    valueCache.set(orders, perList);
  }
  let values = perList.get(key);
  if (!values) {
    values = orders.map((o) => columnValue(o, key));
    perList.set(key, values);
  }
  return values;
}

// Filters and sorts a copy of the loaded list by the shown columns, in one
// pass over the list for every filter together.
export function viewRows(orders: readonly Order[], shown: readonly ColumnKey[], filters: Filters, sort: Sort | null): Order[] {
  const active = shown.filter((k) => COLUMNS[k].kind === "category" && filters[k] !== undefined);
  const tests = active.map((k) => ({ values: columnValues(orders, k), want: String(filters[k]) }));
  let index: number[] = [];
  for (let i = 0; i < orders.length; i++) if (tests.every((t) => String(t.values[i]) === t.want)) index.push(i);
  if (sort && shown.includes(sort.key)) {
    const values = columnValues(orders, sort.key);
    const sign = sort.dir === "desc" ? -1 : 1;
    // Array sort is stable, so equal values keep the core's order.
    index = index.sort((x, y) => sign * compare(values[x], values[y]));
  }
  return index.map((i) => orders[i]);
}

// The choices of a category column's menu: every distinct non-empty value
// among the loaded orders, sorted by its label.
export function menuValues(orders: readonly Order[], key: ColumnKey): { value: string; label: string }[] {
  const seen = new Set<string>();
  for (const value of columnValues(orders, key)) {
    const v = String(value);
    if (v !== "") seen.add(v);
  }
  return [...seen].map((value) => ({ value, label: categoryLabel(key, value) })).sort((a, b) => collator.compare(a.label, b.label));
}
