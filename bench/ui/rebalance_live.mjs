// The Portfolio Manager's live view while a run executes: nine exchange
// accounts of 20 orders each, followed while "rebalance-event"s arrive at 20
// a second for 5 s (order updates moving orders from queued to submitted
// to filled), against the fake core of the browser tests. Reports the
// main thread's worst and 99th-percentile task and the intervals between
// drawn frames from Chromium's trace (a frame is drawn only when something
// changed, so at 20 events a second ~50 ms between drawn frames is the event
// rate, not a stall), and the page's own long tasks (over 50 ms) and
// animation-frame intervals (the frame budget: 16.7 ms at 60 Hz).
// A measurement, not a test: run it by hand after `scripts/build_ui.sh`
// (ui/dist must exist):   node bench/ui/rebalance_live.mjs

import { fakePortfolio } from "../../ui/tests/browser/fakePortfolio.mjs";
import { startBrowser } from "../../ui/tests/browser/harness.mjs";
import { keys, venues } from "./exchange_accounts.mjs";
import { frames, traced } from "./trace.mjs";

const ORDERS = 20;
const RATE = 20; // events a second
const SECONDS = 5;
const template = { id: "tpl_1", name: "Broad", assets: [{ symbol: "BTC", target_weight: 50, asset_type: "crypto" }, { symbol: "ETH", target_weight: 50, asset_type: "crypto" }] };
const plans = Object.keys(venues).map((platform) => {
  const orders = [];
  const rows = [];
  for (let i = 0; i < ORDERS; i++) {
    const symbol = `A${i}`;
    const action = i < ORDERS / 2 ? "SELL" : "BUY";
    orders.push({ action, symbol, asset_type: "crypto", qty: 1 + i, price: 10 + i, notional_usd: (1 + i) * (10 + i), est_fee_usd: 0.1, drift_before: 2, drift_after: 0 });
    rows.push({ symbol, current_weight: 5, current_usd: 500, target_weight: 5, drift: action === "SELL" ? 2 : -2, unlisted: false });
  }
  return { platform, portfolio_value_usd: 10000, rows, orders, skipped: [], has_unlisted: false, est_total_fees_usd: ORDERS * 0.1 };
});

const browser = await startBrowser({ initScripts: [fakePortfolio] });
try {
  const page = await browser.page({ keys, templates: [template], plans, settings: { onboarding_done: true, dry_run: false } });
  await page.click('.nav-item:has-text("Portfolios")');
  await page.click(".pm-open-btn");
  await page.click(".pm-template-card-main");
  await page.waitForSelector('.pm-account-card[data-platform="kalshi"]');
  await page.click(".pm-next");
  await page.check(".pm-ack input");
  await page.click(".pm-execute");
  await page.waitForSelector(".pm-live-acct");
  const accounts = await page.locator(".pm-live-acct").count();
  await page.waitForTimeout(300);

  let own;
  const events = await traced(page, async () => {
    own = await page.evaluate(
      ({ rate, seconds }) =>
        new Promise((resolve) => {
          const fake = window.__fake;
          const session = fake.session;
          const longTasks = [];
          const observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
          observer.observe({ type: "longtask", buffered: false });
          const intervals = [];
          let last = performance.now();
          let running = true;
          const frame = (t) => {
            intervals.push(t - last);
            last = t;
            if (running) requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
          let n = 0;
          const steps = ["submitted", "partially_filled", "filled"];
          const timer = setInterval(() => {
            const a = session.accounts[n % session.accounts.length];
            const o = a.orders[Math.floor(n / session.accounts.length) % a.orders.length];
            const status = steps[Math.floor(n / (session.accounts.length * a.orders.length)) % steps.length];
            Object.assign(o, { status, qty_filled: status === "filled" ? o.qty_ordered : o.qty_ordered / 2, fill_price: o.limit_price, fee_usd: 0.1 });
            fake.emit("rebalance-event", { session_id: session.id, kind: "order_update", platform: a.platform, order: { ...o } });
            n++;
            if (n >= rate * seconds) {
              clearInterval(timer);
              setTimeout(() => {
                running = false;
                observer.disconnect();
                resolve({ sent: n, longTasks, intervals: intervals.slice(1) });
              }, 300);
            }
          }, 1000 / rate);
        }),
      { rate: RATE, seconds: SECONDS },
    );
  });
  const r = (x) => Math.round(x * 100) / 100;
  const sorted = [...own.intervals].sort((a, b) => a - b);
  console.log(
    JSON.stringify({
      scenario: `live view, ${accounts} accounts of ${ORDERS} orders, ${RATE} events/s for ${SECONDS} s`,
      events: own.sent,
      long_tasks: own.longTasks.length,
      long_task_worst_ms: r(Math.max(0, ...own.longTasks)),
      raf_interval_p99_ms: r(sorted[Math.min(sorted.length - 1, Math.ceil(0.99 * sorted.length) - 1)] ?? 0),
      raf_interval_worst_ms: r(sorted.at(-1) ?? 0),
      ...frames(events),
    }),
  );
  await page.close();
} finally {
  await browser.close();
}
