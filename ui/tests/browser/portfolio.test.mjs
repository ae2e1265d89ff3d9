// The Portfolios tab and the Portfolio Manager in a real browser against the
// fake core: the exchange cards, the sub-tabs, the template editor's 100 %
// rule, and an exchange run followed from the review to its report.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { fakePortfolio } from "./fakePortfolio.mjs";
import { ARTEFACTS, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser({ initScripts: [fakePortfolio] });
});
after(async () => {
  await browser?.close();
});

const keys = {
  coinbase_api_key: true,
  coinbase_private_key: true,
  kraken_api_key: true,
  kraken_private_key: true,
};
const template = { id: "tpl_1", name: "Core 60/40", assets: [{ symbol: "BTC", target_weight: 60, asset_type: "crypto" }, { symbol: "ETH", target_weight: 40, asset_type: "crypto" }] };
const plans = [
  {
    platform: "coinbase",
    portfolio_value_usd: 43000,
    rows: [
      { symbol: "BTC", current_weight: 69.8, current_usd: 30000, target_weight: 60, drift: 9.8, unlisted: false },
      { symbol: "ETH", current_weight: 27.9, current_usd: 12000, target_weight: 40, drift: -12.1, unlisted: false },
      { symbol: "USD", current_weight: 2.3, current_usd: 1000, target_weight: 0, drift: 2.3, unlisted: true },
      { symbol: "DOGE", current_weight: 0, current_usd: 0.5, target_weight: 0, drift: 0, unlisted: true },
    ],
    orders: [
      { action: "SELL", symbol: "BTC", asset_type: "crypto", qty: 0.07, price: 60000, notional_usd: 4200, est_fee_usd: 4.2, drift_before: 9.8, drift_after: 0 },
      { action: "BUY", symbol: "ETH", asset_type: "crypto", qty: 1.733333, price: 3000, notional_usd: 5200, est_fee_usd: 5.2, drift_before: -12.1, drift_after: 0 },
    ],
    skipped: [{ action: "BUY", symbol: "SOL", notional_usd: 3.5, reason: "below the minimum order" }],
    has_unlisted: true,
    est_total_fees_usd: 9.4,
  },
  { platform: "kraken", portfolio_value_usd: 0, rows: [], orders: [], skipped: [], est_total_fees_usd: 0, error: "Kraken: EAPI:Invalid nonce" },
];
const base = { keys, templates: [template], plans, settings: { onboarding_done: true, dry_run: false } };
const shot = (page, name) => page.screenshot({ path: join(ARTEFACTS, `${name}.png`), animations: "disabled" });
// The same view also in the smallest window the app supports, then back.
async function shotSmall(page, name) {
  const size = page.viewportSize();
  await page.setViewportSize({ width: 1024, height: 640 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.screenshot({ path: join(ARTEFACTS, `${name}-1024x640.png`), animations: "disabled" });
  await page.setViewportSize(size);
}
const text = (page, sel) => page.locator(sel).innerText();
const calls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd);

async function portfolios(options) {
  const page = await browser.page(options);
  await page.click('.nav-item:has-text("Portfolios")');
  await page.waitForSelector('.screen[data-screen="Portfolios"]');
  return page;
}

describe("Portfolios screen", () => {
  it("values each exchange at its own spot prices", async () => {
    const page = await portfolios(base);
    await page.waitForSelector('.exchange-portfolio-card[data-venue="kraken"] .portfolio-item[data-currency="XXBT"]');
    assert.equal(await text(page, ".screen-sub"), "One card per enabled exchange (2 of 2 connected).");
    assert.equal(await text(page, ".portfolio-tabs .pm-mode-btn.active"), "Exchanges (2)");
    const kraken = page.locator('.exchange-portfolio-card[data-venue="kraken"]');
    assert.equal(await kraken.locator(".donut-total").innerText(), "$31k");
    assert.equal(await kraken.locator(".portfolio-total-value").innerText(), "$31,000");
    assert.deepEqual(await kraken.locator(".portfolio-item").allInnerTexts(), ["XXBT\n96.8%\n$30,000", "USD\n3.2%\n$1,000"].map((s) => s.replace(/\n/g, "\n")));
    assert.equal(await kraken.locator(".portfolio-cash").innerText(), "Available Cash\n$1,000 USD\n3.2% of portfolio");
    await shot(page, "portfolios-exchanges");

    // BUY on the ETH row opens the ticket for "ethusd" at the row's price.
    const coinbase = page.locator('.exchange-portfolio-card[data-venue="coinbase"]');
    await coinbase.locator('.portfolio-item[data-currency="ETH"]').click();
    assert.equal(await coinbase.locator(".portfolio-trade-pair").innerText(), "ETH/USD");
    await coinbase.locator(".portfolio-buy").click();
    await page.waitForSelector(".modal-card");
    assert.match(await page.locator(".modal-card").innerText(), /ETH/);
    await page.keyboard.press("Escape");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("opens a card's order ticket over the whole window, its buttons in view, at both sizes", async () => {
    const page = await portfolios(base);
    for (const size of [{ width: 1024, height: 640 }, { width: 1280, height: 800 }]) {
      await page.setViewportSize(size);
      const coinbase = page.locator('.exchange-portfolio-card[data-venue="coinbase"]');
      await coinbase.locator('.portfolio-item[data-currency="ETH"]').click();
      await coinbase.locator(".portfolio-buy").click();
      await page.waitForSelector(".order-ticket");
      // The backdrop covers the window, not the card, and the ticket is not
      // a box of its own inside the card.
      const backdrop = await page.locator(".modal-backdrop").boundingBox();
      assert.deepEqual(backdrop, { x: 0, y: 0, width: size.width, height: size.height });
      assert.equal(await page.locator(".exchange-portfolio-card .order-ticket").count(), 0);
      const ticket = await page.locator(".order-ticket").boundingBox();
      assert.ok(ticket.height > 300, `ticket ${ticket.height}px tall`);
      for (const name of ["Cancel", "Review order"]) {
        const b = await page.locator(`.order-ticket button:has-text("${name}")`).boundingBox();
        assert.ok(b && b.y >= 0 && b.y + b.height <= size.height && b.x + b.width <= size.width, `${name} in view at ${size.width}x${size.height}`);
      }
      await shot(page, `portfolio-card-ticket-${size.width}x${size.height}`);
      await page.keyboard.press("Escape");
      await page.waitForSelector(".order-ticket", { state: "detached" });
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("remembers the sub-tab, reads a stored stray value as Exchanges, and hints when all are off", async () => {
    const page = await portfolios({ ...base, settings: { ...base.settings, exchanges_enabled: { coinbase: false, kraken: false } } });
    assert.equal(await text(page, ".portfolio-empty p"), "All connected exchanges are switched off. Switch one on in Settings → Exchanges.");
    assert.ok(await page.isVisible('button:has-text("Go to Settings → Exchanges")'));
    await page.click('.portfolio-tabs .pm-mode-btn:has-text("Wallet")');
    assert.equal(await page.evaluate(() => localStorage.getItem("zavro.portfolioTab")), "wallet");
    assert.equal(await text(page, ".screen-sub"), "The assets in your connected Web3 wallet.");
    assert.ok(await page.isDisabled(".pm-open-btn"));
    // A greyed button says why.
    assert.equal(await page.getAttribute(".pm-open-btn", "title"), "Connect a wallet first: it is offered on this tab under DEX Trading.");
    await page.evaluate(() => localStorage.setItem("zavro.portfolioTab", "other"));
    await page.reload();
    await page.waitForSelector(".app[data-ready]");
    await page.click('.nav-item:has-text("Portfolios")');
    assert.equal(await text(page, ".portfolio-tabs .pm-mode-btn.active"), "Exchanges (2)");
    await page.close();
  });
});

describe("Wallet tab", () => {
  it("shows each funded chain with its Swap buttons", async () => {
    const usdc = "0x" + "c1".padStart(40, "0");
    const weth = "0x" + "c3".padStart(40, "0");
    const walletPortfolio = [
      {
        chain_id: 8453,
        chain: "Base",
        total_usd: 1500,
        holdings: [
          { symbol: "ETH", token: "WETH", amount: 0.25, price_usd: 3000, value_usd: 750 },
          { symbol: "USDC", token: "USDC", amount: 750, price_usd: 1, value_usd: 750 },
          { symbol: "DUST", token: "DUST", amount: 3, price_usd: 0.001, value_usd: 0.003 },
          { symbol: "MEME", token: "MEME", amount: 123456, price_usd: null, value_usd: 0 },
        ],
        error: null,
      },
      { chain_id: 137, chain: "Polygon", total_usd: 0, holdings: [], error: "rpc timeout" },
      { chain_id: 1, chain: "Ethereum", total_usd: 0, holdings: [], error: null },
    ];
    const page = await portfolios({ ...base, walletPortfolio, wallet: { connected: true, chains: [1, 137, 8453] } });
    await page.click('.portfolio-tabs .pm-mode-btn:has-text("Wallet")');
    await page.waitForSelector('.exchange-portfolio-card[data-chain="8453"] .portfolio-item');
    // Polygon is unread: not $0, left out of a total that says it is partial.
    assert.equal(await text(page, ".screen-sub"), "Your wallet 0x1111…1111 · $1,500 across 2 networks (partial: Polygon can't be read)");
    // An unread network is said once above the cards, its text behind the sentence.
    assert.equal(await page.locator(".exchange-portfolio-card[data-chain]").count(), 1);
    assert.equal(await text(page, ".error-group-sentence"), "Polygon can't be read right now.");
    assert.equal(await page.locator(".error-group-details li").textContent(), "Polygon: rpc timeout");
    const base8453 = page.locator('.exchange-portfolio-card[data-chain="8453"]');
    assert.deepEqual(await base8453.locator(".portfolio-item-sym").allInnerTexts(), ["ETH WETH", "USDC", "MEME"]);
    assert.equal(await base8453.locator(".portfolio-item >> nth=2").locator(".portfolio-item-pct").innerText(), "—");
    assert.equal(await base8453.locator(".portfolio-item >> nth=2").locator(".portfolio-item-value").innerText(), "123,456 (no price)");
    assert.equal(await base8453.locator(".portfolio-swap-btn >> nth=2").getAttribute("title"), "MEME isn't in this network's swap list");
    assert.ok(await base8453.locator(".portfolio-swap-btn >> nth=2").isDisabled());
    await shot(page, "portfolios-wallet-chains");
    await base8453.locator(".portfolio-swap-btn >> nth=1").click();
    await page.waitForSelector('[data-slot="swap-dialog"]', { state: "attached" });
    assert.equal(await page.getAttribute('[data-slot="swap-dialog"]', "data-key"), `open-8453-${usdc}--`);
    // A fresh start (the Wallet tab is remembered) for the other holding.
    await page.reload();
    await page.waitForSelector(".app[data-ready]");
    await page.click('.nav-item:has-text("Portfolios")');
    await page.waitForSelector('.exchange-portfolio-card[data-chain="8453"] .portfolio-item');
    await base8453.locator(".portfolio-swap-btn >> nth=0").click();
    await page.waitForSelector(`[data-slot="swap-dialog"][data-key="open-8453-${weth}-${usdc}-"]`, { state: "attached" });
    await page.close();
  });

  it("says once which networks can't be read, with the details behind it", async () => {
    const walletPortfolio = [
      { chain_id: 1, chain: "Ethereum", total_usd: 0, holdings: [], error: "error sending request: could not resolve host eth.example" },
      { chain_id: 8453, chain: "Base", total_usd: 0, holdings: [], error: "error sending request: could not resolve host base.example" },
      // A node's own upper-case code is its reason, not a build left unconfigured.
      { chain_id: 137, chain: "Polygon", total_usd: 0, holdings: [], error: "Polygon RPC error -32005: LIMIT_EXCEEDED" },
    ];
    const page = await portfolios({ ...base, walletPortfolio, wallet: { connected: true, chains: [1, 137, 8453] } });
    await page.click('.portfolio-tabs .pm-mode-btn:has-text("Wallet")');
    await page.waitForSelector(".error-group");
    assert.equal(await page.locator(".error-group").count(), 1);
    assert.equal(await text(page, ".error-group-sentence"), "3 networks can't be read right now (Ethereum, Base and Polygon).");
    assert.equal(await text(page, ".screen-sub"), "Your wallet 0x1111…1111 · no network can be read right now");
    assert.equal(await page.locator(".error-group-details").isVisible(), false);
    await page.click(".error-group summary");
    assert.deepEqual(await page.locator(".error-group-details li").allInnerTexts(), [
      "Ethereum: error sending request: could not resolve host eth.example",
      "Base: error sending request: could not resolve host base.example",
      "Polygon: Polygon RPC error -32005: LIMIT_EXCEEDED",
    ]);
    assert.doesNotMatch(await page.locator(".screen-portfolios").innerText(), /isn't set up in this build|No address is configured/);
    await shot(page, "portfolios-wallet-offline");
    await page.close();
  });
});

describe("Portfolio Manager", () => {
  it("saves a template only when its weights reach 100 %", async () => {
    const page = await portfolios({ ...base, templates: [] });
    await page.click(".pm-open-btn");
    await page.click(".pm-template-create");
    assert.equal(await text(page, ".arb-title"), "New template");
    await page.fill(".pm-name-input", "Sixty forty");
    await page.fill(".pm-asset-sym >> nth=0", "btc");
    assert.equal(await page.inputValue(".pm-asset-sym >> nth=0"), "BTC");
    await page.fill(".pm-asset-wt >> nth=0", "60");
    await page.click(".pm-add-asset");
    await page.fill(".pm-asset-sym >> nth=1", "eth");
    await page.fill(".pm-asset-wt >> nth=1", "39.8");
    assert.equal(await text(page, ".pm-weight-total"), "99.8%");
    assert.ok(await page.isDisabled(".pm-save"));
    // A typo is no 0 % weight: refused at its field, counted as missing, Save off.
    await page.fill(".pm-asset-wt >> nth=1", "5O");
    assert.equal(await text(page, ".pm-weight-error"), "“5O” is not a weight: type a percentage, digits, with a point for decimals (like 25.5).");
    assert.equal(await text(page, ".pm-weight-total"), "60.0% · 1 weight missing");
    assert.ok(await page.isDisabled(".pm-save"));
    await shot(page, "pm-editor-refused");
    await shotSmall(page, "pm-editor-refused");
    await page.fill(".pm-asset-wt >> nth=1", "39.95");
    assert.equal(await page.getAttribute(".pm-weight-total", "class"), "pm-weight-total ok");
    await page.click(".pm-add-asset");
    await shot(page, "pm-editor");
    await page.click(".pm-save");
    await page.waitForSelector(".pm-template-card");
    const [saved] = await calls(page, "save_template");
    assert.deepEqual(saved.template, {
      id: "",
      name: "Sixty forty",
      assets: [
        { symbol: "BTC", target_weight: 60, asset_type: "crypto" },
        { symbol: "ETH", target_weight: 39.95, asset_type: "crypto" },
      ],
      created_at: "",
      updated_at: "",
    });
    assert.equal(await text(page, ".pm-template-card-legend"), "BTC 60%\nETH 40%");
    await page.close();
  });

  it("follows a live run from the review to its report, with retry and export", async () => {
    const page = await portfolios(base);
    await page.click(".pm-open-btn");
    await page.waitForSelector(".pm-template-card");
    await shot(page, "pm-template");
    await page.click(".pm-template-card-main");
    await page.waitForSelector('.pm-account-card[data-platform="coinbase"]');
    assert.equal(await text(page, ".pm-step.active"), "2\nAction Plan");
    const failed = page.locator('.pm-account-card[data-platform="kraken"]');
    assert.equal(await failed.locator(".pm-error").innerText(), "Kraken: EAPI:Invalid nonce");
    assert.ok(await failed.locator("input").isDisabled());
    const card = page.locator('.pm-account-card[data-platform="coinbase"]');
    // The columns are headed; an unlisted asset carries the warning icon.
    assert.deepEqual(await card.locator(".pm-drift-head span").allInnerTexts(), ["", "ASSET", "NOW", "", "TARGET", "DRIFT"]);
    assert.deepEqual(await card.locator(".pm-drift-row:not(.pm-drift-head) .pm-dr-sym").allInnerTexts(), ["BTC", "ETH", "USD"]);
    assert.equal(await card.locator(".pm-drift-row:not(.pm-drift-head) .pm-dr-sym .inline-icon").count(), 1);
    assert.equal(await card.locator(".pm-acct-foot").innerText(), "2 orders · est. fee $9.40");
    assert.match(await text(page, ".pm-summary-row"), /Accounts\n1\/2/);
    await shot(page, "pm-drift");

    await page.click(".pm-next");
    await page.waitForSelector(".pm-confirm");
    assert.equal(await page.locator(".pm-banner-dry").count(), 0);
    assert.equal(await text(page, ".pm-phase-divider"), "Sells settle → $4,200 freed — buys submit");
    assert.equal(await text(page, ".pm-skipped"), "Skipped BUY SOL ($3.50) — below the minimum order");
    assert.equal(
      await text(page, ".pm-ack span"),
      "I understand sells execute before buys, assets not in the template will be fully sold, and orders cannot be undone once submitted.",
    );
    const go = page.locator(".pm-execute");
    assert.equal(await go.innerText(), "Confirm & execute");
    assert.ok(await go.isDisabled());
    await shot(page, "pm-review");
    await page.check(".pm-ack input");
    await go.click();
    await page.waitForSelector(".pm-live-acct");
    const [start] = await calls(page, "start_rebalance");
    // The plan goes back exactly as the core computed it.
    assert.deepEqual(start, { templateId: "tpl_1", plans: [plans[0]] });
    assert.equal(await text(page, ".pm-live-status"), "Executing…");

    await page.evaluate(() => {
      window.__fake.emit("rebalance-event", { session_id: "rb_other", kind: "order_update", platform: "coinbase", order: { action: "SELL", symbol: "BTC", status: "failed", error: "x" } });
      const o = window.__fake.session.accounts[0].orders[0];
      Object.assign(o, { status: "filled", qty_filled: 0.07, fill_price: 60000, fee_usd: 4.2, venue: "coinbase" });
      window.__fake.emit("rebalance-event", { session_id: "rb_1700000000000", kind: "order_update", platform: "coinbase", order: o });
      const b = window.__fake.session.accounts[0].orders[1];
      Object.assign(b, { status: "failed", error: "insufficient funds" });
      window.__fake.emit("rebalance-event", { session_id: "rb_1700000000000", kind: "order_update", platform: "coinbase", order: b });
    });
    await page.waitForSelector('.pm-live-order.pm-live-failed .pm-live-err');
    assert.equal(await text(page, ".pm-live-done"), "1/2");
    assert.deepEqual(await page.locator(".pm-eventlog-line").allInnerTexts(), ["coinbase  SELL BTC → filled", "coinbase  BUY ETH → failed"]);
    await shot(page, "pm-live");
    await page.click('.pm-live-err .pm-link:has-text("as market")');
    const [retry] = await calls(page, "retry_rebalance_order");
    assert.deepEqual(retry, { sessionId: "rb_1700000000000", platform: "coinbase", symbol: "ETH", action: "BUY", asMarket: true });
    await page.waitForSelector(".pm-live-done:has-text('2/2')");

    await page.evaluate(() => {
      Object.assign(window.__fake.session, { status: "complete" });
      Object.assign(window.__fake.session.accounts[0], {
        status: "complete",
        total_fees_usd: 9.4,
        max_residual_drift: 0.4,
        final_allocations: [
          { symbol: "BTC", target_weight: 60, actual_weight: 59.8, residual_drift: -0.2 },
          { symbol: "ETH", target_weight: 40, actual_weight: 40.2, residual_drift: 0.2 },
        ],
      });
      window.__fake.emit("rebalance-event", { session_id: "rb_1700000000000", kind: "session_update", session_status: "complete" });
    });
    await page.waitForSelector(".pm-report");
    assert.equal(await text(page, ".pm-report-head"), "✓\nRebalance complete");
    assert.equal(await text(page, ".pm-logbox"), "10:00:01 start\n10:00:02 SELL ETH filled");
    await page.click('button:has-text("Export CSV to Desktop")');
    await page.waitForSelector(".pm-csv-path");
    assert.equal(await text(page, ".pm-csv-path"), "CSV saved: /home/u/Desktop/ZAVRO-Rebalance-rb_1700000000000.csv");
    await shot(page, "pm-report");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("says in the review why an account gets no orders", async () => {
    const onTarget = {
      platform: "kraken",
      portfolio_value_usd: 31000,
      rows: [
        { symbol: "BTC", current_weight: 60.02, current_usd: 18606, target_weight: 60, drift: 0.02, unlisted: false },
        { symbol: "ETH", current_weight: 39.98, current_usd: 12394, target_weight: 40, drift: -0.02, unlisted: false },
      ],
      orders: [],
      skipped: [],
      est_total_fees_usd: 0,
    };
    const page = await portfolios({ ...base, plans: [plans[0], onTarget] });
    await page.click(".pm-open-btn");
    await page.click(".pm-template-card-main");
    await page.click(".pm-next");
    await page.waitForSelector(".pm-confirm");
    assert.equal(await text(page, '.pm-plan-block[data-platform="kraken"]'), "Kraken\n$31,000\nNo orders: already on target.");
    assert.equal(await page.locator('.pm-plan-block[data-platform="coinbase"] .pm-no-orders').count(), 0);
    await shot(page, "pm-review-on-target");
    await page.close();
  });

  it("reads settings without a dry-run flag as a dry run", async () => {
    const page = await portfolios({ ...base, settings: { onboarding_done: true } });
    await page.click(".pm-open-btn");
    await page.click(".pm-template-card-main");
    await page.click(".pm-next");
    await page.waitForSelector(".pm-confirm");
    assert.equal(
      await text(page, ".pm-banner-dry"),
      "DRY RUN is ON — orders will be simulated, not sent. Toggle off in Settings → Safety to trade live.",
    );
    assert.equal(await text(page, ".pm-execute"), "Confirm & simulate");
    // The manager keeps to the shell's one reading of the settings.
    assert.equal((await calls(page, "get_settings")).length, 1);
    await page.close();
  });

  it("shows the dry-run setting, warns on a stale snapshot and aborts a run", async () => {
    const page = await portfolios({ ...base, settings: { ...base.settings, dry_run: true } });
    // The clock moves only when the test moves it, so a slow machine reads the same.
    await page.clock.install();
    await page.clock.pauseAt(new Date(Date.now() + 60_000));
    await page.click(".pm-open-btn");
    await page.click(".pm-template-card-main");
    await page.click(".pm-next");
    await page.waitForSelector(".pm-confirm");
    assert.equal(
      await text(page, ".pm-banner-dry"),
      "DRY RUN is ON — orders will be simulated, not sent. Toggle off in Settings → Safety to trade live.",
    );
    assert.equal(await text(page, ".pm-execute"), "Confirm & simulate");
    await page.clock.runFor(62_000);
    await page.waitForSelector(".pm-stale");
    assert.equal(await text(page, ".pm-stale"), "Snapshot 62s old — prices may have moved. Refresh snapshot");
    await page.click('.pm-stale .pm-link');
    await page.waitForSelector(".pm-stale", { state: "detached" });
    assert.equal((await calls(page, "compute_rebalance_plan")).length, 2);
    await page.check(".pm-ack input");
    await page.click(".pm-execute");
    await page.waitForSelector(".pm-abort");
    await page.click(".pm-abort");
    assert.deepEqual(await calls(page, "abort_rebalance"), [{ sessionId: "rb_1700000000000" }]);
    // The 1.5 s poll sees the aborted session and moves to the report.
    await page.clock.runFor(1600);
    await page.waitForSelector(".pm-report");
    assert.equal(await text(page, ".pm-report-title"), "Rebalance Aborted");
    assert.equal(await text(page, ".pm-tag-dry"), "DRY RUN");
    // The clock belongs to the whole browser context: let it run again for the next test.
    await page.clock.resume();
    await page.close();
  });

  it("says so when a requested template no longer exists", async () => {
    const page = await browser.page(base);
    await page.evaluate(() => window.__fake.emit("wallet-rebalance-request", { template_id: "tpl_gone", source: "chat" }));
    await page.waitForSelector(".pm-error");
    assert.equal(await text(page, ".pm-error"), "That template no longer exists.");
    assert.equal(await page.getAttribute(".pm-overlay", "data-step"), "Template");
    await page.close();
  });

  it("runs a wallet rebalance leg by leg, with a wallet refusal retried", async () => {
    const walletPlan = {
      chain_name: "Polygon",
      native_symbol: "POL",
      gas_reserve: 2,
      reserve_held: 2,
      reserve_held_usd: 1.1,
      min_leg_usd: 5,
      plan: {
        platform: "wallet_polygon",
        portfolio_value_usd: 1000,
        rows: [
          { symbol: "USDC", current_weight: 100, current_usd: 1000, target_weight: 50, drift: 50 },
          { symbol: "ETH", current_weight: 0, current_usd: 0, target_weight: 50, drift: -50 },
        ],
        orders: [],
        skipped: [],
        est_total_fees_usd: 0,
      },
      legs: [
        { from_symbol: "USDC", from_token: "USDC", from_address: "0x" + "d1".padStart(40, "0"), from_decimals: 6, to_symbol: "ETH", to_token: "WETH", to_address: "0x" + "d3".padStart(40, "0"), amount_in: "300", full_balance: false, usd: 300 },
        { from_symbol: "USDC", from_token: "USDC", from_address: "0x" + "d1".padStart(40, "0"), from_decimals: 6, to_symbol: "ETH", to_token: "WETH", to_address: "0x" + "d3".padStart(40, "0"), amount_in: "200", full_balance: false, usd: 200 },
      ],
      skipped: [],
    };
    const ok = { kind: "dry_run", note: "Dry run: the swap would succeed." };
    const page = await browser.page({
      ...base,
      settings: { ...base.settings, dry_run: true },
      walletPlan,
      wallet: { connected: true, chains: [137], steps: [ok, "User rejected the request.", ok] },
    });
    await page.waitForSelector('.conn-row[title="Wallet: Connected"]');
    await page.evaluate(() => window.__fake.emit("wallet-rebalance-request", { template_id: "tpl_1", source: "Weekly" }));
    await page.waitForSelector(".pm-leg-table");
    assert.equal(await page.inputValue(".pm-gas"), "2");
    assert.equal(await page.inputValue(".pm-min"), "5");
    assert.equal(
      await text(page, ".pm-trigger"),
      "Rule Weekly asked to rebalance your wallet to Core 60/40. Review the swaps below — nothing happens until you approve each one in your wallet.",
    );
    assert.deepEqual((await calls(page, "wallet_rebalance_plan")).at(-1), { templateId: "tpl_1", chainId: 137, gasReserve: 2, minLegUsd: 5 });
    await shot(page, "pm-wallet-drift");
    // The network, gas reserve and minimum fields stand in one row, one height.
    const fields = await page.$$eval(".pm-wallet-controls .pm-wallet-input", (els) => els.map((el) => {
      const r = el.getBoundingClientRect();
      return [Math.round(r.top), Math.round(r.height)];
    }));
    assert.equal(fields.length, 3);
    assert.ok(fields.every(([top, h]) => Math.abs(top - fields[0][0]) <= 1 && Math.abs(h - fields[0][1]) <= 1), JSON.stringify(fields));
    await shotSmall(page, "pm-wallet-drift");
    // A reserve that is not a plain number is kept as typed and plans nothing.
    await page.fill(".pm-gas", "1,5");
    assert.equal(await text(page, ".pm-dashboard .pm-field-error"), "Gas reserve (POL): “1,5” is not an amount: type digits, with a point for decimals (like 1.5).");
    assert.ok(await page.locator(".pm-next").isDisabled());
    // Both fields refused: each sentence has its own line, none drawn over another
    // or over a field, at both sizes.
    await page.fill(".pm-min", "-1");
    for (const [w, h] of [[1280, 800], [1024, 640]]) {
      await page.setViewportSize({ width: w, height: h });
      const boxes = await page.$$eval(".pm-dashboard .pm-field-error, .pm-wallet-controls .pm-wallet-input", (els) =>
        els.map((el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }));
      assert.equal(boxes.length, 5);
      for (let i = 0; i < boxes.length; i++)
        for (let j = i + 1; j < boxes.length; j++) {
          const [a, b] = [boxes[i], boxes[j]];
          const apart = a[2] <= b[0] || b[2] <= a[0] || a[3] <= b[1] || b[3] <= a[1];
          assert.ok(apart, `${w}: ${JSON.stringify(a)} overlaps ${JSON.stringify(b)}`);
        }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await shot(page, "pm-wallet-drift-refused");
    await shotSmall(page, "pm-wallet-drift-refused");
    await page.fill(".pm-min", "5");
    await page.fill(".pm-gas", "2");
    await page.waitForSelector(".pm-next:not([disabled])");
    const headings = () => page.$$eval(".pm-leg-table thead th", (ths) => ths.map((th) => th.textContent));
    assert.deepEqual(await headings(), ["Pay", "", "Receive", "Value"]);
    await page.click('.pm-next:has-text("Get best prices →")');
    await page.waitForSelector(".pm-ot-venue:not(:has-text('quoting…')) >> nth=1");
    assert.equal(await text(page, ".pm-banner-dry"), "DRY RUN is ON — each swap is quoted and simulated, nothing is sent to your wallet.");
    // The venues the swaps will use carry their marks.
    const venues = page.locator(".pm-summary-row .pm-venue-list");
    assert.equal(await venues.innerText(), "Uniswap");
    assert.equal(await venues.locator("img").count(), 1);
    // The tick covers the plan on screen: a new slippage or a refresh of the
    // quotes is another plan, and a slippage that is not a number quotes nothing.
    const quotesDone = () => page.waitForSelector(".pm-ot-venue:not(:has-text('quoting…')) >> nth=1");
    await page.check(".pm-ack input");
    await page.fill(".pm-slip", "1");
    assert.equal(await page.isChecked(".pm-ack input"), false);
    await page.waitForFunction(() => window.__fake.callsOf("swap_quote").filter((c) => c.args.slippageBps === 100).length === 2);
    await quotesDone();
    await page.check(".pm-ack input");
    await page.click('.pm-link:has-text("Refresh quotes")');
    await page.waitForFunction(() => !document.querySelector(".pm-ack input").checked);
    await quotesDone();
    await page.fill(".pm-slip", "0,5");
    assert.equal(await text(page, ".pm-confirm .pm-field-error"), "“0,5” is not a slippage: type a percentage, with a point for decimals (like 0.5).");
    await page.check(".pm-ack input");
    assert.ok(await page.locator(".pm-execute").isDisabled());
    await shot(page, "pm-wallet-preview-refused");
    await shotSmall(page, "pm-wallet-preview-refused");
    await page.fill(".pm-slip", "0.5");
    await page.waitForFunction(() => window.__fake.callsOf("swap_quote").filter((c) => c.args.slippageBps === 50).length === 4);
    await quotesDone();
    await page.check(".pm-ack input");
    await shot(page, "pm-wallet-preview");
    await shotSmall(page, "pm-wallet-preview");
    assert.deepEqual(await headings(), ["Pay", "", "Receive", "Value", "Venue"]);
    await page.click('.pm-execute:has-text("Simulate swaps")');
    await page.waitForSelector(".pm-decision");
    assert.equal(await text(page, ".pm-decision"), "Swap 2 didn't complete: Rejected in your wallet.\nRetry\nSkip it\nStop here");
    await shot(page, "pm-wallet-run");
    await shotSmall(page, "pm-wallet-run");
    await page.click('.pm-decision button:has-text("Retry")');
    await page.waitForSelector(".pm-report");
    assert.equal(await text(page, ".pm-report-head"), "✓\nRebalance complete\nDRY RUN");
    const records = await calls(page, "wallet_rebalance_record");
    assert.deepEqual(records.map((r) => [r.legIndex, r.update.status]), [[0, "filled"], [1, "filled"]]);
    assert.deepEqual(await calls(page, "wallet_rebalance_finish"), [{ sessionId: "rb_1700000000001", aborted: false }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
