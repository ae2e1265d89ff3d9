// The portfolio side of the fake core, run in the page after the fake core:
// balances, instruments and spot prices per venue, the template file, the
// rebalance planner and a session the test moves along itself
// (`__fake.session`, `__fake.emit("rebalance-event", …)`).

export function fakePortfolio() {
  const fake = window.__fake;
  const options = fake.options ?? {};
  const store = {
    get(key, fallback) {
      try {
        const v = localStorage.getItem(`fake.${key}`);
        return v === null ? fallback : JSON.parse(v);
      } catch {
        return fallback;
      }
    },
    set(key, value) {
      localStorage.setItem(`fake.${key}`, JSON.stringify(value));
    },
  };
  const balances = options.balances ?? {
    coinbase: [
      { currency: "BTC", balance: 0.5, available: 0.5 },
      { currency: "ETH", balance: 4, available: 4 },
      { currency: "USD", balance: 1000, available: 1000 },
    ],
    kraken: [
      { currency: "XXBT", balance: 0.5, available: 0.5 },
      { currency: "USD", balance: 1000, available: 1000 },
    ],
    okx: [{ currency: "USDT", balance: 250, available: 250 }],
  };
  const instruments = options.instruments ?? {
    coinbase: [
      { symbol: "BTC-USD", base: "BTC", quote: "USD", kind: "spot" },
      { symbol: "ETH-USD", base: "ETH", quote: "USD", kind: "spot" },
    ],
    kraken: [{ symbol: "XBTUSD", base: "XBT", quote: "USD", kind: "spot" }],
    okx: [],
  };
  const prices = options.prices ?? {
    coinbase: { "BTC-USD": { last: 60000, ask: 60010, bid: 59990 }, "ETH-USD": { last: 3000, ask: 3001, bid: 2999 } },
    kraken: { XBTUSD: { last: 60000, ask: 60010, bid: 59990 } },
  };
  const failing = new Set(options.failBalances ?? []);
  const h = fake.handlers;
  h.get_balances = ({ platform }) => {
    if (failing.has(platform)) throw "Kraken: EAPI:Invalid nonce";
    return balances[platform] ?? [];
  };
  h.list_instruments = ({ platform }) => instruments[platform] ?? [];
  h.get_prices = ({ platform, pairs }) => Object.fromEntries(pairs.filter((p) => prices[platform]?.[p]).map((p) => [p, prices[platform][p]]));

  const templates = () => store.get("templates", options.templates ?? []);
  h.list_templates = () => templates();
  h.save_template = ({ template }) => {
    if (!template.assets?.length) throw "A template needs at least one asset.";
    const total = template.assets.reduce((s, a) => s + a.target_weight, 0);
    if (Math.abs(total - 100) > 0.1) throw `Weights must equal 100%. Currently: ${total}`;
    const list = templates();
    const t = { ...template, id: template.id || `tpl_${list.length + 1}`, created_at: "2026-12-17T10:00:00Z", updated_at: "2026-12-17T10:00:00Z" };
    const i = list.findIndex((x) => x.id === t.id);
    if (i >= 0) list[i] = t;
    else list.push(t);
    store.set("templates", list);
    return t;
  };
  h.delete_template = ({ id }) => {
    store.set("templates", templates().filter((t) => t.id !== id));
    return null;
  };
  h.compute_rebalance_plan = ({ templateId }) => {
    if (!templates().some((t) => t.id === templateId)) throw "Template not found.";
    if (options.planError) throw options.planError;
    return fake.plans ?? options.plans ?? [];
  };
  fake.session = null;
  h.start_rebalance = ({ templateId, plans }) => {
    if (!plans.some((p) => p.orders?.length)) throw "Nothing to rebalance.";
    if (options.startError) throw options.startError;
    const t = templates().find((x) => x.id === templateId);
    fake.session = {
      id: "rb_1700000000000",
      template_id: templateId,
      template_name: t?.name ?? "",
      status: "running",
      dry_run: store.get("settings", {}).dry_run === true,
      log_path: "/home/u/.zavro/rebalance/rb_1700000000000.log",
      accounts: plans.map((p) => ({
        platform: p.platform,
        status: "running",
        portfolio_value_usd: p.portfolio_value_usd,
        initial_allocations: p.rows.map((r) => ({ symbol: r.symbol, target_weight: r.target_weight, actual_weight: r.current_weight, residual_drift: r.drift })),
        final_allocations: [],
        orders: p.orders.map((o) => ({ action: o.action, symbol: o.symbol, asset_type: "crypto", qty_ordered: o.qty, notional_usd: o.notional_usd, limit_price: o.price, qty_filled: 0, status: "queued", retries: 0, scaled: false })),
        total_fees_usd: 0,
        retry_count: 0,
        max_residual_drift: 0,
      })),
    };
    return fake.session.id;
  };
  h.get_rebalance_session = ({ id }) => (fake.session && fake.session.id === id ? fake.session : null);
  h.retry_rebalance_order = ({ platform, symbol, action }) => {
    const acct = fake.session?.accounts.find((a) => a.platform === platform);
    const order = acct?.orders.find((o) => o.symbol === symbol && o.action === action);
    if (!order) throw "Order not found.";
    Object.assign(order, { status: "filled", qty_filled: order.qty_ordered, error: null, retries: (order.retries ?? 0) + 1 });
    acct.retry_count += 1;
    return fake.session;
  };
  h.abort_rebalance = () => {
    if (fake.session) fake.session.status = "aborted";
    return null;
  };
  h.export_rebalance_csv = ({ sessionId }) => `/home/u/Desktop/ZAVRO-Rebalance-${sessionId}.csv`;
  h.read_rebalance_log = () => options.log ?? "10:00:01 start\n10:00:02 SELL ETH filled";

  h.wallet_portfolio = () => {
    if (options.walletPortfolioError) throw options.walletPortfolioError;
    return options.walletPortfolio ?? [];
  };
  // The wallet rebalance: a plan per chain from the options, and the session
  // the interface fills leg by leg.
  h.wallet_rebalance_plan = ({ templateId, chainId }) => {
    if (!templates().some((t) => t.id === templateId)) throw "Template not found.";
    const p = options.walletPlan;
    if (!p) throw "No wallet connected";
    return { ...p, chain_id: chainId };
  };
  fake.walletSession = null;
  h.wallet_rebalance_start = ({ templateId, plan }) => {
    if (!plan.legs?.length) throw "Nothing to rebalance.";
    if (options.walletStartError) throw options.walletStartError;
    const t = templates().find((x) => x.id === templateId);
    fake.walletSession = {
      id: "rb_1700000000001",
      template_id: templateId,
      template_name: t?.name ?? "",
      status: "running",
      dry_run: store.get("settings", {}).dry_run === true,
      accounts: [{
        platform: plan.plan.platform,
        status: "running",
        portfolio_value_usd: plan.plan.portfolio_value_usd,
        initial_allocations: [],
        final_allocations: [],
        orders: plan.legs.map((l) => ({ action: "SWAP", symbol: l.from_symbol, qty_ordered: Number(l.amount_in), qty_filled: 0, notional_usd: l.usd, status: "queued" })),
        total_fees_usd: 0,
        retry_count: 0,
        max_residual_drift: 0,
      }],
    };
    return fake.walletSession;
  };
  h.wallet_rebalance_record = ({ legIndex, update }) => {
    const o = fake.walletSession.accounts[0].orders[legIndex];
    if (!o) throw "Unknown leg";
    Object.assign(o, update);
    return null;
  };
  h.wallet_rebalance_finish = ({ aborted }) => {
    const s = fake.walletSession;
    const os = s.accounts[0].orders;
    for (const o of os) if (o.status === "queued") Object.assign(o, { status: "skipped", error: o.error ?? "not run" });
    const filled = os.filter((o) => o.status === "filled").length;
    s.accounts[0].status = filled === os.length ? "complete" : filled > 0 ? "partial" : "failed";
    s.status = aborted ? "aborted" : filled === os.length ? "complete" : "partial";
    return s;
  };
}
