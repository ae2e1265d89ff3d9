// The words of the rule cards: what a rule waits for and what it then does,
// as rows of parts (plain words, monospace values, side tags, venue tags),
// so the card only lays them out.

import { venueLabels } from "../../venues/catalogue";
import { indicatorConditionOptions, type Rule, type RuleAction } from "./ruleModel";

export type Piece =
  | { kind: "text"; text: string }
  | { kind: "value"; text: string }
  | { kind: "side"; side: string }
  | { kind: "venue"; text: string };

export type Row = Piece[];

const t = (text: string): Piece => ({ kind: "text", text });
const v = (text: unknown): Piece => ({ kind: "value", text: text === undefined || text === null ? "" : String(text) });
const side = (s: unknown): Piece => ({ kind: "side", side: String(s ?? "").toUpperCase() });
const upper = (s: unknown) => String(s ?? "").toUpperCase();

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
const numberFormat = new Intl.NumberFormat();
const dateTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "short", timeStyle: "medium" });
export const numberText = (n: unknown) => numberFormat.format(Number(n));
export const dateTimeText = (t: string | number) => dateTimeFormat.format(new Date(t));
const at2 = (n: number) => String(Math.round(n * 100) / 100);

// How much an order action buys or sells. `short` is the form of the event
// summary and the spread legs ("% USD"); `legs` knows only two modes.
export function amountText(a: RuleAction | undefined, form: "card" | "short" | "legs" = "card"): string {
  const x = a ?? {};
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

function orderRow(a: RuleAction | undefined, form: "card" | "short" = "card"): Row {
  return [t("Then "), side(a?.side), t(" "), v(amountText(a, form)), t(" "), v(upper(a?.currency_pair))];
}

export function ruleSummary(rule: Rule, nowMs: number = Date.now()): Row[] {
  const a = rule.action;
  switch (rule.type) {
    case "price_trigger": {
      const tr = rule.trigger ?? {};
      const first: Row = [t("When "), v(upper(tr.asset))];
      if (tr.line && tr.line.from && tr.line.to) {
        const { value, perDay, slope } = trendNow(tr.line, nowMs / 1000);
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
        a?.type === "wallet_swap"
          ? [
              t("Then "),
              side(a.side),
              t(" "),
              v(`${a.wallet_swap?.amount ?? ""} ${a.wallet_swap?.symbol_in ?? ""} → ${a.wallet_swap?.symbol_out ?? ""}`),
              t(` in your wallet · approve within ${a.wallet_swap?.approval_minutes ?? 5} min · never worse than $`),
              v(a.price),
            ]
          : orderRow(a);
      return [first, second];
    }
    case "indicator_trigger": {
      const tr = rule.trigger ?? {};
      const options = indicatorConditionOptions(tr.indicator, tr.value);
      const label = options.find((o) => o.value === tr.condition)?.label ?? String(tr.condition ?? "");
      const interval = tr.indicator?.interval ?? "";
      return [
        [t("When "), v(upper(tr.asset)), t(" · "), v(label), t(" on "), t(intervalWords[interval] ?? interval), t(" candles")],
        a?.type === "notify" ? [t("Then "), t("send an alert")] : orderRow(a),
      ];
    }
    case "pnl_trigger": {
      const p = rule.pnl_trigger ?? {};
      const value = Number(p.value ?? 0);
      return [
        [
          t("When aggregate perp ROI "),
          t(p.condition === "roi_below" ? "falls to" : "rises to"),
          t(" "),
          v(`${value > 0 ? "+" : ""}${p.value ?? 0}%`),
          t(" (PnL ÷ margin, all venues)"),
        ],
        [t("Then "), side("CLOSE"), t(" all open perps"), t(` · checks every ${p.poll_seconds ?? 5}s`)],
      ];
    }
    case "schedule_trigger": {
      const s = rule.schedule ?? {};
      const action: Row =
        a?.type === "place_order"
          ? [t("Action: "), side(a.side), t(" "), v(a.quantity ?? ""), t(" "), v(upper(a.currency_pair))]
          : [t("Action: "), t(word(scheduleActionWords, a?.type))];
      return [[t("Schedule: "), t(s.description ?? "")], [t("Cron: "), v(s.cron ?? "")], action];
    }
    case "spread_trigger": {
      const s = rule.spread ?? {};
      const first: Row = [t("Watch "), v(upper(s.pair))];
      if (s.pair_b) {
        first.push(t(" / "), v(upper(s.pair_b)));
        if (s.platform_b) first.push(t(" "), { kind: "venue", text: venueLabels[s.platform_b] ?? s.platform_b });
      }
      first.push(t(" — "), t(word(spreadConditionWords, s.condition)));
      const withValue = ["spread_pct_below", "spread_pct_above", "cross_pair_arb", "any_venue_arb"].includes(String(s.condition));
      if (withValue && s.condition_value !== undefined && s.condition_value !== null && s.condition_value !== "")
        first.push(t(" "), v(`${s.condition_value}%`));
      const legs = rule.orders ?? [];
      const rows: Row[] = [
        first,
        [
          t(`Every ${s.poll_seconds ?? 10}s · `),
          t(s.alert_only ? "alert only (no trade)" : `${legs.length} order(s) simultaneous`),
          t(` · ${s.cooldown_seconds ?? 60}s cooldown`),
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
      const e = rule.event ?? {};
      const g = rule.price_guard;
      const first: Row = [t("When "), v(e.name ?? ""), t(" = "), v(e.condition_value ?? "")];
      if (g) first.push(t(" AND "), v(upper(g.asset)), t(` ${String(g.condition ?? "").replace("_", " ")} `), v(`$${g.value ?? ""}`));
      const second: Row = e.window_start
        ? [
            t("Window: "),
            v(dateTimeText(e.window_start)),
            t(` for ${e.window_duration_minutes ?? 60} min (60s checks)`),
          ]
        : [t("Checks every 15 minutes")];
      return [first, second, orderRow(a, "short")];
    }
    default:
      return [];
  }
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
