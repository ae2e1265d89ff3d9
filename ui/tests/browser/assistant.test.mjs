// The assistant column in a real browser against a fake core whose "chat"
// answers are held until the test releases them.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { fakeMarket } from "./fakeMarket.mjs";
import { fakeRules } from "./fakeRules.mjs";
import { ARTEFACTS, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser({ initScripts: [fakeMarket, fakeRules, chatCore] });
});
after(async () => {
  await browser?.close();
});

// Runs in the page: every "chat" call waits in `__fake.chats` until the test
// answers or refuses it.
function chatCore() {
  const fake = window.__fake;
  fake.chats = [];
  fake.handlers.chat = (args) =>
    new Promise((resolve, reject) => {
      fake.chats.push({ args, resolve, reject });
    });
}

const withKeys = { keys: { claude: true, openai: true }, settings: { onboarding_done: true, sfox_environment: "production" } };

async function pendingChat(page, n) {
  await page.waitForFunction((k) => window.__fake.chats.length >= k, n);
  return page.evaluate((k) => window.__fake.chats[k - 1].args, n);
}
const answer = (page, n, reply) => page.evaluate(([k, r]) => window.__fake.chats[k - 1].resolve(r), [n, reply]);
const refuse = (page, n, text) => page.evaluate(([k, t]) => window.__fake.chats[k - 1].reject(t), [n, text]);
const ask = async (page, text) => {
  await page.fill(".chat-input", text);
  await page.press(".chat-input", "Enter");
};

const HOSTILE = [
  "Here is **BTC**.",
  "",
  "<script>window.__pwned = 1</script>",
  "[click me](javascript:window.__pwned=2)",
  "![beacon](http://127.0.0.1:9/beacon.gif)",
  "<img src=x onerror=\"window.__pwned=3\">",
  "&lt;b&gt; &amp; &#x3C;i&#x3E;",
].join("\n");

describe("the assistant column", () => {
  it("sends the message with its view context, shows progress and renders the reply inert with its chart", async () => {
    const page = await browser.page(withKeys);
    await page.waitForSelector(".chat-greeting");
    // The market pane comes after the first frames; the pair it shows is
    // what the message is about.
    await page.waitForSelector(".market-overview .market-tabs");
    assert.equal(await page.textContent(".chat-model-current"), "Claude▾");
    await ask(page, "What is BTC doing?");
    const args = await pendingChat(page, 1);
    assert.deepEqual(args, {
      provider: "claude",
      message: "What is BTC doing?",
      history: [],
      environment: "production",
      viewContext: { tab: "Chat", marketTab: "spot", pair: "btcusd" },
    });
    assert.equal(await page.inputValue(".chat-input"), "");
    assert.equal(await page.isDisabled(".chat-send"), true);
    assert.equal(await page.textContent(".chat-busy .chat-progress"), "Thinking…");
    await page.evaluate(() => window.__fake.emit("chat-progress", { stage: "tool", tool: "get_price", label: "Checking the price…" }));
    await page.waitForSelector(".chat-busy .chat-progress:has-text('Checking the price…')");

    await answer(page, 1, { text: HOSTILE, provider: "claude", chart_data: { pair: "btcusd", timeframe: "1D", label: "BTC/USD" } });
    await page.waitForSelector(".chat-msg.md-theme-claude .chat-md");
    const md = page.locator(".chat-msg.md-theme-claude .chat-md");
    const text = await md.textContent();
    for (const piece of ["<script>", "javascript:", "onerror", "&lt;b&gt;"]) assert.ok(text.includes(piece), piece);
    assert.equal(await md.locator("script, img, iframe, a[href^='javascript'], [onerror]").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.textContent(".chat-msg.md-theme-claude .chat-msg-meta"), "Claude");
    await page.waitForSelector(".chat-chart .smart-chart");
    assert.deepEqual(browser.offsite, []);

    // The next message carries the turn before it.
    await ask(page, "And ETH?");
    const second = await pendingChat(page, 2);
    assert.deepEqual(second.history, [
      { role: "user", content: "What is BTC doing?" },
      { role: "assistant", content: HOSTILE },
    ]);
    assert.equal(second.confirm, undefined);
    await answer(page, 2, { text: "Buy 0.5 ETH at $3,000 on Kraken.\n\nShall I place it?", provider: "openai", reply_id: "r-2" });
    await page.waitForSelector(".chat-route-btn.yes");
    const last = page.locator(".chat-msg.md-theme-openai").last();
    assert.equal((await last.locator(".chat-md").textContent()).trim(), "Buy 0.5 ETH at $3,000 on Kraken.");
    await page.screenshot({ path: join(ARTEFACTS, "assistant-conversation.png") });
    // YES carries the id of the reply it confirms; CANCEL does not.
    await page.click(".chat-route-btn.yes");
    const yes = await pendingChat(page, 3);
    assert.equal(yes.message, "Yes, place the order.");
    assert.equal(yes.confirm, "r-2");
    assert.equal(await page.locator(".chat-route-btn").count(), 0);
    await answer(page, 3, { text: "Sell 1 ETH too? Shall I place it?", provider: "claude", reply_id: "r-3" });
    await page.click(".chat-route-btn.cancel");
    const cancel = await pendingChat(page, 4);
    assert.equal(cancel.message, "No — cancel, do not place the order.");
    assert.equal(cancel.confirm, undefined);
    await answer(page, 4, { text: "Placed. Shall I place it?", provider: "claude", reply_id: "r-4" });
    await page.waitForSelector(".chat-msg:has-text('Placed.') .chat-route-btn.yes");

    // Stored, and read back after a restart: the old proposal shows without
    // its question and without buttons, since its id died with the run.
    await page.reload();
    await page.waitForSelector(".chat-msg:has-text('Placed.')");
    assert.equal(await page.locator(".chat-msg-user").count(), 4);
    assert.equal(await page.locator(".chat-route-btn").count(), 0);
    assert.equal((await page.locator(".chat-msg").last().locator(".chat-md").textContent()).trim(), "Placed.");
    assert.equal(await page.evaluate(() => localStorage.getItem("zavro_chat_history").includes("r-4")), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("shows the core's cards under the reply, and YES under an arming question too", async () => {
    const page = await browser.page(withKeys);
    await page.waitForSelector(".chat-greeting");
    await ask(page, "Buy the dip and arm it");
    await pendingChat(page, 1);
    await answer(page, 1, {
      text: "Staged a dip buyer for you.\n\nShall I arm it?",
      provider: "claude",
      reply_id: "r-arm",
      actions: [
        { tool: "arm_rule", heading: "This will arm the rule:", rule_id: "rule_1",
          lines: ["\"Dip buyer\" (rule_1)", "Trigger: btcusd price below 50000", "Action: BUY 0.01 btcusd at market", "Venue: OKX", "One-shot: fires once, then stops"] },
        { tool: "place_order_sequence", heading: "This will place on OKX, one after another:",
          lines: ["1. BUY 0.001 btcusd, limit at 60000", "2. SELL 0.1 ETH-USD at market"] },
      ],
    });
    await page.waitForSelector(".chat-action");
    const msg = page.locator(".chat-msg.md-theme-claude").last();
    assert.equal((await msg.locator(".chat-md").textContent()).trim(), "Staged a dip buyer for you.");
    assert.deepEqual(await msg.locator(".chat-action-head").allTextContents(), [
      "This will arm the rule:",
      "This will place on OKX, one after another:",
    ]);
    assert.deepEqual(await msg.locator(".chat-action[data-tool='arm_rule'] li").allTextContents(), [
      "\"Dip buyer\" (rule_1)", "Trigger: btcusd price below 50000", "Action: BUY 0.01 btcusd at market", "Venue: OKX",
      "One-shot: fires once, then stops",
    ]);
    assert.deepEqual(await msg.locator(".chat-route-btn").allTextContents(), ["YES", "CANCEL"]);
    for (const [w, h] of [[1024, 640], [1280, 800]]) {
      await page.setViewportSize({ width: w, height: h });
      await msg.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(ARTEFACTS, `assistant-cards-${w}.png`), animations: "disabled" });
    }
    await page.click(".chat-route-btn.yes");
    const yes = await pendingChat(page, 2);
    assert.equal(yes.message, "Yes, place the order.");
    assert.equal(yes.confirm, "r-arm");
    // The cards stay with the reply they came with; the buttons go.
    assert.equal(await page.locator(".chat-route-btn").count(), 0);
    assert.equal(await msg.locator(".chat-action").count(), 2);
    // A reply of cards alone (the core's own question) offers YES as well.
    await answer(page, 2, {
      text: "Before anything is done, please check exactly what this will do below.\n\nShall I place it?",
      provider: "claude",
      reply_id: "r-card",
      actions: [{ tool: "cancel_order", heading: "This will cancel on OKX:", lines: ["order o-7 (ETH-USD)"] }],
    });
    await page.waitForSelector(".chat-action[data-tool='cancel_order']");
    await page.click(".chat-route-btn.yes");
    assert.equal((await pendingChat(page, 3)).confirm, "r-card");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("turns a refusal into an error with a retry that resends the same text and history", async () => {
    const page = await browser.page(withKeys);
    await ask(page, "First");
    await pendingChat(page, 1);
    await answer(page, 1, { text: "One.", provider: "claude" });
    await ask(page, "Second");
    const sent = await pendingChat(page, 2);
    await refuse(page, 2, "AI is paused. Resume to send messages.");
    await page.waitForSelector(".chat-msg-error");
    assert.equal(await page.textContent(".chat-msg-error .chat-md"), "AI is paused. Resume to send messages.");
    // A refusal is not a model that could not be reached.
    assert.doesNotMatch(await page.textContent(".chat-col"), /Couldn't reach the model/);
    await page.waitForSelector(".chat-retry-row.failed");
    await page.click("button[aria-label='Resend your last message']");
    const again = await pendingChat(page, 3);
    assert.equal(again.message, "Second");
    assert.deepEqual(again.history, sent.history);
    assert.equal(await page.locator(".chat-msg-error").count(), 0);
    assert.equal(await page.textContent(".chat-busy .chat-progress"), "Retrying…");
    await answer(page, 3, { text: "Two.", provider: "claude" });
    await page.waitForSelector(".chat-retry-row:not(.failed)");
    await page.close();
  });

  it("sets a reply's bullets and numbers inside its card, clear of the card's edge", async () => {
    const page = await browser.page(withKeys);
    await page.waitForSelector(".chat-greeting");
    await ask(page, "Summarise the market");
    await pendingChat(page, 1);
    const list = "- BTC holds above $60,000\n- ETH follows\n\n8. eight\n9. nine\n10. ten";
    await answer(page, 1, { text: `The picture:\n\n${list}`, provider: "claude" });
    await page.waitForSelector(".chat-msg.md-theme-claude .md-ol");
    const items = await page.$$eval(".chat-msg.md-theme-claude li", (lis) =>
      lis.map((li) => {
        const card = li.closest(".chat-msg").getBoundingClientRect();
        const list = li.parentElement;
        // The marker sits outside the item's box, in the list's own padding.
        const room = li.getBoundingClientRect().left - list.getBoundingClientRect().left;
        const marker = li.parentElement.tagName === "OL" ? `${list.start + [...list.children].indexOf(li)}. ` : "• ";
        const probe = document.createElement("span");
        probe.textContent = marker;
        probe.style.whiteSpace = "pre";
        li.append(probe);
        const needed = probe.getBoundingClientRect().width;
        probe.remove();
        return { text: li.textContent, room, needed, fromCard: li.getBoundingClientRect().left - card.left };
      }),
    );
    assert.equal(items.length, 5);
    for (const i of items) {
      assert.ok(i.room >= i.needed, `${i.text}: ${i.room}px of room for a ${i.needed}px marker`);
      assert.ok(i.fromCard - i.needed >= 12, `${i.text}: the marker starts ${i.fromCard - i.needed}px from the card's edge`);
    }
    await page.setViewportSize({ width: 1024, height: 640 });
    await page.screenshot({ path: join(ARTEFACTS, "assistant-lists-1024.png"), animations: "disabled" });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: join(ARTEFACTS, "assistant-lists-1280.png"), animations: "disabled" });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("sends the Smart Chart's rule request once the reply in flight is in, and opens no wizard while busy", async () => {
    const page = await browser.page({
      keys: { claude: true, coinbase_api_key: true, coinbase_private_key: true },
      settings: { onboarding_done: true, sfox_environment: "production" },
    });
    await page.waitForSelector(".market-overview .price-chip[data-venue='coinbase']");
    await ask(page, "Busy one");
    await pendingChat(page, 1);
    const count = await page.locator(".chat-msg").count();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("zavro-open-wizard", { detail: { type: "arb" } })));
    assert.equal(await page.locator(".chat-msg").count(), count);

    await page.click(".smart-chart-open");
    await page.waitForSelector(".smart-chart.expanded .smart-chart-body:not([data-candles='0'])");
    await page.click(".smart-chart .indicator-trigger");
    await page.locator(".smart-chart .indicator-item:has-text('SMA 20') input").check();
    await page.click(".venue-picker-backdrop");
    await page.click(".rule-prompt button:has-text('Create a Rule')");
    assert.equal(await page.evaluate(() => window.__fake.chats.length), 1);
    await answer(page, 1, { text: "Done.", provider: "claude" });
    const rule = await pendingChat(page, 2);
    assert.match(rule.message, /^Create a rule from the SMA 20 indicator I turned on on my BTC\/USD 1D Smart Chart\./);
    assert.deepEqual(rule.viewContext, { tab: "Smart Chart", pair: "btcusd" });
    assert.equal(rule.history.at(-1).content, "Done.");
    await page.close();
  });

  it("without a provider shows the chips only and sends the user to Settings", async () => {
    const page = await browser.page({ keys: {}, settings: { onboarding_done: true } });
    await page.waitForSelector(".chat-msg-welcome");
    assert.equal(await page.locator(".chat-greeting").count(), 0);
    assert.equal(await page.isDisabled(".chat-chip:has-text('Analysis')"), true);
    assert.equal(await page.locator(".chat-input").count(), 0);
    await page.click("button:has-text('Add an AI key in Settings to enable chat.')");
    await page.waitForSelector(".screen[data-screen='Settings']");
    // The Settings slot holds the depth picker, saved as analysis_depth.
    await page.click("[data-slot='analysis-depth'] [role='radio']:has-text('Low')");
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("fake.settings") ?? "{}").analysis_depth === "low");
    assert.equal(await page.getAttribute("[data-slot='analysis-depth'] [role='radio']:has-text('Low')", "aria-checked"), "true");
    await page.close();
  });

  it("drops a stored history that is not JSON or holds wrong-shaped entries, and keeps working", async () => {
    for (const raw of ["{not json", JSON.stringify([{ id: "x", role: "user" }, 7, null])]) {
      const page = await browser.page(withKeys);
      await page.evaluate((r) => localStorage.setItem("zavro_chat_history", r), raw);
      await page.reload();
      await page.waitForSelector(".chat-greeting");
      assert.equal(await page.locator(".chat-msg").count(), 1);
      await ask(page, "Hello");
      assert.equal((await pendingChat(page, 1)).message, "Hello");
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it("keeps the last 100 messages in local storage", async () => {
    const page = await browser.page(withKeys);
    const many = Array.from({ length: 100 }, (_, i) => ({ id: i + 10, role: i % 2 ? "assistant" : "user", text: `m${i}`, ts: i + 10 }));
    await page.evaluate((r) => localStorage.setItem("zavro_chat_history", r), JSON.stringify(many));
    await page.reload();
    await page.waitForSelector(".chat-msg:has-text('m99')");
    await ask(page, "the 101st");
    const sent = await pendingChat(page, 1);
    assert.equal(sent.history.length, 20);
    assert.equal(sent.history[19].content, "m99");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zavro_chat_history")));
    assert.equal(stored.length, 100);
    assert.equal(stored[0].text, "m1");
    assert.equal(stored[99].text, "the 101st");
    await page.close();
  });

  it("takes the rule editor's request as its own message, once per request, with the focus in the input", async () => {
    const page = await browser.page(withKeys);
    await page.waitForSelector(".chat-greeting");
    const seeded = ".chat-msg-assistant:has-text('Tell me what you want to build?')";
    for (const n of [1, 2]) {
      await page.click(".nav-item:has-text('Rules')");
      await page.click("button:has-text('Create New Rule')");
      await page.click(".rule-editor .oe-ask");
      await page.waitForSelector(".rule-editor", { state: "detached" });
      await page.waitForFunction((k) => [...document.querySelectorAll(".chat-msg-assistant")].filter((m) => m.textContent.includes("Tell me what you want to build?")).length === k, n);
    }
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("chat-input")), true);
    assert.equal(await page.locator(seeded).count(), 2);
    assert.equal(await page.evaluate(() => window.__fake.callsOf("chat").length), 0);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zavro_chat_history")));
    assert.deepEqual(
      stored.filter((m) => m.text === "Tell me what you want to build?").map((m) => m.role),
      ["assistant", "assistant"],
    );
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
