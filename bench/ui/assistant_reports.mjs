// Two measurements against the fake core of the browser tests:
//   1. the assistant column holding 100 stored messages, 10 of them with a
//      live chart, scrolled from top to bottom and back by the mouse wheel:
//      the worst main-thread task while scrolling;
//   2. the Reports tab with 2,000 filled orders: the time from choosing a
//      sort or a filter in a column menu to the table showing the result.
// A measurement, not a test: run it by hand after `scripts/build_ui.sh`
// (ui/dist must exist):   node bench/ui/assistant_reports.mjs

import { startBrowser } from "../../ui/tests/browser/harness.mjs";
import { frames, traced } from "./trace.mjs";

const MESSAGES = 100;
const CHARTS = 10;
const ORDERS = 2000;
const RUNS = 5;

// Runs in the page: candles for the inline charts and the order lists.
function benchCore() {
  const fake = window.__fake;
  fake.handle("fetch_ohlcv", () => {
    const out = [];
    const start = 1_760_000_000;
    let p = 64000;
    for (let i = 0; i < 300; i++) {
      const o = p;
      p += Math.sin(i / 7) * 120;
      out.push([start + i * 86400, o, Math.max(o, p) + 50, Math.min(o, p) - 50, p]);
    }
    return out;
  });
  fake.handle("load_drawings", () => []);
  fake.handle("publish_chart_snapshot", () => null);
  const venues = ["kraken", "coinbase", "okx", "binance", "sfox_prod", "cryptocom"];
  const pairs = ["btcusd", "ethusd", "solusd", "adausd", "xrpusd"];
  const filled = [];
  for (let i = 0; i < (fake.options.orders ?? 0); i++)
    filled.push({
      id: `f${i}`,
      platform: venues[i % venues.length],
      side: i % 3 ? "buy" : "sell",
      currency_pair: pairs[i % pairs.length],
      quantity: ((i * 7919) % 1000) / 100,
      price: 1000 + ((i * 104729) % 60000),
      amount: (i * 31) % 50000,
      fees: (i % 97) / 10,
      status: "filled",
      created_at: new Date(1_760_000_000_000 + i * 60_000).toISOString(),
    });
  fake.handle("aggregated_orders", ({ status }) => (status === "filled" ? filled : []));
}

function conversation() {
  const out = [];
  for (let i = 0; i < MESSAGES; i++) {
    const user = i % 2 === 0;
    const m = { id: 1000 + i, role: user ? "user" : "assistant", ts: 1000 + i, text: user ? `Question ${i} about the market?` : `**Answer ${i}**\n\n- one point\n- another point\n\n| a | b |\n|---|---|\n| 1 | 2 |` };
    if (!user) m.provider = "claude";
    if (!user && out.filter((x) => x.chartData).length < CHARTS && i % 10 === 1) m.chartData = { pair: "btcusd", timeframe: "1D", label: "BTC/USD" };
    out.push(m);
  }
  return out;
}

const browser = await startBrowser({ initScripts: [benchCore] });
try {
  {
    const page = await browser.page({ keys: { claude: true }, settings: { onboarding_done: true } });
    await page.evaluate((c) => localStorage.setItem("zavro_chat_history", JSON.stringify(c)), conversation());
    await page.reload();
    await page.waitForSelector(".app[data-ready]");
    await page.waitForFunction((n) => document.querySelectorAll(".chat-chart .smart-chart-body:not([data-candles='0'])").length === n, CHARTS, { timeout: 30_000 });
    const box = await page.locator(".chat-messages").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.evaluate(() => (document.querySelector(".chat-messages").scrollTop = 0));
    await page.waitForTimeout(300);
    const events = await traced(page, async () => {
      for (const dir of [1, -1])
        for (let i = 0; i < 60; i++) {
          await page.mouse.wheel(0, dir * 400);
          await page.waitForTimeout(16);
        }
    });
    const height = await page.evaluate(() => document.querySelector(".chat-messages").scrollHeight);
    console.log(JSON.stringify({ scenario: `scroll ${MESSAGES} messages with ${CHARTS} charts`, scroll_height_px: height, ...frames(events) }));
    await page.close();
  }
  {
    const page = await browser.page({ orders: ORDERS, settings: { onboarding_done: true } });
    await page.click(".nav-item:has-text('Reports')");
    await page.waitForFunction((n) => document.querySelector(".orders-table")?.dataset.rows === String(n), ORDERS, { timeout: 30_000 });
    // From the menu entry's click to the table's rows in their new order,
    // painted: one click, then the next animation frame.
    const timeChoice = (head, entry, check) =>
      page.evaluate(
        async ({ head, entry, check }) => {
          const heads = [...document.querySelectorAll(".col-head")];
          heads.find((h) => h.textContent.startsWith(head)).click();
          await new Promise((r) => requestAnimationFrame(() => r()));
          const item = [...document.querySelectorAll(".col-menu-item")].find((b) => b.textContent === entry);
          const t0 = performance.now();
          item.click();
          await new Promise((r) => setTimeout(r, 0));
          const rows = document.querySelectorAll(".orders-table tbody tr.order-row");
          const t1 = performance.now();
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          const t2 = performance.now();
          const first = rows[0]?.children[check]?.textContent;
          const total = Number(document.querySelector(".orders-table").dataset.rows);
          return { committed_ms: t1 - t0, painted_ms: t2 - t0, rows: total, rendered: rows.length, first };
        },
        { head, entry, check },
      );
    const results = { sortTotal: [], sortDate: [], filterSource: [], clearFilter: [] };
    for (let r = 0; r < RUNS; r++) {
      results.sortTotal.push(await timeChoice("Total", r % 2 ? "Low → High" : "High → Low", 5));
      results.sortDate.push(await timeChoice("Date", r % 2 ? "High → Low" : "Low → High", 7));
      results.filterSource.push(await timeChoice("Source", "Kraken", 0));
      results.clearFilter.push(await timeChoice("Source", "All", 0));
    }
    const worst = (xs, k) => Math.round(Math.max(...xs.map((x) => x[k])) * 10) / 10;
    const median = (xs, k) => Math.round(xs.map((x) => x[k]).sort((a, b) => a - b)[Math.floor(xs.length / 2)] * 10) / 10;
    for (const [name, xs] of Object.entries(results))
      console.log(JSON.stringify({ scenario: `Reports ${ORDERS} filled orders: ${name}`, runs: RUNS, rows: xs[0].rows, rendered_rows: xs[0].rendered, median_painted_ms: median(xs, "painted_ms"), worst_committed_ms: worst(xs, "committed_ms"), worst_painted_ms: worst(xs, "painted_ms") }));
    await page.close();
  }
} finally {
  await browser.close();
}
