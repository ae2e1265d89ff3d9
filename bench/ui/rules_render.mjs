// The Rules tab with 1,000 stored rules of every kind, against the fake core
// of the browser tests: (1) from the click on the tab to the frame after its
// cards are on screen, the "list_rules" call included, with the screen's
// code already loaded by an earlier visit; (2) "Refresh": the list call and
// the redraw; (3) a switch: the frames and the time from the press to the
// card showing its new state. A measurement, not a test: run it by hand
// after `scripts/build_ui.sh` (ui/dist must exist):
//   node bench/ui/rules_render.mjs

import { fakeRules, sampleRules } from "../../ui/tests/browser/fakeRules.mjs";
import { startBrowser } from "../../ui/tests/browser/harness.mjs";

const RULES = 1000;
const RUNS = 7;
const rules = Array.from({ length: RULES }, (_, i) => ({ ...sampleRules[i % 7], id: `r${i}`, name: `Rule ${i}` }));

const browser = await startBrowser({ initScripts: [fakeRules] });
const page = await browser.page({ settings: { onboarding_done: true }, rules });
const first = [];
const reload = [];
const toggles = [];
for (let run = 0; run <= RUNS; run++) {
  await page.click('.nav-item:has-text("Reports")');
  await page.waitForSelector('.screen[data-screen="Reports"]');
  const ms = await page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const t0 = performance.now();
        // Drawn: every rule listed and the cards in view in the page (a
        // screen that draws every card has them all).
        const drawn = () =>
          document.querySelectorAll(".rule-card").length >= n ||
          (document.querySelector(".rules-body")?.dataset.rules === String(n) && document.querySelector(".rule-card"));
        const check = () => (drawn() ? requestAnimationFrame(() => resolve(performance.now() - t0)) : requestAnimationFrame(check));
        [...document.querySelectorAll(".nav-item")].find((b) => b.textContent.includes("Rules")).click();
        requestAnimationFrame(check);
      }),
    RULES,
  );
  if (run > 0) first.push(ms); // the first visit loads the screen's code
  reload.push(
    await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const t0 = performance.now();
      document.querySelector(".rules-header button").click();
      await frame();
      while (document.querySelector(".rules-header button").disabled) await frame();
      await frame();
      return performance.now() - t0;
    }),
  );
  toggles.push(
    await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const card = () => document.querySelector(".rule-card[data-rule-id='r0']");
      const was = card().classList.contains("rule-card-inactive");
      const t0 = performance.now();
      card().querySelector(".toggle").click();
      let frames = 0;
      while (card().classList.contains("rule-card-inactive") === was) {
        await frame();
        frames++;
      }
      await frame();
      return { ms: performance.now() - t0, frames }; // frames before the new state showed
    }),
  );
}
const r = (x) => Math.round(x * 10) / 10;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(
  JSON.stringify({
    rules: RULES,
    runs: RUNS,
    first_draw_median_ms: r(median(first)),
    first_draw_worst_ms: r(Math.max(...first)),
    refresh_median_ms: r(median(reload)),
    switch_median_ms: r(median(toggles.map((t) => t.ms))),
    switch_frames_worst: Math.max(...toggles.map((t) => t.frames)),
  }),
);
await browser.close();
