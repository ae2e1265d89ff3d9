// Page script of bench_window_feed (HELIX_E2E_SCRIPT): asks the core for
// paced runs of "market-ws-message" events (10,000 a second, then 20,000),
// counts every event as its own delivery, and watches the page's own loop
// with a 10 ms interval timer.
// Reports the sustained rate, the delivery delay (send time in the payload
// to arrival) and the longest stall of the page's loop.
(() => {
  const helix = window.__HELIX__;
  const report = (o) => helix.invoke("e2e_report", o);
  const seconds = 3;
  let received = 0;
  let first = 0;
  let last = 0;
  let delays = [];
  let maxGap = 0;
  let lastTick = 0;
  let finished = null;
  const phase = async (rate) => {
    received = 0;
    delays = [];
    maxGap = 0;
    const done = new Promise((resolve) => (finished = resolve));
    lastTick = performance.now();
    const ticker = setInterval(() => {
      const t = performance.now();
      maxGap = Math.max(maxGap, t - lastTick);
      lastTick = t;
    }, 10);
    await helix.invoke("feed_bench_start", { rate, seconds });
    const sent = await done;
    // Events already queued when "done" arrived are still delivered first.
    await new Promise((r) => setTimeout(r, 200));
    clearInterval(ticker);
    delays.sort((a, b) => a - b);
    await report({
      step: `feed_${rate}`,
      sent,
      received,
      rate_per_s: received / Math.max(1e-3, (last - first) / 1000),
      offered_per_s: rate,
      delay_p50_ms: delays[delays.length >> 1] || 0,
      delay_p99_ms: delays[Math.floor(delays.length * 0.99)] || 0,
      max_loop_gap_ms: maxGap,
    });
  };
  const run = async () => {
    await helix.listen("market-ws-message", ({ payload }) => {
      const now = Date.now();
      if (received === 0) first = now;
      last = now;
      received += 1;
      if ((received & 63) === 0) delays.push(now - payload.payload.last);
    });
    await helix.listen("market-ws-status", ({ payload }) => {
      if (payload.state === "done" && finished) finished(Number(payload.message));
    });
    await phase(10000);
    await phase(20000);
  };
  run()
    .catch((e) => report({ step: "error", value: String(e) }))
    .finally(() => report({ done: true }));
})();
