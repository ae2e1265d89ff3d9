// The swap dialog in a real browser, against the fake core's scripted swap
// steps and the stand-in wallet: quotes and their review, a simulated and a
// live swap with every phase text, a refusal, limit orders saved as rules,
// the approval of a triggered limit order with its countdown, and editing a
// saved one.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { ARTEFACTS, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const ADDR = "0x1111111111111111111111111111111111111111";
const USDC_BASE = "0x00000000000000000000000000000000000000c1";
const WETH_BASE = "0x00000000000000000000000000000000000000c3";
const open = (wallet, settings = {}) =>
  browser.page({ settings: { onboarding_done: true, ...settings }, wallet: { connected: true, ...wallet } });
const calls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c), cmd);
const askSwap = (page, detail) =>
  page.evaluate((d) => window.dispatchEvent(new CustomEvent("zavro-open-swap", { detail: d })), detail);
const dialog = (page) => page.getByRole("dialog", { name: "Swap" });
// Every text the phase line shows, in order.
const recordPhases = (page) =>
  page.evaluate(() => {
    window.__phases = [];
    new MutationObserver(() => {
      const t = document.querySelector(".swap-phase")?.textContent;
      if (t && window.__phases.at(-1) !== t) window.__phases.push(t);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });

describe("the swap dialog", () => {
  it("quotes after the inputs settle, reviews the quote and simulates in dry run", async () => {
    const page = await open({});
    await askSwap(page, { base: "ETH", side: "buy", venue: "uniswap" });
    const d = dialog(page);
    await d.waitFor();
    assert.equal(await d.locator(".oe-pair").textContent(), "Swap with Uniswap");
    assert.equal(await d.getByLabel("Token to pay").inputValue(), USDC_BASE);
    assert.equal(await d.getByLabel("Token to receive").inputValue(), "");
    assert.equal(await d.locator("select.swap-select").first().inputValue(), "8453");
    await d.getByLabel("Amount to pay").fill("100");
    await d.locator(".oe-review").waitFor();
    const quotes = await calls(page, "swap_quote");
    assert.equal(quotes.length, 1);
    assert.deepEqual(quotes[0].args, {
      chainId: 8453, tokenIn: USDC_BASE, tokenOut: null, amount: "100", slippageBps: 50, venue: "uniswap", limitPrice: null, expiresAt: null,
    });
    const review = await d.locator(".oe-review-row").allTextContents();
    assert.deepEqual(review, [
      "Rate1 USDC = 0.000333333 ETH", "Minimum received0.033167 ETH", "Price impact0.10%", "Route · USDC → ETH",
      "Est. network gas≈ $<0.01", "ZAVRO feeNone", "Value≈ $100",
    ]);
    assert.equal(await d.locator(".swap-route .venue-icon").getAttribute("title"), "Uniswap");
    assert.equal(await d.getByLabel("Amount to receive").inputValue(), "0.033333");
    assert.match(await d.textContent(), /Dry Run is ON — the swap is simulated, nothing is sent to your wallet\./);
    await d.getByRole("button", { name: "Compare all venues" }).click();
    await d.locator(".swap-venues").waitFor();
    assert.equal(await d.locator(".oe-pair").textContent(), "Swap with multiple venues");
    assert.deepEqual(await d.locator(".swap-venue-row").allTextContents(), ["✓ 0.033333 ETH net ≈ $99.90", "no quote"]);
    assert.deepEqual(await d.locator(".swap-venue-row .venue-icon").evaluateAll((els) => els.map((e) => e.title)), ["Uniswap", "SushiSwap"]);
    assert.equal(await d.locator(".swap-venue-err").getAttribute("title"), "no route");
    await page.screenshot({ path: join(ARTEFACTS, "swap-dialog-review.png"), animations: "disabled" });
    await d.getByRole("button", { name: "Simulate swap" }).click();
    await d.getByText("Dry run: the swap would succeed.").waitFor();
    assert.deepEqual(await page.evaluate(() => window.__wallet.requests), []);
    await d.getByRole("button", { name: "Done" }).click();
    await d.waitFor({ state: "detached" });
    assert.deepEqual(page.errors, []);
    assert.deepEqual(browser.offsite, []);
    await page.close();
  });

  // A text that is not a plain positive decimal stays as typed, says why
  // under its field and quotes nothing: "1,5" is not 15, "-1" is not 1,
  // "7O00" is not 700.
  for (const size of [{ width: 1024, height: 640 }, { width: 1280, height: 800 }]) {
    it(`refuses amounts, limits and slippages that are not plain numbers, at ${size.width}x${size.height}`, async () => {
      const page = await open({});
      await page.setViewportSize(size);
      await askSwap(page);
      const d = dialog(page);
      await d.getByRole("button", { name: "Limit" }).click();
      await d.getByLabel("Token to pay").selectOption(USDC_BASE);
      await d.getByLabel("Token to receive").selectOption(WETH_BASE);
      await d.getByLabel("Amount to pay").fill("100");
      await d.locator(".oe-review").waitFor();
      await d.getByLabel("Limit price").fill("2500");
      const place = d.getByRole("button", { name: "Place limit order" });
      assert.equal(await place.isDisabled(), false);
      const quoted = (await calls(page, "swap_quote")).length;
      const cases = [
        ["Amount to pay", "1,5", "“1,5” is not an amount: type digits, with a point for decimals (like 1.5)."],
        ["Amount to pay", "-1", "“-1” is not an amount: type digits, with a point for decimals (like 1.5)."],
        ["Amount to pay", "7O00", "“7O00” is not an amount: type digits, with a point for decimals (like 1.5)."],
        ["Limit price", "1,5", "“1,5” is not a price: type digits, with a point for decimals (like 2500.5)."],
        ["Limit price", "-1", "“-1” is not a price: type digits, with a point for decimals (like 2500.5)."],
        ["Limit price", "7O00", "“7O00” is not a price: type digits, with a point for decimals (like 2500.5)."],
        ["Slippage", "abc", "“abc” is not a slippage: type a percentage, with a point for decimals (like 0.5)."],
        ["Slippage", "", "Type a slippage, like 0.5."],
      ];
      const good = { "Amount to pay": "100", "Limit price": "2500", Slippage: "0.5" };
      for (const [field, bad, sentence] of cases) {
        const input = d.getByLabel(field, { exact: true });
        await input.fill(bad);
        assert.equal(await input.inputValue(), bad);
        assert.equal(await d.locator(".swap-field-error").textContent(), sentence);
        assert.equal(await input.getAttribute("aria-invalid"), "true");
        if (field !== "Limit price") await d.locator(".oe-review").waitFor({ state: "detached" });
        assert.equal(await place.isDisabled(), true);
        // The sentence and the buttons stay in the window.
        const box = await d.locator(".swap-field-error").boundingBox();
        assert.ok(box && box.y + box.height <= size.height, `${field} ${bad}: ${JSON.stringify(box)}`);
        await page.screenshot({ path: join(ARTEFACTS, `swap-dialog-refused-${field.split(" ")[0].toLowerCase()}-${bad.replace(/[^0-9A-Za-z]/g, "_") || "empty"}-${size.width}x${size.height}.png`), animations: "disabled" });
        await input.fill(good[field]);
        await d.locator(".swap-field-error").waitFor({ state: "detached" });
        await d.locator(".oe-review").waitFor();
      }
      // Nothing was quoted from a refused text.
      const sent = (await calls(page, "swap_quote")).slice(quoted).map((c) => [c.args.amount, c.args.slippageBps]);
      assert.ok(sent.every(([amount, bps]) => amount === "100" && bps === 50), JSON.stringify(sent));
      assert.equal(await place.isDisabled(), false);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  it("runs a live swap through the wallet with every phase on screen, sending only the core's steps", async () => {
    const tx = (n) => ({ chain_id: 8453, from: ADDR, to: "0x" + String(n).repeat(40), data: "0x" + "ab".repeat(n + 4), value: "0x0", gas: "0x5208" });
    const steps = [
      { kind: "wrap", tx: tx(1), symbol: "ETH" },
      { kind: "approve", tx: tx(2), symbol: "USDC", unlimited: false, spender: "0x" + "5".repeat(40) },
      { kind: "permit", typed_data: { primaryType: "PermitSingle", message: { amount: "100" } } },
      { kind: "swap", tx: tx(3) },
    ];
    const page = await open({ steps, confirmMs: 300, answerMs: 200 }, { dry_run: false });
    await askSwap(page, { base: "ETH", side: "buy", venue: "uniswap" });
    const d = dialog(page);
    await d.getByLabel("Amount to pay").fill("100");
    await d.locator(".oe-review").waitFor();
    assert.match(await d.textContent(), /LIVE — you'll approve this swap on Base in your wallet\. Network gas is shown there\./);
    await recordPhases(page);
    await d.getByRole("button", { name: "Swap", exact: true }).click();
    await d.getByText("Confirmed: Swap 100 USDC → ETH").waitFor();
    assert.deepEqual(await page.evaluate(() => window.__phases.map((t) => t.replace("Explorer", ""))), [
      "Working…",
      "Wrap USDC in your wallet (Definitive trades the wrapped token)…",
      "Waiting for the wrap to confirm on-chain…",
      "Approve USDC in your wallet (one-time per token and venue)…",
      "Waiting for the approval to confirm on-chain…",
      "Sign the Permit2 message in your wallet (no gas)…",
      "Confirm the swap in your wallet…",
      "Swap submitted — waiting for confirmation…",
    ]);
    const sent = await page.evaluate(() => window.__wallet.requests);
    const five = ({ from, to, data, value, gas }) => ({ from, to, data, value, gas });
    assert.deepEqual(sent.map((r) => [r.chainId, r.method, r.params]), [
      ["eip155:8453", "eth_sendTransaction", [five(steps[0].tx)]],
      ["eip155:8453", "eth_sendTransaction", [five(steps[1].tx)]],
      ["eip155:8453", "eth_signTypedData_v4", [ADDR, JSON.stringify(steps[2].typed_data)]],
      ["eip155:8453", "eth_sendTransaction", [five(steps[3].tx)]],
    ]);
    assert.equal((await calls(page, "swap_next_step")).at(-1).args.permitSignature, "0x" + "5".repeat(130));
    await d.getByRole("button", { name: "View on explorer" }).click();
    await page.waitForFunction(() => window.__fake.callsOf("open_external").length === 1);
    await page.screenshot({ path: join(ARTEFACTS, "swap-dialog-confirmed.png"), animations: "disabled" });
    await page.close();
  });

  for (const [name, wallet, text] of [
    ["a wallet that rejects", { answers: { eth_sendTransaction: { error: { code: 4001, message: "User rejected the request." } } } }, "Request rejected in your wallet."],
    ["a chain that reverts", { txOutcome: { swap: "failed" } }, "Transaction failed on-chain."],
  ]) {
    it(`ends the run on ${name} and leaves the form usable`, async () => {
      const page = await open({ ...wallet, steps: [{ kind: "swap", tx: { chain_id: 8453, from: ADDR, to: ADDR, data: "0x", value: "0x0", gas: "0x1" } }] }, { dry_run: false });
      await askSwap(page);
      const d = dialog(page);
      await d.getByLabel("Amount to pay").fill("0.5");
      await d.locator(".oe-review").waitFor();
      await d.getByRole("button", { name: "Swap", exact: true }).click();
      await d.locator(".modal-error").getByText(text).waitFor();
      assert.equal((await calls(page, "swap_next_step")).length, 1);
      assert.equal(await d.getByLabel("Amount to pay").isDisabled(), false);
      assert.equal(await d.locator(".swap-phase").count(), 0);
      await page.close();
    });
  }

  it("saves a limit swap as a rule and says what was armed", async () => {
    const page = await open({});
    await page.evaluate(() => {
      window.__rulesChanged = 0;
      window.addEventListener("zavro-rules-changed", () => window.__rulesChanged++);
    });
    await askSwap(page);
    const d = dialog(page);
    await d.getByRole("button", { name: "Limit" }).click();
    await d.getByLabel("Token to pay").selectOption(USDC_BASE);
    await d.getByLabel("Token to receive").selectOption(WETH_BASE);
    await d.getByLabel("Amount to pay").fill("100");
    await d.locator(".oe-review").waitFor();
    assert.equal(await d.getByLabel("Limit price").getAttribute("placeholder"), "3000.00");
    assert.equal(await d.getByRole("button", { name: "Place limit order" }).isDisabled(), true);
    await d.getByLabel("Limit price").fill("3100");
    await d.getByText("The price is already past your limit, so it will trigger right away.", { exact: false }).waitFor();
    await d.getByLabel("Limit price").fill("2500");
    await d.getByRole("button", { name: "15 min" }).click();
    await page.screenshot({ path: join(ARTEFACTS, "swap-dialog-limit.png"), animations: "disabled" });
    await d.getByRole("button", { name: "Place limit order" }).click();
    await d.getByText("Limit order armed.", { exact: false }).waitFor();
    assert.equal(
      await d.locator(".modal-sent > div").first().textContent(),
      "Limit order armed. Buy ETH when Uniswap's price drops to 2500: 100 USDC → WETH on Base. You'll have 15 min to approve it in your wallet; it never fills worse than your limit.",
    );
    const [{ args }] = await calls(page, "update_rule");
    assert.match(args.rule.id, /^limit_[0-9a-z]+$/);
    assert.deepEqual({ ...args.rule, id: undefined, createdAt: undefined }, {
      id: undefined, createdAt: undefined,
      name: "Limit BUY ETH @ $2,500 (100 USDC → WETH)", type: "price_trigger", active: true, one_shot: true, platform: "uniswap",
      trigger: { asset: "ETH-USD", condition: "price_below", value: 2500 },
      action: { type: "wallet_swap", side: "buy", price: 2500, wallet_swap: {
        chain_id: 8453, token_in: USDC_BASE, token_out: WETH_BASE, symbol_in: "USDC", symbol_out: "WETH", amount: "100", slippage_bps: 50, venue: null, approval_minutes: 15,
      } },
    });
    assert.equal(await page.evaluate(() => window.__rulesChanged), 1);
    await page.close();
  });

  it("asks for a stablecoin on one side of a limit order", async () => {
    const page = await open({});
    await askSwap(page);
    const d = dialog(page);
    await d.getByRole("button", { name: "Limit" }).click();
    await d.getByLabel("Token to pay").selectOption("");
    await d.getByLabel("Token to receive").selectOption(WETH_BASE);
    await d.getByText("Limit orders need a stablecoin (USDC, USDT or DAI) on one side.").waitFor();
    assert.equal(await d.getByRole("button", { name: "Place limit order" }).isDisabled(), true);
    await page.close();
  });

  it("edits a saved limit order under its own id", async () => {
    const page = await open({});
    const rule = {
      id: "limit_abc123", createdAt: "1700000000000", name: "Limit SELL ETH", type: "price_trigger",
      trigger: { asset: "ETH-USD", condition: "price_above", value: 4000 },
      action: { type: "wallet_swap", side: "sell", price: 4000, wallet_swap: { chain_id: 8453, token_in: WETH_BASE, token_out: USDC_BASE, symbol_in: "WETH", symbol_out: "USDC", amount: "0.25", slippage_bps: 100, venue: null, approval_minutes: 60 } },
    };
    await askSwap(page, { editRule: rule });
    const d = dialog(page);
    assert.equal(await d.locator(".oe-pair").textContent(), "Edit limit order");
    assert.equal(await d.getByLabel("Limit price").inputValue(), "4000");
    assert.equal(await d.getByLabel("Slippage").inputValue(), "1");
    assert.equal(await d.getByLabel("Amount to pay").inputValue(), "0.25");
    await d.locator(".oe-review").waitFor();
    await d.getByRole("button", { name: "Save limit order" }).click();
    await d.getByText("Limit order saved and armed.", { exact: false }).waitFor();
    const [{ args }] = await calls(page, "update_rule");
    assert.equal(args.rule.id, "limit_abc123");
    assert.equal(args.rule.createdAt, "1700000000000");
    assert.equal(args.rule.action.wallet_swap.approval_minutes, 60);
    await page.close();
  });

  it("approves a triggered limit order within its window, counting down to the close", async () => {
    const page = await open({});
    // The wallet settings are read once the first frame has painted; let
    // that happen on the real clock before it is stopped.
    await page.waitForFunction(() => window.__fake.callsOf("wallet_config").length > 0);
    // The page's clock stands still except when the test moves it, so the
    // countdown reads the same on a slow machine.
    await page.clock.install();
    await page.clock.pauseAt(new Date(Date.now() + 60_000));
    const now = await page.evaluate(() => Math.floor(Date.now() / 1000));
    await page.evaluate(([n, usdc, weth]) => window.__fake.emit("wallet-swap-request", {
      rule_id: "limit_1", rule_name: "Limit BUY ETH", side: "buy", chain_id: 8453, token_in: usdc, token_out: weth,
      amount: "100", slippage_bps: 50, venue: "uniswap", limit_price: 2500, trigger_price: 2490, expires_at: n + 125,
    }), [now, USDC_BASE, WETH_BASE]);
    const d = dialog(page);
    await d.waitFor();
    assert.equal(await d.locator(".oe-pair").textContent(), "Limit order");
    await d.getByText("Your buy limit at 2500 triggered (price 2490). Approve within 2:05 — it can't fill worse than your limit.").waitFor();
    assert.equal(await d.getByLabel("Amount to pay").isDisabled(), true);
    // The quote's pause starts only once the chain's tokens and the wallet
    // settings have arrived, which on a busy machine can be after a first
    // second of page time: move the clock on in small steps until the
    // review shows, and count those steps against the countdown below.
    let moved = 0;
    do {
      await page.clock.runFor(100);
      moved += 100;
    } while (moved < 1_000 || (!(await d.locator(".oe-review").isVisible()) && moved < 10_000));
    await d.locator(".oe-review").waitFor();
    const [q] = await calls(page, "swap_quote");
    assert.equal(q.args.limitPrice, 2500);
    assert.equal(q.args.expiresAt, now + 125);
    // It counts down with the clock: 16 s after the request, 1:49 is left.
    await page.clock.runFor(16_000 - moved);
    await page.waitForFunction(() => /Approve within 1:49 —/.test(document.querySelector(".swap-modal").textContent));
    await page.screenshot({ path: join(ARTEFACTS, "swap-dialog-request.png"), animations: "disabled" });
    await page.clock.runFor(110_000);
    await d.getByText("The approval window closed — nothing was sent. Re-arm the rule from the Rules tab to try again.").waitFor();
    assert.equal(await d.getByRole("button", { name: "Simulate swap" }).isDisabled(), true);
    const quoted = (await calls(page, "swap_quote")).length;
    await page.clock.runFor(45_000);
    assert.equal((await calls(page, "swap_quote")).length, quoted);
    // The clock belongs to the whole browser context: let it run again for the next test.
    await page.clock.resume();
    await page.close();
  });
});
