// Render time of the Portfolios tab with nine exchange cards of 50 holdings
// each, against the fake core of the browser tests: from the click on the
// tab to the frame after the last holding is in the page, with the screen's
// code and the core's answers already cached by an earlier visit (so the
// figure is the interface's own work). A measurement, not a test: run it by
// hand after `scripts/build_ui.sh` (ui/dist must exist):
//   node bench/ui/portfolio_render.mjs

import { fakePortfolio } from "../../ui/tests/browser/fakePortfolio.mjs";
import { startBrowser } from "../../ui/tests/browser/harness.mjs";
import { keys, venues } from "./exchange_accounts.mjs";

const RUNS = 7;
const HOLDINGS = 50;
const balances = {};
const instruments = {};
const prices = {};
for (const v of Object.keys(venues)) {
  balances[v] = [];
  instruments[v] = [];
  prices[v] = {};
  for (let i = 0; i < HOLDINGS - 1; i++) {
    const sym = `A${i}`;
    balances[v].push({ currency: sym, balance: 10 + i, available: 10 + i });
    instruments[v].push({ symbol: `${sym}-USD`, base: sym, quote: "USD", kind: "spot" });
    prices[v][`${sym}-USD`] = { last: 1 + i, ask: 1 + i, bid: 1 + i };
  }
  balances[v].push({ currency: "USD", balance: 500, available: 500 });
}

const browser = await startBrowser({ initScripts: [fakePortfolio] });
const page = await browser.page({ keys, balances, instruments, prices, settings: { onboarding_done: true } });
const expected = Object.keys(venues).length * HOLDINGS;
const times = [];
for (let run = 0; run <= RUNS; run++) {
  // From a tab that is only a frame, so that no other screen's teardown counts.
  await page.click('.nav-item:has-text("Rules")');
  await page.waitForSelector('.screen[data-screen="Rules"]');
  const ms = await page.evaluate(
    (expected) =>
      new Promise((resolve) => {
        const t0 = performance.now();
        const check = () => {
          if (document.querySelectorAll(".exchange-portfolio-card .portfolio-item").length >= expected)
            requestAnimationFrame(() => resolve(performance.now() - t0));
          else requestAnimationFrame(check);
        };
        [...document.querySelectorAll(".nav-item")].find((b) => b.textContent.includes("Portfolios")).click();
        requestAnimationFrame(check);
      }),
    expected,
  );
  if (run > 0) times.push(ms); // the first visit loads the screen's code and the answers
}
times.sort((a, b) => a - b);
const r = (x) => Math.round(x * 10) / 10;
console.log(JSON.stringify({ cards: Object.keys(venues).length, holdings: HOLDINGS, runs: RUNS, median_ms: r(times[Math.floor(RUNS / 2)]), worst_ms: r(times.at(-1)) }));
await browser.close();
