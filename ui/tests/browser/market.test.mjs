// The Chat & Trade market pane in a real browser against the fake core.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { fakeMarket } from "./fakeMarket.mjs";
import { ARTEFACTS, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser({ initScripts: [fakeMarket] });
});
after(async () => {
  await browser?.close();
});

const keys = {
  coinbase_api_key: true,
  coinbase_private_key: true,
  kraken_api_key: true,
  kraken_private_key: true,
  kalshi_api_key_id: true,
  kalshi_private_key_pem: true,
};
// Coinbase and Kraken trade with keys; OKX is on public data.
const crossedBooks = {
  coinbase: { bids: [{ price: 63990, quantity: 1 }], asks: [{ price: 64000, quantity: 1 }, { price: 64010, quantity: 2 }] },
  kraken: { bids: [{ price: 64020, quantity: 1.5 }, { price: 64005, quantity: 5 }], asks: [{ price: 64030, quantity: 1 }] },
  okx: { bids: [{ price: 63980, quantity: 3 }], asks: [{ price: 64040, quantity: 2 }] },
};
const setup = (extra = {}) => ({
  keys,
  books: crossedBooks,
  settings: { onboarding_done: true, exchanges_enabled: { okx: true }, dry_run: false, max_order_usd: 0, ...extra },
});
const symbols = { coinbase: "BTC-USD", kraken: "XBTUSD", okx: "BTC-USDT" };
const shot = (page, name) => page.screenshot({ path: join(ARTEFACTS, `${name}.png`), animations: "disabled" });
const calls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd);

async function pushMarket(page, books, tickers) {
  await page.evaluate(
    ({ books, tickers, symbols }) => {
      for (const [platform, payload] of Object.entries(tickers))
        window.__fake.emit("market-ws-message", { platform, channel: "ticker", pair: symbols[platform], payload });
      for (const [platform, payload] of Object.entries(books))
        window.__fake.emit("market-ws-message", { platform, channel: "orderbook", pair: symbols[platform], payload });
    },
    { books, tickers, symbols },
  );
}

async function marketPage(extra) {
  const page = await browser.page(setup(extra));
  await page.waitForSelector(".market-overview .price-chip[data-venue='coinbase']");
  await pushMarket(page, crossedBooks, {
    coinbase: { bid: 63990, ask: 64000, last: 63995.5 },
    kraken: { bid: 64020, ask: 64030, last: 64025 },
  });
  await page.waitForSelector(".cob-row");
  return page;
}

describe("the Spot tab", () => {
  it("says which venues can't be reached once their feed has had its time", async () => {
    const page = await marketPage();
    assert.equal(await page.locator(".price-wait").count(), 0);
    // The feed's own connect time-out is 15 s; the page says so once after it.
    await page.waitForSelector(".price-wait", { timeout: 25_000 });
    assert.equal(await page.textContent(".price-wait"), "OKX and Kalshi Perps can't be reached: no price arrived in 15 seconds. They keep trying.");
    await pushMarket(page, {}, { okx: { bid: 63980, ask: 64040, last: 64000 } });
    await page.waitForSelector('.price-wait:has-text("It keeps trying")');
    assert.equal(await page.textContent(".price-wait"), "Kalshi Perps can't be reached: no price arrived in 15 seconds. It keeps trying.");
    await page.close();
  });

  it("shows the venues' prices, the consolidated and per-venue books and the crossed-spread walk", async () => {
    const page = await marketPage();
    const subs = await calls(page, "ws_subscribe");
    assert.deepEqual(subs.map((a) => [a.platform, a.pairs[0]]).sort(), [["coinbase", "BTC-USD"], ["kraken", "XBTUSD"], ["okx", "BTC-USDT"]]);
    // Low to high, the venue without a ticker last.
    assert.deepEqual(await page.locator(".price-chips .price-chip[data-venue]").evaluateAll((els) => els.map((e) => [e.dataset.venue, e.textContent])), [
      ["coinbase", "$63,995.50"], ["kraken", "$64,025.00"], ["okx", "—"], ["kalshi_perps", "—"],
    ]);
    assert.equal(await page.getAttribute(".price-chip[data-venue='kalshi_perps']", "title"), "Kalshi Perps");
    assert.equal(await page.getAttribute(".price-chip[data-venue='okx']", "title"), "OKX is on public data. Add an API key in Settings to trade.");
    assert.equal(await page.textContent(".cob-venues"), "3 venues");
    assert.equal(await page.locator(".cob-row.ask").count(), 4);
    assert.equal(await page.locator(".cob-row.bid").count(), 4);
    const okxAsk = page.locator(".cob-row.ask[data-venue='okx']");
    assert.equal(await okxAsk.getAttribute("title"), "OKX is on public data. Add an API key in Settings to trade.");
    assert.match(await okxAsk.getAttribute("class"), /locked/);
    await okxAsk.click();
    assert.equal(await page.locator("[aria-label='Order entry']").count(), 0);
    const spread = page.locator(".cob-spread-crossed");
    assert.equal(await spread.getAttribute("title"), "Crossed market — click to see the venues and how to trade it");
    await page.locator(".price-chip-sort").click();
    assert.equal(await page.evaluate(() => localStorage.getItem("zavro.priceChipSort")), "desc");
    assert.deepEqual(await page.locator(".price-chips .price-chip[data-venue]").evaluateAll((els) => els.map((e) => e.dataset.venue)), ["kraken", "coinbase", "okx", "kalshi_perps"]);
    await page.locator(".cob-expand").click();
    await page.waitForSelector(".orderbook-card");
    assert.deepEqual(await page.locator(".orderbook-card").evaluateAll((els) => els.map((e) => e.dataset.venue)), ["coinbase", "kraken", "okx"]);
    assert.equal(await page.textContent(".orderbook-card[data-venue='okx'] .ob-locked-hint"), "OKX is on public data. Add an API key in Settings to trade.");
    await shot(page, "market-spot");

    await spread.click();
    const panel = page.locator(".crossed-panel");
    await panel.waitFor();
    assert.equal(await panel.locator("h2").textContent(), "Crossed spread · BTC");
    const best = panel.locator(".xs-opp.best");
    assert.match(await best.locator(".xs-route").textContent(), /Coinbase → .*Kraken\+\$25\.00/);
    assert.match(await best.locator(".xs-leg").first().textContent(), /1 · Buy on Coinbase 1\.5 BTC up to 64010\.00/);
    assert.equal(await panel.locator(".xs-opp").count(), 1);
    await shot(page, "crossed-spread");
    await page.keyboard.press("Escape");
    assert.equal(await panel.count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("draws the depth of every venue with the crossed band", async () => {
    const page = await marketPage();
    await page.click(".market-chart-controls button:has-text('Market Depth')");
    await page.waitForSelector(".depth-host[data-venues='coinbase,kraken,okx'] .depth-svg");
    assert.equal(await page.textContent(".depth-arb"), "ARB +0.03%");
    const polled = await calls(page, "get_orderbook");
    assert.deepEqual(polled.map((a) => [a.platform, a.pair]).sort(), [["coinbase", "BTC-USD"], ["kraken", "XBTUSD"], ["okx", "BTC-USDT"]]);
    const box = await page.locator(".depth-svg").boundingBox();
    await page.mouse.move(box.x + box.width * 0.45, box.y + box.height / 2);
    assert.match(await page.textContent(".depth-readout"), /^ARB \+0\.03% · buy Coinbase \/ sell Kraken\$/);
    await shot(page, "market-depth");
    await page.close();
  });
});

describe("the Perps tab", () => {
  it("takes only the venues with a perpetual and shows their funding", async () => {
    const page = await marketPage();
    await page.evaluate(() => localStorage.setItem("zavro.showVenueBooks", "1"));
    await page.click(".market-tab:has-text('Perps')");
    await page.waitForSelector(".orderbook-card .orderbook-card-funding");
    assert.deepEqual(await page.locator(".price-chips .price-chip[data-venue]").evaluateAll((els) => els.map((e) => e.dataset.venue)), ["okx", "kalshi_perps"]);
    assert.deepEqual((await calls(page, "aggregated_funding_rates"))[0], { pairs: { okx: "BTC-USDT-SWAP", kalshi_perps: "BTC-PERP" } });
    await page.waitForSelector(".orderbook-card-funding-next");
    assert.equal(await page.textContent(".orderbook-card[data-venue='okx'] .orderbook-card-funding"), "-0.0100% in 1h 30m");
    assert.match(await page.getAttribute(".orderbook-card[data-venue='okx'] .orderbook-card-funding-rate", "class"), /red/);
    await shot(page, "market-perps");
    await page.close();
  });

  it("says so when no shown venue lists perpetuals", async () => {
    const page = await browser.page({ keys: { coinbase_api_key: true, coinbase_private_key: true }, settings: { onboarding_done: true } });
    await page.click(".market-tab:has-text('Perps')");
    assert.equal(
      await page.textContent(".market-empty"),
      "None of the enabled exchanges support perpetual swaps for this pair yet. Perps are available on OKX, Crypto.com, Hyperliquid and Kalshi Perps.",
    );
    assert.equal(await page.locator(".market-price-row .pair-dropdown").count(), 1);
    assert.equal(await page.textContent(".open-orders .section-label"), "Open Orders");
    await page.close();
  });
});

describe("the candle chart", () => {
  it("pages older history in for all venues when scrolled to its left edge, with indicators on", async () => {
    const page = await marketPage();
    await page.waitForSelector(".venue-chart[data-series='coinbase,kraken,okx']");
    const latest = await calls(page, "aggregated_ohlcv");
    assert.deepEqual(latest[0], { pairs: symbols, timeframe: "1D" });
    await page.click(".indicator-trigger:has-text('Indicators')");
    await page.locator(".indicator-item:has-text('SMA 20') input").check();
    await page.locator(".indicator-item:has-text('RSI (14)') input").check();
    await page.mouse.click(5, 5);
    assert.equal(await page.textContent(".market-chart .indicator-legend"), " SMA 20 RSI (14)");
    // The RSI pane adds its 130 px below the price; MACD adds 130 more.
    await page.waitForSelector(".venue-chart-body[data-height='430']");
    assert.ok((await page.locator(".venue-chart-body").boundingBox()).height >= 430);
    await page.click(".indicator-trigger:has-text('Indicators')");
    await page.waitForSelector(".indicator-list");
    await page.locator(".indicator-item:has-text('MACD') input").check();
    await page.waitForSelector(".venue-chart-body[data-height='560']");
    assert.ok((await page.locator(".venue-chart-body").boundingBox()).height >= 560);
    await page.locator(".indicator-item:has-text('MACD') input").uncheck();
    await page.waitForSelector(".venue-chart-body[data-height='430']");
    await page.mouse.click(5, 5);
    // Drag the time axis to the right until the first bars come into view.
    const box = await page.locator(".venue-chart-body").boundingBox();
    for (let i = 0; i < 6 && (await calls(page, "aggregated_ohlcv_before")).length === 0; i++) {
      await page.mouse.move(box.x + 40, box.y + box.height / 3);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width - 40, box.y + box.height / 3, { steps: 8 });
      await page.mouse.up();
    }
    await page.waitForFunction(() => window.__fake.callsOf("aggregated_ohlcv_before").length > 0);
    const [first] = await calls(page, "aggregated_ohlcv_before");
    assert.deepEqual(first.pairs, symbols);
    assert.equal(first.timeframe, "1D");
    // Each venue pages back from the oldest row it was given.
    const given = await page.evaluate((pairs) => window.__HELIX__.invoke("aggregated_ohlcv", { pairs, timeframe: "1D" }), symbols);
    const oldest = Object.fromEntries(Object.entries(given).map(([venue, rows]) => [venue, rows[0][0]]));
    assert.deepEqual(Object.keys(oldest).sort(), ["coinbase", "kraken", "okx"]);
    assert.deepEqual(first.before, oldest);
    await shot(page, "market-candles");
    await page.close();
  });
});

describe("the Smart Chart", () => {
  it("saves a drawn trend line and shows it again after a restart", async () => {
    const page = await marketPage();
    await page.click(".smart-chart-open");
    await page.waitForSelector(".smart-chart.expanded .smart-chart-body:not([data-candles='0'])");
    assert.equal((await page.textContent(".market-tab.active")).trim(), "Smart Chart");
    assert.equal(await page.locator(".market-tab.active .inline-icon svg").count(), 1);
    await page.click(".draw-tool[data-tool='trend']");
    const box = await page.locator(".smart-chart-body").boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.6);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.35, { steps: 6 });
    await page.mouse.up();
    await page.waitForFunction(() => window.__fake.callsOf("save_drawings").length > 0);
    const [saved] = await calls(page, "save_drawings");
    assert.equal(saved.pair, "btcusd");
    assert.equal(saved.drawings.length, 1);
    const d = saved.drawings[0];
    assert.equal(d.type, "trend");
    assert.match(d.id, /^d\d+_\d+$/);
    assert.ok(d.b.time > d.a.time && d.b.price > d.a.price, JSON.stringify(d));
    assert.match(await page.textContent(".rule-prompt"), /^Turn Trendline ≈ \$[\d,]+ into a rule\?/);
    await shot(page, "smart-chart-trend");

    await page.reload();
    await page.waitForSelector(".app[data-ready]");
    await page.click(".smart-chart-open");
    await page.waitForFunction(() =>
      (window.__fake.snapshots ?? []).some((s) => s.drawings.length === 1 && s.drawings[0].kind === "trendline"),
    );
    const snap = await page.evaluate(() => window.__fake.snapshots.find((s) => s.drawings.length === 1));
    assert.equal(snap.drawings[0].id, d.id);
    assert.equal(snap.label, "BTC/USD");
    await shot(page, "smart-chart-reloaded");
    await page.close();
  });
});

describe("the order ticket", () => {
  it("places a limit order from a book row and a market order from a price chip", async () => {
    const page = await marketPage();
    await page.locator(".cob-row.ask[data-venue='coinbase']").first().click();
    const ticket = page.locator("[aria-label='Order entry']");
    await ticket.waitFor();
    assert.match(await ticket.locator(".ticket-head").textContent(), /^BUYBTC\/USD/);
    assert.equal(await ticket.locator("input[name='limit-price']").inputValue(), "64010");
    assert.equal(await ticket.locator("input[name='quantity']").inputValue(), "2");
    await ticket.locator("input[name='quantity']").fill("0.5");
    assert.equal(await ticket.locator(".ticket-estimate").textContent(), "≈ $32,005.00");
    await ticket.locator("button:has-text('Review order')").click();
    assert.equal(await ticket.locator(".ticket-mode").textContent(), "LIVE — a real order will be sent to .");
    await shot(page, "ticket-confirm");
    await ticket.locator("button:has-text('Confirm & send buy')").click();
    await ticket.locator(".ticket-result").waitFor();
    assert.deepEqual((await calls(page, "place_manual_order"))[0], {
      platform: "coinbase",
      params: { side: "buy", currency_pair: "BTC-USD", quantity: 0.5, order_type: "limit", price: 64010 },
      refPrice: 64010,
    });
    await page.waitForSelector(".app[data-activity-count='1']");
    await ticket.locator("button:has-text('Done')").click();

    await page.locator(".price-chip[data-venue='kraken']").click();
    await ticket.waitFor();
    // Typed texts the one reader refuses are said under their field.
    for (const [typed, sentence] of [
      ["1e3", "“1e3” is not an amount: type digits, with a point for decimals (like 1.5)."],
      ["-1", "“-1” is not an amount: type digits, with a point for decimals (like 1.5)."],
      ["0x10", "“0x10” is not an amount: type digits, with a point for decimals (like 1.5)."],
    ]) {
      await ticket.locator("input[name='quantity']").fill(typed);
      assert.equal(await ticket.locator(".ticket-field-error").textContent(), sentence);
      assert.ok(await ticket.locator("button:has-text('Review order')").isDisabled());
    }
    await ticket.locator("input[name='limit-price']").fill("1,5");
    assert.deepEqual(await ticket.locator(".ticket-field-error").allTextContents(), [
      "“1,5” is not a price: type digits, with a point for decimals (like 2500.5).",
      "“0x10” is not an amount: type digits, with a point for decimals (like 1.5).",
    ]);
    for (const size of [{ width: 1024, height: 640 }, { width: 1280, height: 800 }]) {
      await page.setViewportSize(size);
      await shot(page, `ticket-refused-${size.width}x${size.height}`);
    }
    await ticket.locator("input[name='quantity']").fill("");
    await ticket.locator("input[name='limit-price']").fill("64030");
    // Limit to Market moves nothing under the pointer.
    const before = await ticket.locator("input[name='quantity']").boundingBox();
    await ticket.locator("button:has-text('Market')").click();
    assert.deepEqual(await ticket.locator("input[name='quantity']").boundingBox(), before);
    await ticket.locator("input[name='quantity']").fill("640.3");
    assert.equal(await ticket.locator(".ticket-estimate").textContent(), "≈ 0.010000 BTC · valued at top of book");
    await ticket.locator("button:has-text('Review order')").click();
    // The review shows the quantity that is sent, every digit of it.
    const rows = await ticket.locator(".ticket-rows").evaluate((dl) => [...dl.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));
    assert.deepEqual(Object.fromEntries(rows).Quantity, "0.01 BTC");
    for (const size of [{ width: 1024, height: 640 }, { width: 1280, height: 800 }]) {
      await page.setViewportSize(size);
      await shot(page, `ticket-confirm-market-${size.width}x${size.height}`);
    }
    await ticket.locator("button:has-text('Confirm & send buy')").click();
    await ticket.locator(".ticket-result").waitFor();
    assert.deepEqual((await calls(page, "place_manual_order"))[1], {
      platform: "kraken",
      params: { side: "buy", currency_pair: "XBTUSD", quantity: 0.01, order_type: "market" },
      refPrice: 64030,
    });
    await page.waitForSelector(".app[data-activity-count='2']");
    await shot(page, "ticket-done");
    await ticket.locator("button:has-text('Done')").click();
    await page.click(".open-orders button:has-text('Refresh')");
    await page.waitForSelector(".open-orders .data-table tbody tr:nth-child(2)");
    assert.deepEqual(await page.locator(".open-orders tbody tr td:first-child").allTextContents(), ["Coinbase", "Kraken"]);
    await page.close();
  });

  it("stops at the maximum order size and simulates while Dry Run is on", async () => {
    const page = await marketPage({ dry_run: true, max_order_usd: 500 });
    await page.locator(".cob-row.bid[data-venue='kraken']").first().click();
    const ticket = page.locator("[aria-label='Order entry']");
    await ticket.locator("input[name='quantity']").fill("0.01");
    assert.equal(
      await ticket.locator(".screen-error").textContent(),
      "$640.20 exceeds your Max order size of $500.00 (Settings → Safety Controls).",
    );
    assert.equal(await ticket.locator("button:has-text('Review order')").isDisabled(), true);
    await ticket.locator("input[name='quantity']").fill("0.005");
    await ticket.locator("button:has-text('Review order')").click();
    await ticket.locator("button:has-text('Confirm (simulate)')").click();
    assert.equal(await ticket.locator(".ticket-result").textContent(), "✓ Simulated sell (Dry Run — no real order placed).Done");
    await page.close();
  });
});

describe("the Predictions tab", () => {
  it("lists markets, opens one and buys one YES contract", async () => {
    const page = await marketPage();
    await page.click(".market-tab:has-text('Predictions')");
    await page.waitForSelector(".prediction-row");
    assert.deepEqual((await calls(page, "list_markets"))[0], { platform: "kalshi", filter: { status: "open", limit: 100 } });
    assert.deepEqual(await page.locator(".prediction-row .prediction-vol").allTextContents(), ["vol 125,000 · 1d", "vol 54,000 · 5h"]);
    await page.click(".predictions-categories button:has-text('NBA Games')");
    await page.waitForFunction(() => window.__fake.callsOf("list_markets").length >= 2);
    assert.deepEqual((await calls(page, "list_markets")).at(-1).filter, { status: "open", limit: 100, series_ticker: "KXNBAGAME" });
    await page.click(".prediction-row:has-text('Lakers vs Celtics')");
    assert.equal(await page.textContent(".prediction-detail h3"), "Lakers vs Celtics");
    await page.click(".prediction-buy.yes");
    assert.equal(await page.textContent(".prediction-pending"), "Place order: Buy 1 YES at 42¢?CancelConfirm Order");
    await page.click(".prediction-pending button:has-text('Confirm Order')");
    await page.waitForSelector(".prediction-result");
    assert.deepEqual((await calls(page, "place_order"))[0], {
      platform: "kalshi",
      params: { side: "buy_yes", currency_pair: "KXNBAGAME-25DEC17-LALBOS", quantity: 1, order_type: "limit", price: 0.42 },
    });
    assert.equal(await page.textContent(".prediction-result"), "✓ Order placed. ID: kx-ord-7");
    await page.click(".contract-analysis button:has-text('Analyze')");
    await page.waitForSelector(".analysis-result");
    assert.match(await page.textContent(".analysis-figures"), /Kalshi implied 42\.0%Model consensus 45\.0%Edge \+3\.0 pts/);
    await page.waitForSelector(".app[data-activity-count='1']");
    await shot(page, "predictions");
    assert.equal(await page.getAttribute(".chat-col", "data-view-context"), JSON.stringify({ tab: "Chat", marketTab: "predictions", category: "__nbagame", market: "Lakers vs Celtics" }));
    await page.close();
  });
});
