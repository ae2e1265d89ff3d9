// The core's rule store for the browser tests: "list_rules", "update_rule",
// "toggle_rule" and "delete_rule" over a list kept in local storage (so a
// reload is a restart), plus "get_settings"-free extras the wizards read.
// Options (from the test): rules (the starting list), rejectUpdate (the
// text "update_rule" fails with), rejectToggle (the text "toggle_rule" fails
// with when it switches a rule on), templates (for "list_templates").
// Runs in the page after the harness's fake core.

export function fakeRules() {
  const fake = window.__fake;
  const o = fake.options;
  const KEY = "fake.rules";
  const load = () => {
    const text = localStorage.getItem(KEY);
    if (text === null) return JSON.parse(JSON.stringify(o.rules ?? []));
    return JSON.parse(text);
  };
  const save = (list) => localStorage.setItem(KEY, JSON.stringify(list));
  Object.assign(fake.handlers, {
    list_rules: () => load(),
    update_rule: ({ rule }) => {
      if (o.rejectUpdate) throw o.rejectUpdate;
      const list = load();
      const i = list.findIndex((r) => r.id === rule.id);
      if (i >= 0) list[i] = rule;
      else list.push(rule);
      save(list);
      return null;
    },
    toggle_rule: ({ id, active }) => {
      if (active && o.rejectToggle) throw o.rejectToggle;
      const list = load();
      const r = list.find((x) => x.id === id);
      if (r) r.active = active;
      save(list);
      return null;
    },
    delete_rule: ({ id }) => {
      save(load().filter((r) => r.id !== id));
      return null;
    },
    list_templates: () => o.templates ?? [],
  });
}

// One stored rule of every kind the screen shows, plus one it does not know.
export const sampleRules = [
  {
    id: "rule_a", name: "Dip buy", type: "price_trigger", active: true, one_shot: false, createdAt: "1",
    platform: "coinbase", trigger: { asset: "btcusd", condition: "price_below", value: 60000 },
    action: { type: "place_order", side: "buy", currency_pair: "btcusd", order_type: "market", quantity: 0.001, quantity_mode: "fixed" },
  },
  {
    id: "swap_1", name: "Buy ETH at 3000", type: "price_trigger", active: true, one_shot: true, createdAt: "1",
    trigger: { asset: "ETH-USD", condition: "price_below", value: 3000 },
    action: { type: "wallet_swap", side: "buy", price: 3000, wallet_swap: { chain_id: 1, token_in: null, token_out: null, symbol_in: "USDC", symbol_out: "ETH", amount: "100", slippage_bps: 50, venue: null, approval_minutes: 15 } },
  },
  {
    id: "rule_rsi", name: "RSI dip", type: "indicator_trigger", active: false, one_shot: true, createdAt: "1",
    trigger: { asset: "btcusd", condition: "cross_below", value: 30, indicator: { kind: "rsi", interval: "1h", period: 14 } },
    action: { type: "notify" }, triggeredAt: 1765000000000, lastTriggerPrice: 61000,
  },
  {
    id: "spread_x", name: "Arb: OKX bid > Crypto.com ask", type: "spread_trigger", active: true, one_shot: false, createdAt: "1",
    platform: "okx", spread: { pair: "BTC-USDT-SWAP", pair_b: "BTCUSD-PERP", platform_b: "cryptocom", condition: "cross_pair_arb", condition_value: 0.1, alert_only: true, poll_seconds: 10, cooldown_seconds: 60 },
    orders: [],
  },
  {
    id: "event_1", name: "FOMC cut", type: "event_trigger", active: true, one_shot: true, createdAt: "1",
    event: { name: "FOMC rate decision", condition_value: "cut" }, action: { type: "rebalance", template_id: "t1" },
  },
  { id: "pnl_1", name: "Stop", type: "pnl_trigger", active: true, one_shot: true, createdAt: "1", pnl_trigger: { condition: "roi_below", value: -5, scope: "all_perps", poll_seconds: 5 } },
  { id: "sched_1", name: "Log", type: "schedule_trigger", active: true, one_shot: false, createdAt: "1", schedule: { cron: "0 0 * * * *", description: "Hourly" }, action: { type: "log_balances" } },
  { id: "odd_1", name: "Odd", type: "mystery_trigger", active: true, one_shot: false, createdAt: "1" },
];
