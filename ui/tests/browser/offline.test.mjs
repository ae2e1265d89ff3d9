// Offline: every service the screens ask answers with the core's transport
// failure. Each screen says in one sentence that the service can't be
// reached, keeps the core's words behind "Details", and claims nothing it
// does not know (no empty market list, no "no candle data").

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { fakeMarket } from "./fakeMarket.mjs";
import { ARTEFACTS, startBrowser } from "./harness.mjs";

const unresolved = (host) => `error sending request to https://${host}/v1: could not resolve host ${host} (Name or service not known)`;
const BUILD_VARIABLE = /\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b/;

// Runs in the page after the fake market: the services that are offline.
function offlineCore() {
  const fake = window.__fake;
  const o = fake.options.offline;
  if (!o) return;
  fake.handle("list_markets", () => {
    throw o.markets;
  });
  fake.handle("aggregated_ohlcv", () => {
    throw o.candles;
  });
  fake.handle("chat", () => Promise.reject(o.chat));
}

let browser;
before(async () => {
  browser = await startBrowser({ initScripts: [fakeMarket, offlineCore] });
});
after(async () => {
  await browser?.close();
});

const SIZES = [
  { width: 1024, height: 640 },
  { width: 1280, height: 800 },
];
const noQuote = {
  message: "No venue could quote this swap. …",
  failures: [
    { venue: "uniswap", venue_name: "Uniswap", error: unresolved("mainnet.base.org"), error_code: null },
    { venue: "aero", venue_name: "Aero", error: unresolved("mainnet.base.org"), error_code: null },
    { venue: "sushiswap", venue_name: "SushiSwap", error: unresolved("api.sushi.com"), error_code: null },
    {
      venue: "definitive",
      venue_name: "Definitive",
      error: "Definitive isn't set up in this build: it needs the application's Definitive API key (HELIX_DEFINITIVE_API_KEY).",
      error_code: "not_configured",
    },
  ],
};
const options = {
  keys: { claude: true },
  settings: { onboarding_done: true, exchanges_enabled: { okx: true } },
  wallet: { connected: true, quoteFails: noQuote },
  offline: { markets: unresolved("api.polymarket.us"), candles: unresolved("www.okx.com"), chat: unresolved("api.anthropic.com") },
};

// The shown text of an error group, its details closed, and what they hold.
async function group(locator) {
  await locator.locator(".error-group-sentence").waitFor();
  return {
    shown: await locator.innerText(),
    sentence: await locator.locator(".error-group-sentence").innerText(),
    details: await locator.locator(".error-group-details li").allTextContents(),
  };
}

async function shots(page, name, focus) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    if (focus) await focus.scrollIntoViewIfNeeded();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: join(ARTEFACTS, `offline-${name}-${size.width}x${size.height}.png`), animations: "disabled" });
  }
}

describe("offline", () => {
  it("Polymarket says it can't be reached and lists no markets it doesn't know of", async () => {
    const page = await browser.page(options);
    await page.click(".market-tab:has-text('Predictions')");
    await page.click(".predictions-bar .tf-btn:has-text('Polymarket US')");
    const g = await group(page.locator(".predictions .error-group"));
    assert.equal(g.sentence, "Polymarket US can't be reached right now.");
    assert.equal(g.shown, "Polymarket US can't be reached right now.\nDetails");
    assert.deepEqual(g.details, [`Polymarket US: ${unresolved("api.polymarket.us")}`]);
    assert.equal(await page.locator(".predictions-empty").count(), 0);
    assert.doesNotMatch(await page.locator(".predictions").innerText(), /No live|No markets match/);
    await shots(page, "polymarket");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("the chart says the venue can't be reached, not that the pair has no candles", async () => {
    const page = await browser.page(options);
    const g = await group(page.locator(".chart-failure").first());
    assert.match(g.sentence, /^[A-Z][\w ,.]* can't be reached right now\.$/);
    assert.ok(g.details.every((d) => d.endsWith(unresolved("www.okx.com"))));
    assert.doesNotMatch(await page.locator(".venue-chart").first().innerText(), /No candle data/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("a chart whose venues sent no book and no candles says, as the book does, that they can't be reached", async () => {
    const empty = { bids: [], asks: [] };
    const books = Object.fromEntries(["coinbase", "kraken", "okx", "binance", "bybit", "gemini", "bitstamp", "cryptocom", "hyperliquid"].map((v) => [v, empty]));
    const page = await browser.page({ ...options, offline: undefined, candles: 0, books });
    const book = page.locator(".cob-waiting").first();
    await page.waitForFunction(() => /can't be reached/.test(document.querySelector(".cob-waiting")?.textContent ?? ""), null, { timeout: 30_000 });
    const sentence = await book.innerText();
    assert.match(sentence, /^.+ can't be reached: no order book arrived in 15 seconds\. (It keeps|They keep) trying\.$/);
    await page.waitForFunction((s) => document.querySelector(".venue-chart .chart-note")?.textContent === s, sentence);
    assert.doesNotMatch(await page.locator(".venue-chart").first().innerText(), /No candle data/);
    await shots(page, "chart-no-book");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("the sidebar shows no green dot for a venue that can't be reached", async () => {
    const page = await browser.page({ ...options, offline: undefined, candles: 0 });
    const okx = '.conn-row:has(.conn-label:text-is("OKX"))';
    await page.waitForSelector(okx);
    // Before anything came the dot claims nothing.
    assert.notEqual(await page.getAttribute(okx, "data-feed"), "on");
    assert.equal(await page.locator(`${okx} .dot.on`).count(), 0);
    // No book within the feed's time-out: amber, with the book's sentence.
    await page.waitForSelector(`${okx}[data-feed="warn"]`, { timeout: 30_000 });
    assert.equal(
      await page.getAttribute(okx, "title"),
      "OKX can't be reached: no order book arrived in 15 seconds. It keeps trying. Click to focus.",
    );
    // The feed's own word that it is down names its reason.
    await page.evaluate(() => window.__fake.emit("market-ws-status", { platform: "okx", state: "disconnected", message: "connection refused" }));
    await page.waitForSelector(`${okx}[title="OKX can't be reached: connection refused It keeps trying. Click to focus."]`);
    assert.equal(await page.locator(".conn-row[data-feed] .dot.on").count(), 0, "no venue row is green");
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.locator(".sidebar").screenshot({ path: join(ARTEFACTS, `offline-sidebar-${size.width}x${size.height}.png`), animations: "disabled" });
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("the swap dialog says in one sentence that the venues can't be reached, with no build variable", async () => {
    const page = await browser.page(options);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("zavro-open-swap", { detail: { base: "ETH", side: "buy" } })));
    const d = page.getByRole("dialog", { name: "Swap" });
    await d.waitFor();
    await d.getByLabel("Amount to pay").fill("100");
    const g = await group(d.locator(".modal-error.error-group"));
    assert.equal(g.sentence, "No venue could quote this swap: Uniswap, Aero and SushiSwap can't be reached right now.");
    assert.equal(g.shown, `${g.sentence}\nDetails`);
    assert.deepEqual(g.details, [
      `Uniswap: ${unresolved("mainnet.base.org")}`,
      `Aero: ${unresolved("mainnet.base.org")}`,
      `SushiSwap: ${unresolved("api.sushi.com")}`,
      "Definitive: Definitive isn't set up in this build.",
    ]);
    assert.doesNotMatch(await d.innerText(), BUILD_VARIABLE);
    await d.locator(".error-group-more summary").click();
    assert.doesNotMatch(await d.innerText(), BUILD_VARIABLE);
    await shots(page, "swap", d.locator(".modal-error.error-group"));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("the chat says once that the model couldn't be reached, the resolver's words behind Details", async () => {
    const page = await browser.page(options);
    await page.fill(".chat-input", "What is BTC doing?");
    await page.press(".chat-input", "Enter");
    const card = page.locator(".chat-msg-error");
    await card.waitFor();
    assert.match(await card.innerText(), /^Couldn't reach the model\.\n+Details$/);
    assert.equal(await card.locator(".error-detail .mono").textContent(), unresolved("api.anthropic.com"));
    const column = await page.locator(".chat-col").innerText();
    assert.equal(column.split("Couldn't reach the model.").length - 1, 1);
    assert.doesNotMatch(column, /could not resolve/);
    await page.waitForSelector(".chat-retry-row.failed button[aria-label='Resend your last message']");
    await shots(page, "chat");
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
