// The market side of the fake core, run in the page after the fake core:
// candles, books, orders, charts and drawings kept in local storage (so a
// reload is a restart), prediction markets, and a paced stream of tickers
// and books for the frame-time measurement.

export function fakeMarket() {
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
  const SPAN = { "1m": 60, "1D": 900, "1W": 3600, "1M": 21600, "3M": 86400 };
  const NOW = Math.floor((options.now ?? Date.now()) / 1000);
  const base = { coinbase: 64000, kraken: 64010, okx: 63990, binance: 64005 };
  const priceOf = (venue, t) => (base[venue] ?? 64000) + 400 * Math.sin(t / 50_000) + 150 * Math.sin(t / 7_000 + venue.length);
  const candle = (venue, t, span) => {
    const o = priceOf(venue, t);
    const c = priceOf(venue, t + span);
    return [t, o, Math.max(o, c) + 20, Math.min(o, c) - 20, c];
  };
  const rows = (venue, tf, end, count) => {
    const span = SPAN[tf] ?? 900;
    const last = Math.floor(end / span) * span;
    const out = [];
    for (let i = count - 1; i >= 0; i--) out.push(candle(venue, last - i * span, span));
    return out;
  };
  const latestCount = options.candles ?? 300;
  const pageCount = options.pageCandles ?? 500;
  const floor = options.historyFloor ?? NOW - 86400 * 365;
  fake.handle("aggregated_instruments", () => [
    { symbol: "ADA-USD", base: "ADA", quote: "USD", kind: "spot", platform: "coinbase" },
    { symbol: "1INCH-USD", base: "1INCH", quote: "USD", kind: "spot", platform: "coinbase" },
  ]);
  fake.handle("ws_subscribe", () => null);
  fake.handle("ws_unsubscribe", () => null);
  fake.handle("aggregated_ohlcv", ({ pairs, timeframe }) => {
    const out = {};
    for (const venue of Object.keys(pairs)) out[venue] = rows(venue, timeframe, NOW, latestCount);
    return out;
  });
  fake.handle("aggregated_ohlcv_before", ({ pairs, timeframe, before }) => {
    const out = {};
    const span = SPAN[timeframe] ?? 900;
    for (const venue of Object.keys(pairs)) {
      const end = before[venue] - span;
      if (end < floor) {
        out[venue] = [];
        continue;
      }
      out[venue] = rows(venue, timeframe, end, pageCount).filter((r) => r[0] >= floor);
    }
    return out;
  });
  const book = (venue) => {
    const books = options.books ?? {};
    if (books[venue]) return books[venue];
    const mid = base[venue] ?? 64000;
    const lv = (sign) => Array.from({ length: 10 }, (_, i) => ({ price: mid + sign * (5 + i * 2.5), quantity: 0.1 + i * 0.05 }));
    return { bids: lv(-1), asks: lv(1) };
  };
  fake.handle("get_orderbook", ({ platform }) => ({ pair: platform, ...book(platform) }));
  fake.handle("aggregated_orders", () => store.get("orders", []));
  fake.handle("get_orders", ({ platform }) => store.get("orders", []).filter((o) => o.platform === platform));
  fake.handle("list_rules", () => []);
  fake.handle("cancel_order", ({ id }) => {
    store.set("orders", store.get("orders", []).filter((o) => o.id !== id));
    return null;
  });
  fake.handle("load_charts", () => store.get("charts", []));
  fake.handle("save_charts", ({ charts }) => {
    store.set("charts", charts);
    return null;
  });
  const drawingsKey = (pair) => `drawings.${String(pair).toLowerCase().replace(/[^a-z0-9]/g, "_")}`;
  fake.handle("load_drawings", ({ pair }) => store.get(drawingsKey(pair), []));
  fake.handle("save_drawings", ({ pair, drawings }) => {
    store.set(drawingsKey(pair), drawings);
    return null;
  });
  fake.snapshots = [];
  fake.handle("publish_chart_snapshot", ({ snapshot }) => {
    fake.snapshots.push(snapshot);
    return null;
  });
  fake.handle("aggregated_funding_rates", ({ pairs }) => {
    const out = {};
    for (const venue of Object.keys(pairs)) out[venue] = { pair: pairs[venue], rate: -0.0001, next_funding_time: Date.now() + 90 * 60_000 };
    return out;
  });
  const summary = (p) => `${String(p.side).toUpperCase()} ${p.quantity} ${p.currency_pair}`;
  const notify = (title, body, type) => setTimeout(() => fake.emit("watcher-notification", { title, body, type, ts: Date.now() }), 0);
  fake.handle("place_manual_order", ({ platform, params, refPrice }) => {
    const dry = store.get("settings", {}).dry_run !== false;
    const price = params.price ?? refPrice;
    const value = price == null ? null : price * params.quantity;
    if (dry) {
      notify("DRY RUN: order", summary(params), "dry_run");
      return { dry_run: true, value_usd: value, result: { simulated: true } };
    }
    if (options.orderFails) {
      notify("Order failed", `${summary(params)} — ${options.orderFails}`, "error");
      throw options.orderFails;
    }
    notify("Order placed", summary(params), "order");
    const orders = store.get("orders", []);
    orders.push({ id: `o${orders.length + 1}`, platform, status: "open", created_at: "", ...params, price: price ?? 0 });
    store.set("orders", orders);
    return { dry_run: false, value_usd: value, result: { order_id: `o${orders.length}` } };
  });
  const markets = [
    { id: "KXNBAGAME-25DEC17-LALBOS", title: "Lakers vs Celtics", subtitle: "Lakers win", yes_price: 0.41, yes_ask: 0.42, no_price: 0.58, no_ask: 0.59, volume: 125000, volume_24h: 8000, open_interest: 3100, close_time: new Date(Date.now() + 30 * 3600e3).toISOString(), resolution_criteria: "Resolves YES if the Lakers win the game." },
    { id: "KXMLBGAME-25DEC18-NYYBOS", title: "Yankees vs Red Sox", subtitle: "Yankees win", yes_price: 0.55, no_price: 0.45, volume: 54000, close_time: new Date(Date.now() + 5.5 * 3600e3).toISOString() },
  ];
  fake.handle("list_markets", () => markets);
  fake.handle("place_order", ({ params }) => {
    notify("Order placed", summary(params), "order");
    return { order_id: "kx-ord-7", status: "resting" };
  });
  fake.handle("analyze_contract", () => ({
    kind: "result",
    cached: false,
    result: {
      contract_summary: "Lakers at Celtics, Lakers to win.",
      probability_comparison: { kalshi_implied_probability: 0.42, model_consensus_probability: 0.45, edge: 0.03, edge_explanation: "Bookmakers price the Lakers slightly higher." },
      key_factors: [{ factor: "Injuries", detail: "No major absences." }],
      data_limitations: ["Odds from one bookmaker."],
      confidence_level: "medium",
      disclaimer: "Not financial advice.",
      synthesis_unavailable: false,
    },
  }));

  // A paced stream: `perSecond` order books and tickers each, spread over
  // the venues and symbols given.
  fake.stream = ({ streams, perSecond, seconds }) =>
    new Promise((resolve) => {
      let sent = 0;
      const total = perSecond * seconds;
      const gap = 1000 / perSecond;
      const started = performance.now();
      const tick = () => {
        const due = Math.min(total, Math.floor((performance.now() - started) / gap) + 1);
        while (sent < due) {
          const [platform, pair] = streams[sent % streams.length];
          const mid = (base[platform] ?? 64000) + 50 * Math.sin(sent / 40);
          const lv = (sign) => Array.from({ length: 25 }, (_, i) => ({ price: mid + sign * (2 + i * 1.5), quantity: 0.05 + ((sent + i) % 7) * 0.1 }));
          fake.emit("market-ws-message", { platform, channel: "orderbook", pair, payload: { bids: lv(-1), asks: lv(1) } });
          fake.emit("market-ws-message", { platform, channel: "ticker", pair, payload: { bid: mid - 2, ask: mid + 2, last: mid } });
          sent += 1;
        }
        if (sent >= total) resolve(sent);
        else setTimeout(tick, Math.max(0, gap / 2));
      };
      tick();
    });
}
