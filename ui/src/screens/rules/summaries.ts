// The words of the rule cards: what a rule waits for and what it then does,
// as rows of parts (plain words, monospace values, side tags, venue tags),
// so the card only lays them out.

import { venueLabels } from "../../venues/catalogue";
import { windowMinutesOf, windowStartTime } from "./ruleChecks";
import {
  indicatorConditionOptions,
  type EventPart,
  type IndicatorSpec,
  type PnlPart,
  type PriceGuard,
  type PriceTrigger,
  type Rule,
  type RuleAction,
  type SchedulePart,
  type SpreadPart,
} from "./ruleModel";

export type Piece =
  | { kind: "text"; text: string }
  | { kind: "value"; text: string }
  | { kind: "side"; side: string }
  | { kind: "venue"; text: string }
  | { kind: "warning"; text: string };

export type Row = Piece[];

const t = (text: string): Piece => ({ kind: "text", text });
const v = (text: unknown): Piece => ({ kind: "value", text: text === undefined || text === null ? "" : String(text) });
const side = (s: unknown): Piece => ({ kind: "side", side: String(s ?? "").toUpperCase() });
const upper = (s: unknown) => String(s ?? "").toUpperCase();
const warn = (text: string): Piece => ({ kind: "warning", text });

// A part of a stored rule as an object: the rules file may have been
// edited by hand, or written by the bridge or the assistant, so a part can
// be of any JSON type. A card reads what it can and never throws.
function part<T>(x: unknown): T {
  return (x !== null && typeof x === "object" && !Array.isArray(x) ? x : {}) as T;
}

export const priceConditionWords: Record<string, string> = {
  price_above: "≥",
  price_below: "≤",
  change_pct_up: "rises",
  change_pct_down: "drops",
  change_pct_any: "moves",
};

export const scheduleActionWords: Record<string, string> = {
  place_order: "place order",
  log_balances: "log balances",
  cancel_all_open: "cancel open orders",
};

export const spreadConditionWords: Record<string, string> = {
  ask_lt_bid: "ask < bid (inverted)",
  spread_pct_below: "spread narrows below",
  spread_pct_above: "spread widens above",
  cross_pair_arb: "cross-pair arb",
  any_venue_arb: "arb across all connected venues, margin ≥",
};

export const intervalWords: Record<string, string> = {
  "1m": "1-minute",
  "15m": "15-minute",
  "1h": "1-hour",
  "4h": "4-hour",
  "1d": "daily",
};

const word = (table: Record<string, string>, key: unknown) =>
  key === undefined || key === null || key === "" ? "—" : (table[String(key)] ?? String(key));

// One formatter each, in the user's format: building one per call costs
// more than the rest of a card.
// Every digit a number is stored with: a trigger at $0.00002 is not $0.
const numberFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 20 });
const dateTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "short", timeStyle: "medium" });
export const numberText = (n: unknown) => numberFormat.format(Number(n));
// A time that does not read (a hand-edited file) is shown as it is stored.
export const dateTimeText = (t: string | number) => {
  const d = new Date(t);
  return Number.isFinite(d.getTime()) ? dateTimeFormat.format(d) : String(t);
};
const at2 = (n: number) => String(Math.round(n * 100) / 100);

// How much an order action buys or sells. `short` is the form of the event
// summary and the spread legs ("% USD"); `legs` knows only two modes.
export function amountText(a: RuleAction | undefined, form: "card" | "short" | "legs" = "card"): string {
  const x = part<RuleAction>(a);
  const mode = x.quantity_mode;
  if (mode === "fixed_usd") return `$${x.budget_value ?? ""}`;
  if (mode === "balance_pct_usd") return `${x.budget_value ?? ""}${form === "card" ? "% of USD" : "% USD"}`;
  if (mode === "balance_pct_asset" && form !== "legs") return `${x.budget_value ?? ""}% of ${upper(x.budget_asset)}`;
  return String(x.quantity ?? "");
}

// The line's value at `nowSec` and its change per day.
export function trendNow(line: { from: { time: number; price: number }; to: { time: number; price: number } }, nowSec: number) {
  const dt = line.to.time - line.from.time;
  const slope = dt === 0 ? 0 : (line.to.price - line.from.price) / dt;
  return { value: line.from.price + slope * (nowSec - line.from.time), perDay: slope * 86400, slope };
}

export function limitPriceText(price: unknown): string {
  const n = typeof price === "number" ? price : Number(price);
  return price !== null && price !== "" && Number.isFinite(n) ? `$${numberFormat.format(n)}` : `$${String(price ?? "—")}`;
}

// A limit order says so and names its price: read without it, the line is a
// market order's.
function orderRow(a: RuleAction, form: "card" | "short" = "card"): Row {
  const row: Row = [t("Then "), side(a.side), t(" "), v(amountText(a, form)), t(" "), v(upper(a.currency_pair))];
  if (a.order_type === "limit") row.push(t(", limit at "), v(limitPriceText(a.price)));
  return row;
}

// Where an event rule's window stands: a start and a length the rule loops
// can read, or what is missing, said plainly, since such a rule is never
// checked.
function windowRow(e: EventPart): Row {
  const start = e.window_start as unknown;
  const ms = windowStartTime(start);
  if (ms === null)
    return [
      t("Window: "),
      v(String(start)),
      warn(" — incomplete: the start is not a date and time with its offset, so this rule is never checked"),
    ];
  const minutes = windowMinutesOf(e.window_duration_minutes);
  if (minutes === null)
    return [t("Window: "), v(dateTimeText(ms)), warn(" — incomplete: no duration is set, so this rule is never checked")];
  return [t("Window: "), v(dateTimeText(ms)), t(` for ${minutes} min (60s checks)`)];
}

// The interval the PnL loop really waits: 5 s when unset, and never less
// than a second (it counts 0 as 1).
export function pnlPollSeconds(poll: unknown): number {
  if (poll === undefined || poll === null || poll === "") return 5;
  const n = Number(poll);
  return Number.isFinite(n) && n >= 1 ? Math.floor(n) : 1;
}

export function ruleSummary(rule: Rule, nowMs: number = Date.now()): Row[] {
  const a = part<RuleAction>(rule.action);
  switch (rule.type) {
    case "price_trigger": {
      const tr = part<PriceTrigger>(rule.trigger);
      const first: Row = [t("When "), v(upper(tr.asset))];
      const line = part<{ from?: unknown; to?: unknown }>(tr.line);
      if (line.from && line.to && typeof line.from === "object" && typeof line.to === "object") {
        const { value, perDay, slope } = trendNow(tr.line as NonNullable<PriceTrigger["line"]>, nowMs / 1000);
        first.push(
          t(tr.condition === "price_below" ? " crosses below" : " crosses above"),
          t(" your trendline "),
          v(`≈$${at2(value)}`),
          t(" ($"),
          v(`${slope >= 0 ? "+" : ""}${at2(perDay)}`),
          t("/day)"),
        );
      } else {
        const cond = tr.condition;
        first.push(t(` ${word(priceConditionWords, cond)} `));
        if (cond === "change_pct_up" || cond === "change_pct_down" || cond === "change_pct_any") {
          first.push(v(`${cond === "change_pct_any" ? "±" : ""}${tr.value ?? ""}%`));
          if (tr.baseline_price !== undefined && tr.baseline_price !== null && tr.baseline_price !== "")
            first.push(t(" from $"), v(tr.baseline_price));
        } else first.push(v(`$${numberText(tr.value)}`));
      }
      const second: Row =
        a.type === "wallet_swap"
          ? (() => {
              const w = part<Record<string, unknown>>(a.wallet_swap);
              return [
                t("Then "),
                side(a.side),
                t(" "),
                v(`${String(w.amount ?? "")} ${String(w.symbol_in ?? "")} → ${String(w.symbol_out ?? "")}`),
                t(` in your wallet · approve within ${String(w.approval_minutes ?? 5)} min · never worse than $`),
                v(a.price),
              ];
            })()
          : a.type === "notify"
            ? [t("Then "), t("send an alert")]
            : orderRow(a);
      return [first, second];
    }
    case "indicator_trigger": {
      const tr = part<PriceTrigger>(rule.trigger);
      const ind = part<IndicatorSpec>(tr.indicator);
      const options = indicatorConditionOptions(ind, tr.value);
      const label = options.find((o) => o.value === tr.condition)?.label ?? String(tr.condition ?? "");
      const interval = String(ind.interval ?? "");
      return [
        [t("When "), v(upper(tr.asset)), t(" · "), v(label), t(" on "), t(intervalWords[interval] ?? interval), t(" candles")],
        a.type === "notify" ? [t("Then "), t("send an alert")] : orderRow(a),
      ];
    }
    case "pnl_trigger": {
      const p = part<PnlPart>(rule.pnl_trigger);
      const value = Number(p.value ?? 0);
      return [
        [
          t("When aggregate perp ROI "),
          t(p.condition === "roi_below" ? "falls to" : "rises to"),
          t(" "),
          v(`${value > 0 ? "+" : ""}${String(p.value ?? 0)}%`),
          t(" (PnL ÷ margin, all venues)"),
        ],
        [t("Then "), side("CLOSE"), t(" all open perps"), t(` · checks every ${pnlPollSeconds(p.poll_seconds)}s`)],
      ];
    }
    case "schedule_trigger": {
      const s = part<SchedulePart>(rule.schedule);
      const action: Row =
        a.type === "place_order"
          ? [t("Action: "), side(a.side), t(" "), v(a.quantity ?? ""), t(" "), v(upper(a.currency_pair))]
          : [t("Action: "), t(word(scheduleActionWords, a.type))];
      return [[t("Schedule: "), t(String(s.description ?? ""))], [t("Cron: "), v(s.cron ?? "")], action];
    }
    case "spread_trigger": {
      const s = part<SpreadPart>(rule.spread);
      const first: Row = [t("Watch "), v(upper(s.pair))];
      if (s.pair_b) {
        first.push(t(" / "), v(upper(s.pair_b)));
        if (s.platform_b) first.push(t(" "), { kind: "venue", text: venueLabels[String(s.platform_b)] ?? String(s.platform_b) });
      }
      first.push(t(" — "), t(word(spreadConditionWords, s.condition)));
      const withValue = ["spread_pct_below", "spread_pct_above", "cross_pair_arb", "any_venue_arb"].includes(String(s.condition));
      if (withValue && s.condition_value !== undefined && s.condition_value !== null && s.condition_value !== "")
        first.push(t(" "), v(`${String(s.condition_value)}%`));
      const legs = (Array.isArray(rule.orders) ? rule.orders : []).map((leg) => part<RuleAction>(leg));
      const rows: Row[] = [
        first,
        [
          t(`Every ${String(s.poll_seconds ?? 10)}s · `),
          t(s.alert_only ? "alert only (no trade)" : `${legs.length} order(s) simultaneous`),
          t(` · ${String(s.cooldown_seconds ?? 60)}s cooldown`),
        ],
      ];
      if (legs.length > 0)
        rows.push(
          legs.flatMap((leg, i) => [
            ...(i > 0 ? [t(" · ")] : []),
            side(leg.side),
            t(" "),
            v(amountText(leg, "legs")),
            t(" "),
            v(upper(leg.currency_pair)),
          ]),
        );
      return rows;
    }
    case "event_trigger": {
      const e = part<EventPart>(rule.event);
      const g = rule.price_guard ? part<PriceGuard>(rule.price_guard) : null;
      const first: Row = [t("When "), v(e.name ?? ""), t(" = "), v(e.condition_value ?? "")];
      if (g) first.push(t(" AND "), v(upper(g.asset)), t(` ${String(g.condition ?? "").replace("_", " ")} `), v(`$${String(g.value ?? "")}`));
      const present = e.window_start !== undefined && e.window_start !== null && e.window_start !== "";
      const second: Row = present ? windowRow(e) : [t("Checks every 15 minutes")];
      return [first, second, orderRow(a, "short")];
    }
    default:
      return [];
  }
}

// What an active rule that cannot see its market says on its card, or
// nothing: the watcher marks it after a few reads in a row found no price.
export function unreadableText(rule: Rule): string | null {
  const since = rule.priceUnreadableSince;
  if (rule.active !== true || since === undefined || since === null) return null;
  return `Cannot read its price since ${dateTimeText(Number(since))} — it cannot fire until it can.`;
}

// The summary of a stored rule, worked out once per rule object: the list
// keeps the objects of unchanged rules across reloads, so a switch or a
// scroll reworks only the card that changed or came into view.
const summaries = new WeakMap<Rule, Row[]>();
export function summaryOf(rule: Rule): Row[] {
  let rows = summaries.get(rule);
  if (!rows) summaries.set(rule, (rows = ruleSummary(rule)));
  return rows;
}

// The tag that says where the rule acts.
export function targetText(rule: Rule): string {
  if (rule.type === "pnl_trigger") return "All perps (OKX, Crypto.com)";
  if (rule.type === "spread_trigger" && rule.spread?.condition === "any_venue_arb") return "All connected venues";
  if (rule.action?.type === "rebalance") return rule.action.platform === "wallet" ? "Connected wallet" : "Exchange accounts";
  if (rule.platform) return venueLabels[rule.platform] ?? rule.platform;
  return "Primary venue";
}

// A copy to edit and save as a new rule: same prefix, new id, inactive,
// never fired.
export function duplicateRule(rule: Rule, nowMs: number = Date.now()): Rule {
  const copy = JSON.parse(JSON.stringify(rule)) as Rule;
  const id = rule.id ?? "";
  const cut = id.indexOf("_");
  const prefix = id === "" || cut === 0 ? "rule" : cut < 0 ? id : id.slice(0, cut);
  const random = Math.random().toString(36).slice(2, 6).padEnd(4, "0");
  copy.id = `${prefix}_${nowMs.toString(36)}${random}`;
  copy.name = `${rule.name ?? ""} (copy)`;
  copy.active = false;
  copy.createdAt = String(nowMs);
  delete copy.triggeredAt;
  delete copy.lastTriggerPrice;
  delete copy.lastSpreadLog;
  delete copy.priceUnreadableSince;
  return copy;
}

export const sections: { kind: string; title: string }[] = [
  { kind: "price_trigger", title: "Price Triggers" },
  { kind: "indicator_trigger", title: "Indicator Triggers" },
  { kind: "schedule_trigger", title: "Scheduled" },
  { kind: "spread_trigger", title: "Spread / Arbitrage" },
  { kind: "event_trigger", title: "Event Triggers" },
  { kind: "pnl_trigger", title: "Perp PnL" },
];
