// The Rules screen and the rule editor in a real browser against a fake rule
// store: the cards' words, the switch, the two-press delete, duplicating,
// each kind's form, what "update_rule" receives and the core's refusal.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { fakeRules, sampleRules } from "./fakeRules.mjs";
import { ARTEFACTS, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser({ initScripts: [fakeRules] });
});
after(async () => {
  await browser?.close();
});


const onboarded = { onboarding_done: true };
const calls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c), cmd);

async function openRules(page) {
  await page.click('.nav-item:has-text("Rules")');
  await page.waitForSelector(".screen[data-screen='Rules']");
}

const card = (id) => `.rule-card[data-rule-id='${id}']`;

describe("the Rules screen", () => {
  it("shows each kind in its section with its own words, and hides kinds it does not know", async () => {
    const page = await browser.page({ settings: onboarded, rules: sampleRules });
    await openRules(page);
    await page.waitForSelector(".rule-card");
    assert.deepEqual(await page.locator(".rules-section .section-label").allTextContents(), [
      "Price Triggers", "Indicator Triggers", "Scheduled", "Spread / Arbitrage", "Event Triggers", "Perp PnL",
    ]);
    assert.equal(await page.locator(".rule-card").count(), 7);
    const lines = (id) => page.locator(`${card(id)} .rule-line`).allTextContents();
    assert.deepEqual(await lines("rule_a"), ["When BTCUSD ≤ $60,000", "Then BUY 0.001 BTCUSD"]);
    assert.deepEqual(await page.locator(`${card("rule_a")} .rule-head .rule-tag`).allTextContents(), ["Active", "Coinbase"]);
    assert.deepEqual(await page.locator(`${card("swap_1")} .rule-head .rule-tag`).allTextContents(), ["Active", "Primary venue", "One-shot"]);
    assert.equal(await page.getAttribute(`${card("swap_1")} .rule-btn >> nth=0`, "title"), "Edit limit order");
    assert.deepEqual(await lines("rule_rsi"), ["When BTCUSD · RSI(14) crosses below 30 on 1-hour candles", "Then send an alert"]);
    assert.match(await page.textContent(`${card("rule_rsi")} .rule-fired`), /^Last triggered: .+ @ \$61,000$/);
    assert.ok(await page.locator(card("rule_rsi")).evaluate((el) => el.classList.contains("rule-card-inactive")));
    assert.deepEqual(await lines("spread_x"), [
      "Watch BTC-USDT-SWAP / BTCUSD-PERP Crypto.com — cross-pair arb 0.1%",
      "Every 10s · alert only (no trade) · 60s cooldown",
    ]);
    assert.deepEqual(await lines("pnl_1"), ["When aggregate perp ROI falls to -5% (PnL ÷ margin, all venues)", "Then CLOSE all open perps · checks every 5s"]);
    assert.equal(await page.textContent(`${card("event_1")} .rule-head .rule-tag >> nth=1`), "Exchange accounts");
    assert.deepEqual(await lines("sched_1"), ["Schedule: Hourly", "Cron: 0 0 * * * *", "Action: log balances"]);
    await page.screenshot({ path: join(ARTEFACTS, "rules-list.png"), animations: "disabled" });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("says so when no rule of a known kind is stored, and a malformed rule still gets a card that can be deleted", async () => {
    const page = await browser.page({ settings: onboarded, rules: [sampleRules[7]] });
    await openRules(page);
    await page.waitForSelector(".rules-empty");
    assert.equal(await page.textContent(".rules-empty"), "No rules yet.");
    await page.evaluate(() =>
      localStorage.setItem("fake.rules", JSON.stringify([
        { id: "bad", name: "Bad", type: "spread_trigger", active: true, orders: "not a list" },
        { id: "good", name: "Good", type: "pnl_trigger", active: true },
      ])),
    );
    await page.click(".rules-header button:has-text('Refresh')");
    await page.waitForSelector(card("good"));
    assert.deepEqual(await page.locator(`${card("bad")} .rule-line`).allTextContents(), ["Watch  — —", "Every 10s · 0 order(s) simultaneous · 60s cooldown"]);
    await page.click(`${card("bad")} .rule-delete`);
    await page.click(`${card("bad")} .rule-delete`);
    await page.waitForSelector(card("bad"), { state: "detached" });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("draws an event rule whose window start is free text or has no length, and says the window is incomplete", async () => {
    const rules = [
      { id: "ev_text", name: "Free text", type: "event_trigger", active: true, event: { name: "FOMC rate decision", condition_value: "cut", window_start: "tomorrow 9am", window_duration_minutes: 60 }, action: { type: "notify" } },
      { id: "ev_short", name: "No length", type: "event_trigger", active: true, event: { name: "CPI release", condition_value: "hike", window_start: "2026-06-01T18:00:00Z" }, action: { type: "notify" } },
    ];
    const page = await browser.page({ settings: onboarded, rules });
    await openRules(page);
    await page.waitForSelector(card("ev_short"));
    assert.equal(
      await page.textContent(`${card("ev_text")} .rule-line >> nth=1`),
      "Window: tomorrow 9am — incomplete: the start is not a date and time with its offset, so this rule is never checked",
    );
    assert.match(await page.textContent(`${card("ev_short")} .rule-line >> nth=1`), /^Window: .+ — incomplete: no duration is set, so this rule is never checked$/);
    await page.click(`${card("ev_text")} .rule-btn[title='Edit rule']`);
    await page.waitForSelector(".rule-editor");
    await page.click(".rule-editor button:has-text('Save changes')");
    await page.waitForSelector(".rule-editor .oe-error");
    assert.deepEqual(await page.locator(".rule-editor .oe-error").allTextContents(), [
      "Enter the start as a date and time with its offset, e.g. 2026-06-01T18:00:00-04:00.",
    ]);
    assert.equal((await calls(page, "update_rule")).length, 0);
    await page.fill(".rule-editor .oe-field:has-text('Window start') input", "2026-06-01T18:00:00-04:00");
    await page.click(".rule-editor button:has-text('Save changes')");
    await page.waitForSelector(".rule-editor", { state: "detached" });
    const [sent] = (await calls(page, "update_rule")).map((c) => c.args.rule);
    assert.deepEqual(sent.event, { name: "FOMC rate decision", condition_value: "cut", window_start: "2026-06-01T18:00:00-04:00", window_duration_minutes: 60 });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("switches a rule, deletes on the second press of the same card, and tells other screens", async () => {
    const page = await browser.page({ settings: onboarded, rules: sampleRules });
    await openRules(page);
    await page.waitForSelector(card("rule_a"));
    await page.evaluate(() => {
      window.__changes = 0;
      window.addEventListener("zavro-rules-changed", () => window.__changes++);
    });
    await page.click(`${card("rule_a")} .toggle`);
    await page.waitForSelector(`${card("rule_a")}.rule-card-inactive`);
    assert.deepEqual((await calls(page, "toggle_rule")).map((c) => c.args), [{ id: "rule_a", active: false }]);
    // Other screens hear of it once the switched card has been shown.
    await page.waitForFunction(() => window.__changes === 1);

    const del = (id) => page.click(`${card(id)} .rule-delete`);
    await del("rule_a");
    assert.equal(await page.getAttribute(`${card("rule_a")} .rule-delete`, "title"), "Click again to confirm delete");
    await del("pnl_1");
    assert.equal(await page.textContent(`${card("rule_a")} .rule-delete`), "×");
    assert.equal(await page.textContent(`${card("pnl_1")} .rule-delete.armed`), "✓");
    await del("rule_a");
    assert.equal(await page.textContent(`${card("rule_a")} .rule-delete.armed`), "✓", "a press on another card re-arms, not deletes");
    assert.equal((await calls(page, "delete_rule")).length, 0);
    await del("rule_a");
    await page.waitForSelector(card("rule_a"), { state: "detached" });
    assert.deepEqual((await calls(page, "delete_rule")).map((c) => c.args), [{ id: "rule_a" }]);
    assert.equal(await page.evaluate(() => window.__changes), 2);
    await page.close();
  });

  it("shows the core's refusal of a switch on the card, and a rule that cannot read its price", async () => {
    const refusal = "The order's quantity must be a number above zero.";
    const rules = [
      { ...sampleRules[0], id: "draft", name: "Staged draft", active: false, action: { ...sampleRules[0].action, quantity: undefined } },
      { ...sampleRules[0], id: "blind", name: "Stop-loss", priceUnreadableSince: Date.UTC(2026, 0, 2, 3, 4, 5) },
      { ...sampleRules[0], id: "alert", name: "Alert", action: { type: "notify" } },
      { ...sampleRules[0], id: "limit", name: "Dip buy", action: { ...sampleRules[0].action, order_type: "limit", price: 61000, currency_pair: "btcusdt" } },
      { id: "cron", name: "Weekly check", type: "schedule_trigger", active: true, schedule: { cron: "every monday", description: "Mondays" }, action: { type: "notify" } },
    ];
    const page = await browser.page({ settings: onboarded, rules, rejectToggle: refusal });
    await openRules(page);
    await page.waitForSelector(card("draft"));
    await page.click(`${card("draft")} .toggle`);
    await page.waitForSelector(`${card("draft")} .rule-refusal`);
    assert.equal(await page.textContent(`${card("draft")} .rule-refusal`), refusal);
    assert.equal(await page.getAttribute(`${card("draft")} .toggle`, "aria-pressed"), "false");
    assert.match(await page.textContent(`${card("blind")} .rule-refusal`), /^Cannot read its price since .+ — it cannot fire until it can\.$/);
    assert.deepEqual(await page.locator(`${card("alert")} .rule-line`).allTextContents(), ["When BTCUSD ≤ $60,000", "Then send an alert"]);
    // A limit order reads as one, and a cron the watcher cannot parse is marked.
    assert.equal(await page.locator(`${card("limit")} .rule-line`).nth(1).textContent(), "Then BUY 0.001 BTCUSDT, limit at $61,000");
    assert.equal(
      await page.textContent(`${card("cron")} .rule-refusal`),
      "Its cron “every monday” does not parse (expected 6 or 7 fields, found 2) — it cannot fire until it is corrected.",
    );
    for (const [width, height] of [[1024, 640], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: join(ARTEFACTS, `rules-refusal-${width}x${height}.png`), animations: "disabled" });
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("hands a limit swap to the swap dialog and duplicates a rule into the editor, stored only on save", async () => {
    const page = await browser.page({ settings: onboarded, rules: sampleRules });
    await openRules(page);
    await page.waitForSelector(card("swap_1"));
    await page.evaluate(() => window.addEventListener("zavro-open-swap", (e) => (window.__swap = e.detail)));
    await page.click(`${card("swap_1")} .rule-btn[title='Edit limit order']`);
    assert.equal(await page.evaluate(() => window.__swap.editRule.id), "swap_1");
    // Without a wallet the shell asks for one first.
    await page.waitForSelector(".wallet-modal");
    await page.keyboard.press("Escape");

    await page.click(`${card("spread_x")} .rule-btn[title='Duplicate rule']`);
    await page.waitForSelector(".rule-editor");
    assert.equal(await page.textContent(".rule-editor h2"), "Edit rule");
    assert.equal(await page.inputValue(".rule-editor .oe-field:has-text('Name') input"), "Arb: OKX bid > Crypto.com ask (copy)");
    assert.equal((await calls(page, "update_rule")).length, 0);
    await page.click(".rule-editor button:has-text('Save changes')");
    await page.waitForSelector(".rule-editor", { state: "detached" });
    const [saved] = (await calls(page, "update_rule")).map((c) => c.args.rule);
    assert.match(saved.id, /^spread_[0-9a-z]+$/);
    assert.equal(saved.active, false);
    assert.equal(saved.spread.platform_b, "cryptocom");
    assert.equal(await page.locator(".rules-section[data-kind='spread_trigger'] .rule-card").count(), 2);
    await page.close();
  });
});

describe("the rule editor", () => {
  const field = (label) => `.rule-editor .oe-field:has(.oe-label:text-is("${label}"))`;
  const labels = (page) => page.locator(".rule-editor .oe-label").allTextContents();

  it("offers each kind's fields, keeping the name and platform across kind changes", async () => {
    const page = await browser.page({ settings: onboarded, rules: [] });
    await openRules(page);
    await page.click("button:has-text('Create New Rule')");
    await page.waitForSelector(".rule-editor");
    assert.equal(await page.textContent(".rule-editor h2"), "Create rule");
    assert.ok(await page.locator(`${field("Name")} input`).evaluate((el) => el === document.activeElement));
    await page.fill(`${field("Name")} input`, "My rule");
    await page.selectOption(`${field("Platform")} select`, "kraken");
    const kind = (k) => page.selectOption(`${field("Rule type")} select`, k);

    assert.deepEqual(await labels(page), [
      "Rule type", "Name", "Platform", "Asset", "Condition", "Price ($)", "Action", "Side", "Order type", "Pair", "Quantity mode", "Quantity",
    ]);
    await page.selectOption(`${field("Condition")} select`, "change_pct_up");
    assert.equal(await page.textContent(`${field("Percent (%)")} .oe-hint`), "No baseline set — it will be captured from the current price on save.");
    await page.selectOption(`${field("Quantity mode")} select`, "balance_pct_asset");
    await page.selectOption(`${field("Order type")} select`, "limit");
    assert.deepEqual((await labels(page)).slice(-4), ["Quantity mode", "Percent", "Limit price", "Asset"]);

    await kind("indicator_trigger");
    assert.deepEqual(await labels(page), [
      "Rule type", "Name", "Platform", "Asset", "Candles", "Indicator", "Period", "Condition", "RSI level", "Action",
    ]);
    assert.deepEqual(await page.locator(`${field("Condition")} option`).allTextContents(), ["RSI(14) crosses above 30", "RSI(14) crosses below 30"]);
    await page.selectOption(`${field("Indicator")} select`, "macd");
    assert.equal(await page.inputValue(`${field("Fast EMA")} input`), "12");
    assert.ok((await labels(page)).includes("Signal EMA"));

    await kind("schedule_trigger");
    assert.deepEqual((await labels(page)).slice(3), [
      "Description", "Cron (6-field: sec min hour day month weekday)", "Action", "Side", "Order type", "Pair", "Quantity",
    ]);
    await kind("spread_trigger");
    assert.deepEqual((await labels(page)).slice(3), ["Pair (primary leg)", "Condition", "Threshold (%)", "Poll (seconds)", "Cooldown (seconds)"]);
    assert.equal(await page.textContent(".rule-editor .oe-leg-hint"), "No orders — add a leg, or enable “Alert only”.");
    await page.click(".rule-editor button:has-text('+ Add leg')");
    assert.equal(await page.textContent(".oe-leg-head span"), "Leg 1");
    assert.deepEqual(await page.locator(".oe-leg .oe-label").allTextContents(), ["Side", "Order type", "Pair", "Quantity"]);
    await page.selectOption(`${field("Condition")} select`, "any_venue_arb");
    assert.equal(await page.textContent(`${field("Venues")} .oe-static`), "Every connected venue that lists the pair, checked each time");
    assert.equal(await page.locator(".rule-editor .oe-check:has-text('Alert only')").count(), 0);

    await kind("event_trigger");
    await page.check(".rule-editor .oe-check:has-text('Price guard') input");
    assert.deepEqual((await labels(page)).slice(3), [
      "Event", "Outcome to watch for", "Window start (ISO 8601, optional)", "Window duration (min)",
      "Guard asset", "Guard condition", "Guard price ($)", "Side", "Order type", "Pair", "Quantity mode", "Quantity",
    ]);
    await kind("pnl_trigger");
    assert.equal(await page.textContent(`${field("Venues")} .oe-static`), "All perps across OKX & Crypto.com");
    assert.ok(await page.isChecked(".rule-editor .oe-check:has-text('One-shot') input"));
    await page.screenshot({ path: join(ARTEFACTS, "rules-editor-pnl.png"), animations: "disabled" });
    await kind("price_trigger");
    assert.equal(await page.inputValue(`${field("Name")} input`), "My rule");
    assert.ok(await page.isChecked(".rule-editor .oe-check:has-text('One-shot') input"));
    await page.selectOption(`${field("Platform")} select`, "kraken");
    await page.fill(`${field("Price ($)")} input`, "61000");
    await page.fill(`${field("Quantity")} input`, "0.002");
    await page.click(".rule-editor button:has-text('Create rule')");
    await page.waitForSelector(".rule-editor", { state: "detached" });
    const [sent] = (await calls(page, "update_rule")).map((c) => c.args.rule);
    assert.equal(sent.name, "My rule");
    assert.equal(sent.platform, "kraken");
    assert.deepEqual(sent.trigger, { asset: "btcusd", condition: "price_below", value: 61000 });
    assert.deepEqual(sent.action, { type: "place_order", side: "buy", currency_pair: "btcusd", order_type: "market", quantity: 0.002, quantity_mode: "fixed" });
    await page.waitForSelector(".rule-card");
    assert.deepEqual(await page.locator(".rule-card .rule-line").allTextContents(), ["When BTCUSD ≤ $61,000", "Then BUY 0.002 BTCUSD"]);
    await page.close();
  });

  it("keeps the editor's size while it is open, so the button stays where it was", async () => {
    const page = await browser.page({ settings: onboarded, rules: [] });
    await openRules(page);
    for (const size of [{ width: 1024, height: 640 }, { width: 1280, height: 800 }]) {
      await page.setViewportSize(size);
      await page.click("button:has-text('Create New Rule')");
      await page.waitForSelector(".rule-editor");
      const before = await page.locator(".rule-editor").boundingBox();
      const button = await page.locator(".rule-editor button:has-text('Create rule')").boundingBox();
      await page.selectOption(`${field("Action")} select`, "notify");
      assert.equal(await page.locator(`${field("Side")}`).count(), 0);
      assert.deepEqual(await page.locator(".rule-editor").boundingBox(), before, `the editor at ${size.width}x${size.height}`);
      assert.deepEqual(await page.locator(".rule-editor button:has-text('Create rule')").boundingBox(), button);
      // Back and forth through the kinds, the box never moves.
      await page.selectOption(`${field("Rule type")} select`, "schedule_trigger");
      assert.deepEqual(await page.locator(".rule-editor").boundingBox(), before);
      await page.selectOption(`${field("Rule type")} select`, "price_trigger");
      await page.screenshot({ path: join(ARTEFACTS, `rules-editor-notify-${size.width}x${size.height}.png`), animations: "disabled" });
      await page.click(".rule-editor button:has-text('Cancel')");
      await page.waitForSelector(".rule-editor", { state: "detached" });
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("refuses a typo in a number field, an empty pair and a missing quantity, with a sentence at each field", async () => {
    const page = await browser.page({ settings: onboarded, rules: [] });
    await openRules(page);
    await page.click("button:has-text('Create New Rule')");
    await page.waitForSelector(".rule-editor");
    await page.selectOption(`${field("Condition")} select`, "price_above");
    await page.check(".rule-editor .oe-check:has-text('Active') input");
    await page.fill(`${field("Price ($)")} input`, "6O000");
    assert.equal(await page.inputValue(`${field("Price ($)")} input`), "6O000", "the field keeps what was typed");
    assert.equal(await page.textContent(`${field("Price ($)")} .oe-error`), "“6O000” is not a number: type digits, with a point for decimals (like 1.5).");
    await page.fill(`${field("Pair")} input`, "");
    assert.equal(await page.inputValue(`${field("Quantity")} input`), "");
    assert.equal(await page.getAttribute(`${field("Quantity")} input`, "placeholder"), "e.g. 0.001");
    await page.click(".rule-editor button:has-text('Create rule')");
    assert.equal(await page.textContent(".rule-editor .modal-error"), "The rule is not saved: correct the marked fields.");
    assert.equal(await page.textContent(`${field("Pair")} .oe-error`), "Enter the pair to trade, e.g. btcusd.");
    assert.equal(await page.textContent(`${field("Quantity")} .oe-error`), "Enter the quantity to trade.");
    assert.equal((await calls(page, "update_rule")).length, 0);
    await page.screenshot({ path: join(ARTEFACTS, "rules-editor-checks.png"), animations: "disabled" });
    await page.fill(`${field("Quantity")} input`, "0");
    assert.equal(await page.textContent(`${field("Quantity")} .oe-error`), "The quantity must be above 0.");
    await page.fill(`${field("Price ($)")} input`, "60000");
    await page.fill(`${field("Pair")} input`, "btcusd");
    await page.fill(`${field("Quantity")} input`, "0.001");
    assert.equal(await page.locator(".rule-editor .oe-error").count(), 0);
    await page.click(".rule-editor button:has-text('Create rule')");
    await page.waitForSelector(".rule-editor", { state: "detached" });
    const [sent] = (await calls(page, "update_rule")).map((c) => c.args.rule);
    assert.deepEqual(sent.trigger, { asset: "btcusd", condition: "price_above", value: 60000 });
    assert.equal(sent.action.quantity, 0.001);
    await page.close();
  });

  it("after a refused Create rule, the field it marks is in view above the refusal, at both sizes", async () => {
    for (const [width, height] of [[1024, 640], [1280, 800]]) {
      const page = await browser.page({ settings: onboarded, rules: [] });
      await page.setViewportSize({ width, height });
      await openRules(page);
      await page.click("button:has-text('Create New Rule')");
      await page.waitForSelector(".rule-editor");
      await page.fill(`${field("Price ($)")} input`, "60000");
      // The quantity field at the foot of what the form shows, as after a scroll down to it.
      await page.locator(`${field("Quantity")}`).evaluate((el) => el.scrollIntoView({ block: "end" }));
      await page.click(".rule-editor button:has-text('Create rule')");
      await page.waitForSelector(".rule-editor .modal-error");
      assert.equal(await page.textContent(`${field("Quantity")} .oe-error`), "Enter the quantity to trade.");
      const marked = await page.locator(`${field("Quantity")}`).boundingBox();
      const banner = await page.locator(".rule-editor .modal-error").boundingBox();
      const body = await page.locator(".rule-editor-body").boundingBox();
      await page.screenshot({ path: join(ARTEFACTS, `rules-editor-refused-field-${width}x${height}.png`), animations: "disabled" });
      assert.ok(marked.y + marked.height <= banner.y, `the marked field ends above the refusal at ${width}x${height}`);
      assert.ok(marked.y + marked.height <= body.y + body.height + 0.5, `the marked field is inside the form's view at ${width}x${height}`);
      assert.ok(marked.y >= body.y - 0.5, `the marked field starts inside the form's view at ${width}x${height}`);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it("shows the core's refusal as it comes and keeps every edited value", async () => {
    const refusal = "RSI rules need a level between 0 and 100 (e.g. 30 or 70)";
    const page = await browser.page({ settings: onboarded, rules: [sampleRules[2]], rejectUpdate: refusal });
    await openRules(page);
    await page.click(`${card("rule_rsi")} .rule-btn[title='Edit rule']`);
    await page.waitForSelector(".rule-editor");
    await page.fill(`${field("RSI level")} input`, "150");
    await page.click(".rule-editor button:has-text('Save changes')");
    await page.waitForSelector(".rule-editor .modal-error");
    assert.equal(await page.textContent(".rule-editor .modal-error"), refusal);
    assert.equal(await page.inputValue(`${field("RSI level")} input`), "150");
    assert.equal(await page.isEnabled(".rule-editor button:has-text('Save changes')"), true);
    await page.screenshot({ path: join(ARTEFACTS, "rules-editor-refused.png"), animations: "disabled" });
    // A click on the backdrop closes without saving anything.
    await page.mouse.click(5, 5);
    await page.waitForSelector(".rule-editor", { state: "detached" });
    await page.close();
  });

  it("saves a stored rule without changes as it was, with its history", async () => {
    const page = await browser.page({ settings: onboarded, rules: [sampleRules[2]] });
    await openRules(page);
    await page.click(`${card("rule_rsi")} .rule-btn[title='Edit rule']`);
    await page.click(".rule-editor button:has-text('Save changes')");
    await page.waitForSelector(".rule-editor", { state: "detached" });
    const [sent] = (await calls(page, "update_rule")).map((c) => c.args.rule);
    assert.deepEqual(sent, sampleRules[2]);
    await page.close();
  });
});

describe("a long list", () => {
  // Reported, not asserted: how long 1,000 cards take to appear and how long
  // a switch takes to show its new state.
  it("renders 1,000 rules and answers a switch", async (t) => {
    const many = Array.from({ length: 1000 }, (_, i) => ({ ...sampleRules[i % 7], id: `r${i}`, name: `Rule ${i}` }));
    const page = await browser.page({ settings: onboarded, rules: many });
    const first = await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const t0 = performance.now();
      [...document.querySelectorAll(".nav-item")].find((b) => b.textContent.includes("Rules")).click();
      while (document.querySelector(".rules-body")?.dataset.rules !== "1000" || !document.querySelector(".rule-card")) await frame();
      return performance.now() - t0;
    });
    const render = await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const t0 = performance.now();
      document.querySelector(".rules-header button").click();
      await frame();
      while (document.querySelector(".rules-header button").disabled) await frame();
      return performance.now() - t0;
    });
    const toggle = await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const card = document.querySelector(".rule-card[data-rule-id='r0']");
      const t0 = performance.now();
      card.querySelector(".toggle").click();
      let frames = 0;
      while (!document.querySelector(".rule-card[data-rule-id='r0']").classList.contains("rule-card-inactive")) {
        await frame();
        frames++;
      }
      return { ms: performance.now() - t0, frames };
    });
    // Only the cards in view are in the page; every one of them is reached
    // by scrolling, the last one too.
    assert.equal(await page.getAttribute(".rules-body", "data-rules"), "1000");
    const drawn = await page.locator(".rule-card").count();
    assert.ok(drawn > 0 && drawn < 200, `${drawn} cards drawn`);
    await page.evaluate(() => (document.querySelector(".rules-body").scrollTop = 1e9));
    await page.waitForSelector(".rule-card[data-rule-id='r999']");
    assert.equal(await page.textContent(".rules-section[data-kind='pnl_trigger'] .rule-card:last-child .rule-name"), "Rule 999");
    await page.evaluate(() => (document.querySelector(".rules-body").scrollTop = 0));
    await page.waitForSelector(".rule-card[data-rule-id='r0']");
    t.diagnostic(`1,000 rules first drawn ${first.toFixed(0)} ms after the tab opened, reloaded in ${render.toFixed(0)} ms; a switch shown after ${toggle.frames} frame(s), ${toggle.ms.toFixed(0)} ms`);
    await page.close();
  });
});
