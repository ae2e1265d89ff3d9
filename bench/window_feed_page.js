// Page script of bench_window_feed (HELIX_E2E_SCRIPT): asks the core for
// paced runs of "market-ws-message" events (10,000 a second, then 20,000)
// over 16 pairs, one in ten a trade, and watches the page's own loop with a
// 10 ms interval timer.
// Reports the rate at which the page's view of the stream advanced (the
// latest sequence seen per second), the messages actually delivered, the
// delivery delay (send time in the payload to arrival), whether every trade
// and every pair's latest ticker arrived before the end of the run, and the
// longest stall of the page's loop. The first run starts while the
// interface is still starting: the delay of the messages that arrived after
// its first frame was painted, and when that was, tell the page's start-up
// work apart from the delivery itself.
(() => {
  const helix = window.__HELIX__;
  const report = (o) => helix.invoke("e2e_report", o);
  const seconds = 3;
  let received = 0;
  let trades = 0;
  let tradesInOrder = true;
  let lastTradeSeq = -1;
  let first = 0;
  let last = 0;
  let maxSeq = -1;
  let latest = new Map();
  let delays = [];
  let maxGap = 0;
  let lastTick = 0;
  let finished = null;
  // performance.now() of the interface's first painted frame, once known.
  let paintedAt = null;
  let phaseStart = 0;
  let delaysAfterPaint = [];
  const watch = new MutationObserver(() => {
    if (!document.querySelector("#root > .app")) return;
    watch.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => (paintedAt = performance.now())));
  });
  watch.observe(document, { childList: true, subtree: true });
  const percentile = (sorted, p) => sorted[Math.floor(sorted.length * p)] || 0;
  const phase = async (rate) => {
    received = 0;
    trades = 0;
    tradesInOrder = true;
    lastTradeSeq = -1;
    maxSeq = -1;
    latest = new Map();
    delays = [];
    delaysAfterPaint = [];
    maxGap = 0;
    phaseStart = performance.now();
    const done = new Promise((resolve) => (finished = resolve));
    lastTick = performance.now();
    const ticker = setInterval(() => {
      const t = performance.now();
      maxGap = Math.max(maxGap, t - lastTick);
      lastTick = t;
    }, 10);
    await helix.invoke("feed_bench_start", { rate, seconds });
    const sent = JSON.parse(await done);
    // Seen when "done" arrived: the end of the run must not pass the states.
    const latestAtDone = new Map(latest);
    const tradesAtDone = trades;
    await new Promise((r) => setTimeout(r, 200));
    clearInterval(ticker);
    delays.sort((a, b) => a - b);
    delaysAfterPaint.sort((a, b) => a - b);
    const expected = Object.entries(sent.last);
    await report({
      step: `feed_${rate}`,
      sent: sent.sent,
      received,
      trades_sent: sent.trades,
      trades_received: tradesAtDone,
      trades_in_order: tradesInOrder,
      latest_states_ok: expected.every(([pair, seq]) => latestAtDone.get(pair) === seq) ? 1 : 0,
      rate_per_s: (maxSeq + 1) / Math.max(1e-3, (last - first) / 1000),
      offered_per_s: rate,
      delay_p50_ms: percentile(delays, 0.5),
      delay_p99_ms: percentile(delays, 0.99),
      // -1: the interface had not painted before the run ended.
      interface_painted_ms: paintedAt === null ? -1 : Math.max(0, Math.round(paintedAt - phaseStart)),
      delay_p99_after_paint_ms: percentile(delaysAfterPaint, 0.99),
      max_loop_gap_ms: maxGap,
    });
  };
  const run = async () => {
    await helix.listen("market-ws-message", ({ payload }) => {
      const now = Date.now();
      const settled = paintedAt !== null;
      if (received === 0) first = now;
      last = now;
      received += 1;
      const body = payload.payload;
      if (payload.channel === "trade_executed") {
        trades += 1;
        if (body.seq <= lastTradeSeq) tradesInOrder = false;
        lastTradeSeq = body.seq;
        maxSeq = Math.max(maxSeq, body.seq);
        delays.push(now - body.sent_ms);
        if (settled) delaysAfterPaint.push(now - body.sent_ms);
      } else {
        latest.set(payload.pair, body.volume);
        maxSeq = Math.max(maxSeq, body.volume);
        delays.push(now - body.last);
        if (settled) delaysAfterPaint.push(now - body.last);
      }
    });
    await helix.listen("market-ws-status", ({ payload }) => {
      if (payload.state === "done" && finished) finished(payload.message);
    });
    await phase(10000);
    await phase(20000);
  };
  run()
    .catch((e) => report({ step: "error", value: String(e) }))
    .finally(() => report({ done: true }));
})();
