// The chat wizards in a real browser, opened by "zavro-open-wizard" in the
// assistant column's place: each one's steps, the rules it stores and the
// confirmation that replaces it.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { fakeRules } from "./fakeRules.mjs";
import { ARTEFACTS, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser({ initScripts: [fakeRules] });
});
after(async () => {
  await browser?.close();
});

const keys = {
  okx_api_key: true, okx_secret_key: true, okx_passphrase: true,
  cryptocom_api_key: true, cryptocom_secret_key: true,
  coinbase_api_key: true, coinbase_private_key: true,
};
const settings = { onboarding_done: true, exchanges_enabled: { uniswap: true }, dry_run: true };
const calls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c), cmd);
const stored = async (page) => (await calls(page, "update_rule")).map((c) => c.args.rule);

async function open(page, type, initial) {
  await page.evaluate(([type, initial]) => window.dispatchEvent(new CustomEvent("zavro-open-wizard", { detail: { type, initial } })), [type, initial]);
  await page.waitForSelector(".chat-col .arb-builder");
}
const chip = (page, text) => page.click(`.arb-builder .arb-chip:has-text("${text}")`);
const next = (page) => page.click(".arb-builder .arb-next");
const step = (page) => page.getAttribute(".arb-builder [data-step]", "data-step");
const label = (page) => page.locator(".arb-builder .arb-step-label").first().textContent();

describe("the arbitrage wizard", () => {
  it("walks market, venues, pair, margin, mode and review, and stores one alert per direction", async () => {
    const page = await browser.page({ keys, settings });
    await open(page, "arb");
    assert.equal(await page.textContent(".arb-title"), "Arb strategy builder");
    assert.equal(await page.locator(".arb-title .inline-icon svg").count(), 1);
    assert.equal(await label(page), "What market?");
    await chip(page, "Spot");
    assert.equal(await label(page), "Which exchanges? pick 2 or more, or all of them");
    assert.deepEqual(await page.locator(".arb-chip").allTextContents(), ["All connected venues", "Coinbase", "Crypto.com", "OKX", "Uniswap"]);
    assert.equal(await page.textContent(".arb-next"), "Continue (0)");
    assert.equal(await page.isDisabled(".arb-next"), true);
    await chip(page, "Coinbase");
    await chip(page, "OKX");
    await chip(page, "Uniswap");
    assert.equal(await page.textContent(".arb-next"), "Continue (3)");
    await next(page);
    assert.equal(await label(page), "Which pair?");
    assert.deepEqual(await page.locator(".arb-chip").allTextContents(), ["BTC / USD", "ETH / USD"]);
    await chip(page, "BTC / USD");
    assert.equal(await step(page), "margin");
    await page.fill(".arb-input", "");
    assert.equal(await page.isDisabled(".arb-next"), true);
    await page.fill(".arb-input", "0.3");
    await chip(page, "120s");
    await next(page);
    assert.equal(await page.isDisabled('.arb-chip:has-text("Execute the trade")'), true);
    assert.equal(
      await page.textContent(".arb-note"),
      "Alerts only: Uniswap is a DEX venue — swaps are signed in your wallet, so they can't be executed automatically.",
    );
    await next(page);
    assert.deepEqual(await page.locator(".arb-sum-v").allTextContents(), [
      "BTC / USD · spot",
      "Coinbase, OKX, Uniswap",
      "a venue's bid exceeds another's ask by ≥0.3%",
      "Alert only (no trade) · 120s cooldown",
      "6 (every direction across 3 venues)",
    ]);
    assert.equal(await page.textContent(".arb-next"), "Create 6 alerts");
    await page.screenshot({ path: join(ARTEFACTS, "wizard-arb-review.png"), animations: "disabled" });
    await next(page);
    await page.waitForSelector(".wizard-done");
    const rules = await stored(page);
    assert.equal(rules.length, 6);
    assert.deepEqual(rules.map((r) => r.name).slice(0, 2), [
      "Arb: Coinbase bid > OKX ask (BTC / USD, ≥0.3%)",
      "Arb: Coinbase bid > Uniswap ask (BTC / USD, ≥0.3%)",
    ]);
    assert.ok(rules.every((r) => r.spread.alert_only && r.orders.length === 0 && r.spread.condition_value === 0.3 && r.spread.cooldown_seconds === 120));
    assert.equal(
      await page.textContent(".wizard-done"),
      "✓ Created 6 arb alerts — BTC / USD across Coinbase, OKX, Uniswap, firing at ≥0.3% margin (120s cooldown).",
    );
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("opened from the order book starts on the margin step; Back leads to the pairs both venues list", async () => {
    const page = await browser.page({ keys, settings });
    await open(page, "arb", { market: "perp", selected: ["okx", "cryptocom"], pair: "BTC-USDT-SWAP" });
    assert.equal(await step(page), "margin");
    await page.click(".arb-builder button:has-text('Back')");
    assert.deepEqual(await page.locator(".arb-chip").allTextContents(), [
      "BTC / USDT · PERP", "ETH / USDT · PERP", "SOL / USDT · PERP", "DOGE / USDT · PERP", "XRP / USDT · PERP",
    ]);
    await chip(page, "BTC / USDT · PERP");
    await next(page);
    await chip(page, "Execute the trade");
    assert.equal(await page.isDisabled(".arb-next"), true, "no size yet");
    await page.fill(".arb-input", "0.01");
    await next(page);
    assert.equal(await page.textContent(".arb-next"), "Create 2 rules");
    await page.evaluate(() => {
      let n = 0;
      window.__fake.handle("update_rule", () => {
        if (++n === 2) throw "rules store not initialized";
        return null;
      });
    });
    await next(page);
    await page.waitForSelector(".arb-builder .modal-error");
    assert.equal(await page.textContent(".arb-builder .modal-error"), "rules store not initialized");
    assert.equal(await step(page), "review");
    await page.click(".arb-dismiss");
    await page.waitForSelector(".arb-builder", { state: "detached" });
    await page.close();
  });
});

describe("the other wizards", () => {
  it("arms a stealth buy at market", async () => {
    const page = await browser.page({ keys, settings });
    await open(page, "stealth");
    await chip(page, "Buy");
    await chip(page, "Spot");
    await next(page);
    await chip(page, "Coinbase");
    await chip(page, "ETH / USD");
    assert.equal(await page.getAttribute('.arb-chip:has-text("rises to ≥")', "class"), "arb-chip active");
    // "6e4" is no price: said under the field, and the step waits.
    await page.fill(".arb-input", "6e4");
    assert.equal(await page.textContent(".arb-field-error"), "“6e4” is not a price: type digits, with a point for decimals (like 2500.5).");
    assert.ok(await page.isDisabled(".arb-builder .arb-next"));
    for (const [width, height] of [[1024, 640], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: join(ARTEFACTS, `wizard-stealth-refused-${width}x${height}.png`), animations: "disabled" });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.fill(".arb-input", "4000");
    assert.equal(await page.locator(".arb-field-error").count(), 0);
    await next(page);
    await chip(page, "Market");
    await page.fill(".arb-input[placeholder='amount']", "1e-3");
    assert.equal(await page.textContent(".arb-field-error"), "“1e-3” is not an amount: type digits, with a point for decimals (like 1.5).");
    await page.fill(".arb-input[placeholder='amount']", "50");
    await chip(page, "USD");
    await next(page);
    assert.deepEqual(await page.locator(".arb-sum-v").allTextContents(), [
      "ETH / USD on Coinbase ≥ $4000",
      "Market buy · 50 USD",
      "No — held locally; submitted only when the stop hits.",
      "Dry run is ON — will simulate, not place a real order.",
    ]);
    await next(page);
    await page.waitForSelector(".wizard-done");
    const [rule] = await stored(page);
    assert.deepEqual(rule.trigger, { asset: "ETH-USD", condition: "price_above", value: 4000 });
    assert.deepEqual(rule.action, { type: "place_order", side: "buy", currency_pair: "ETH-USD", order_type: "market", quantity_mode: "fixed_usd", budget_value: 50 });
    assert.equal(
      await page.textContent(".wizard-done"),
      "✓ Stealth buy order armed on Coinbase: when ETH / USD ≥ $4000, submit a market buy of 50 USD. Nothing rests on the book until then.",
    );
    await page.close();
  });

  it("never carries a venue picked for an alert into a trade, even through kept market and pair steps", async () => {
    const page = await browser.page({ keys, settings: { ...settings, dry_run: false } });
    const back = () => page.click(".arb-builder .arb-footer button:has-text('Back')");
    await open(page, "news");
    await chip(page, "CPI release");
    await next(page);
    await chip(page, "hike");
    await next(page);
    await chip(page, "Trade");
    await next(page);
    await chip(page, "Spot");
    await chip(page, "BTC");
    await page.fill(".arb-input", "0.01");
    await next(page);
    assert.equal(await label(page), "Trade on which venues?");
    await back(); // order
    await back(); // pair
    await back(); // market
    await back(); // reaction
    await chip(page, "Alert me");
    await next(page);
    assert.equal(await label(page), "Attach to which venue?");
    await chip(page, "Uniswap");
    await back();
    await chip(page, "Trade");
    await next(page); // to the market step
    await next(page); // the market kept, to the pair step
    await next(page); // the pair kept, to the order step
    await next(page); // the amount kept, to the venues
    assert.equal(await label(page), "Trade on which venues?");
    assert.equal(await page.locator(".arb-builder .arb-chip:has-text('Uniswap')").count(), 0);
    assert.equal(await page.isDisabled(".arb-next"), true, "nothing picked for the trade yet");
    await chip(page, "Coinbase");
    await next(page);
    assert.equal((await page.locator(".arb-sum-v").allTextContents())[3], "Coinbase");
    await next(page);
    await page.waitForSelector(".wizard-done");
    assert.deepEqual((await stored(page)).map((r) => [r.platform, r.action.type]), [["coinbase", "place_order"]]);
    await page.close();
  });

  it("arms a news alert on two venues", async () => {
    const page = await browser.page({ keys, settings });
    await open(page, "news");
    await chip(page, "CPI release");
    await next(page);
    await page.fill(".arb-input", "hotter");
    await next(page);
    await chip(page, "Alert me");
    await next(page);
    assert.equal(await label(page), "Attach to which venue?");
    await chip(page, "OKX");
    await chip(page, "Coinbase");
    await next(page);
    assert.deepEqual(await page.locator(".arb-sum-v").allTextContents(), ["CPI release", "“hotter”", "Send an alert (no trade)", "OKX, Coinbase"]);
    assert.equal(await page.textContent(".arb-next"), "Arm news alert");
    await next(page);
    await page.waitForSelector(".wizard-done");
    const rules = await stored(page);
    assert.deepEqual(rules.map((r) => [r.platform, r.action.type, r.one_shot]), [["okx", "notify", true], ["coinbase", "notify", true]]);
    assert.equal(await page.textContent(".wizard-done"), '✓ News alert armed: notify when "CPI release" = "hotter".');
    await page.close();
  });

  it("arms an auto-rebalance inside a window, and cannot pass the template step without a template", async () => {
    const page = await browser.page({ keys, settings, templates: [{ id: "t1", name: "Core 60/40" }] });
    await open(page, "rebalance");
    assert.equal(await page.textContent(".arb-title"), "Automate Portfolio Rebalancing");
    await chip(page, "FOMC rate decision");
    await next(page);
    await chip(page, "cut");
    await next(page);
    assert.equal(await page.isDisabled(".arb-next"), true);
    await chip(page, "Core 60/40");
    await next(page);
    await chip(page, "Only within a time window");
    const [start, stop] = [".arb-window-field:has-text('Start') input", ".arb-window-field:has-text('Stop') input"];
    await page.fill(start, "2026-06-01T14:00");
    await page.fill(stop, "2026-06-01T14:00");
    assert.equal(await page.isDisabled(".arb-next"), true, "a stop equal to the start");
    await page.fill(stop, "2026-06-01T16:30");
    await chip(page, "Every time this event occurs");
    await next(page);
    await page.screenshot({ path: join(ARTEFACTS, "wizard-rebalance-review.png"), animations: "disabled" });
    await next(page);
    await page.waitForSelector(".wizard-done");
    const [rule] = await stored(page);
    assert.equal(rule.event.window_duration_minutes, 150);
    assert.equal(rule.one_shot, false);
    assert.deepEqual(rule.action, { type: "rebalance", template_id: "t1" });
    assert.match(await page.textContent(".wizard-done"), /^✓ Auto-rebalance armed: when "FOMC rate decision" = "cut", rebalance all eligible accounts to "Core 60\/40". Active .+ → .+\. Dry run is ON\.$/);
    await page.close();
  });
});
