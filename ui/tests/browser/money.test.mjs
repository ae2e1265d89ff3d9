// The flows that move money, where they must never say or send more than
// what the user confirmed: a swap request that arrives during a running swap
// waits for it, an unmeasured price impact reads "—", the wallet review reads
// the core's impact fraction as a percent, and a wallet rebalance the core
// refuses to start offers a way back. Each view is taken at both window sizes.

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

const ADDR = "0x1111111111111111111111111111111111111111";
const USDC_BASE = "0x00000000000000000000000000000000000000c1";
const WETH_BASE = "0x00000000000000000000000000000000000000c3";
const SIZES = [
  [1024, 640],
  [1280, 800],
];
async function shots(page, name) {
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: join(ARTEFACTS, `${name}-${width}x${height}.png`), animations: "disabled" });
  }
}
const dialog = (page) => page.getByRole("dialog", { name: "Swap" });
const calls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd);

describe("swaps", () => {
  it("keeps a running swap on screen when a limit swap triggers, and offers it when the run ends", async () => {
    const tx = { chain_id: 8453, from: ADDR, to: "0x" + "3".repeat(40), data: "0xabcd", value: "0x0", gas: "0x5208" };
    const page = await browser.page({
      settings: { onboarding_done: true, dry_run: false },
      wallet: { connected: true, steps: [{ kind: "swap", tx }], txOutcome: { swap: "hold" }, impact: null, warning: "Price impact could not be measured for this route." },
    });
    await page.waitForSelector('.conn-row[title="Wallet: Connected"]');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("zavro-open-swap", { detail: { base: "ETH", side: "buy", venue: "uniswap" } })));
    const d = dialog(page);
    await d.getByLabel("Amount to pay").fill("100");
    await d.locator(".oe-review").waitFor();
    const impact = d.locator(".oe-review-row:has-text('Price impact') span.mono");
    assert.equal(await impact.textContent(), "—");
    assert.match(await impact.getAttribute("class"), /swap-warn/);
    await shots(page, "money-swap-impact-unmeasured");

    await d.getByRole("button", { name: "Swap", exact: true }).click();
    await d.getByText("Swap submitted — waiting for confirmation…").waitFor();
    await page.evaluate(([usdc, weth]) => window.__fake.emit("wallet-swap-request", {
      rule_id: "limit_1", rule_name: "Limit BUY ETH", side: "buy", chain_id: 8453, token_in: usdc, token_out: weth,
      amount: "50", slippage_bps: 50, venue: "uniswap", limit_price: 2500, trigger_price: 2490, expires_at: Math.floor(Date.now() / 1000) + 600,
    }), [USDC_BASE, WETH_BASE]);
    await page.waitForTimeout(200);
    assert.equal(await d.locator(".oe-pair").textContent(), "Swap with Uniswap");
    assert.equal(await d.getByText("Swap submitted — waiting for confirmation…").count(), 1);

    // The chain confirms: the result stays, and the waiting request is offered.
    await page.evaluate(() => {
      const [t] = window.__fake.callsOf("swap_track");
      window.__fake.emit("wallet-tx-updated", { hash: t.args.txHash.toLowerCase(), status: "confirmed", summary: "Swap" });
    });
    await d.getByText("Another swap is waiting for your approval — it opens when you close this one.").waitFor();
    assert.match(await d.textContent(), /Confirmed: Swap 100 USDC → ETH/);
    await shots(page, "money-swap-waiting");
    await d.getByRole("button", { name: "Open it" }).click();
    await d.locator(".oe-pair:has-text('Limit order')").waitFor();
    assert.equal(await d.getByLabel("Amount to pay").inputValue(), "50");
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe("wallet rebalance", () => {
  const template = { id: "tpl_1", name: "Core 60/40", assets: [{ symbol: "BTC", target_weight: 60, asset_type: "crypto" }, { symbol: "ETH", target_weight: 40, asset_type: "crypto" }] };
  const leg = { from_symbol: "USDC", from_token: "USDC", from_address: "0x" + "d1".padStart(40, "0"), from_decimals: 6, to_symbol: "ETH", to_token: "WETH", to_address: "0x" + "d3".padStart(40, "0"), amount_in: "300", full_balance: false, usd: 300 };
  const walletPlan = {
    chain_name: "Polygon", native_symbol: "POL", gas_reserve: 2, reserve_held: 2, reserve_held_usd: 1.1, min_leg_usd: 5,
    plan: { platform: "wallet_polygon", portfolio_value_usd: 1000, rows: [{ symbol: "USDC", current_weight: 100, current_usd: 1000, target_weight: 50, drift: 50 }, { symbol: "ETH", current_weight: 0, current_usd: 0, target_weight: 50, drift: -50 }], orders: [], skipped: [], est_total_fees_usd: 0 },
    legs: [leg],
    skipped: [],
  };

  it("reads the core's impact fraction as a percent, and offers a way back when the core refuses the start", async () => {
    const page = await browser.page({
      settings: { onboarding_done: true, dry_run: false },
      templates: [template],
      walletPlan,
      walletStartError: "Trading is paused. Resume it to swap.",
      wallet: { connected: true, chains: [137], impact: 0.015 },
    });
    await page.waitForSelector('.conn-row[title="Wallet: Connected"]');
    await page.evaluate(() => window.__fake.emit("wallet-rebalance-request", { template_id: "tpl_1", source: "chat" }));
    await page.waitForSelector(".pm-leg-table");
    await page.click('.pm-next:has-text("Get best prices →")');
    await page.waitForSelector(".pm-leg-detail .pm-link");
    assert.equal(await page.locator(".pm-leg-detail .pm-link").innerText(), "▸ USDC → WETH: min 0.099500 WETH · impact 1.50%");
    await page.check(".pm-ack input");
    await shots(page, "money-wallet-preview");
    await page.click('.pm-execute:has-text("Start swapping")');
    await page.waitForSelector(".pm-run-ended");
    assert.equal(await page.locator(".pm-run-ended").innerText(), "Trading is paused. Resume it to swap.\n← Back to the review\nClose");
    await shots(page, "money-wallet-refused");
    await page.click('.pm-run-ended button:has-text("← Back to the review")');
    await page.waitForSelector(".pm-confirm");
    assert.equal(await calls(page, "swap_quote").then((c) => c.length) > 0, true);
    assert.deepEqual(await calls(page, "swap_next_step"), []);
    await page.click('.pm-close');
    await page.waitForSelector(".pm-overlay", { state: "detached" });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("shows one Portfolio Manager when the core asks for a rebalance while the screen's is open", async () => {
    const page = await browser.page({
      settings: { onboarding_done: true },
      templates: [template],
      keys: { coinbase_api_key: true, coinbase_private_key: true },
    });
    await page.click('.nav-item:has-text("Portfolios")');
    await page.click(".pm-open-btn");
    await page.waitForSelector(".pm-template-card");
    await page.evaluate(() => window.__fake.emit("wallet-rebalance-request", { template_id: "tpl_1", source: "chat" }));
    await page.waitForTimeout(200);
    assert.equal(await page.locator(".pm-overlay").count(), 1);
    assert.equal(await page.getAttribute(".pm-overlay", "data-mode"), "exchanges");
    await page.close();
  });
});
