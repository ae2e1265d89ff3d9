// The wallet modal and the DEX Trading panel in a real browser, against the
// fake core and the stand-in sign client: pairing by QR code and by link, a
// pairing that is rejected, fails or times out, the session row, networks,
// balances and transactions, and the Hyperliquid enable flow.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { ARTEFACTS, readQrAt, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const ADDR = "0x1111111111111111111111111111111111111111";
const open = (wallet, extra = {}) => browser.page({ settings: { onboarding_done: true }, wallet, ...extra });
const calls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c), cmd);
const askSwap = (page, detail) =>
  page.evaluate((d) => window.dispatchEvent(new CustomEvent("zavro-open-swap", { detail: d })), detail);
const settingsPanel = async (page) => {
  await page.click('.nav-item:has-text("Settings")');
  await page.waitForSelector("#settings-dex-trading");
  return page.locator(".safety-card.wallet-panel");
};

describe("the wallet modal", () => {
  it("pairs a phone by QR code and then opens the swap that was waiting", async () => {
    const page = await open({ connect: "approve" });
    await askSwap(page, { base: "ETH", side: "buy", venue: "uniswap" });
    const modal = page.getByRole("dialog", { name: "Connect your wallet" });
    await modal.waitFor();
    assert.match(await modal.textContent(), /Connect your wallet to trade on this DEX\. Your swap opens as soon as it's connected\./);
    await modal.getByRole("button", { name: "Scan with phone" }).click();
    await page.waitForSelector(".wallet-qr canvas");
    assert.equal(await page.textContent(".wallet-pairing .setting-label"), "Scan with your phone");
    assert.deepEqual(await page.locator(".wallet-steps li").allTextContents(), [
      "Open your wallet app (MetaMask, Rainbow, Trust, Coinbase Wallet…)",
      "Tap Scan or WalletConnect and point it at this code",
      "Approve the connection in the app",
    ]);
    assert.equal(await page.$eval(".wallet-qr canvas", (c) => c.width), 184);
    assert.equal(await readQrAt(page, ".wallet-qr canvas"), "wc:7f6e5d4c3b2a@2?relay-protocol=irn&symKey=0123456789abcdef");
    await page.screenshot({ path: join(ARTEFACTS, "wallet-modal-qr.png"), animations: "disabled" });
    await page.evaluate(() => window.__wallet.approve());
    await page.waitForSelector(".wallet-modal", { state: "detached" });
    await page.getByRole("dialog", { name: "Swap" }).waitFor();
    const reported = (await calls(page, "wallet_report_session")).map((c) => c.args.reason);
    assert.deepEqual(reported, ["restore_missing", "connected"]);
    const session = (await calls(page, "wallet_report_session"))[1].args.session;
    assert.deepEqual(Object.keys(session).sort(), ["address", "chains", "expiry", "peer_icon", "peer_name", "peer_url", "topic"]);
    assert.equal(session.address, ADDR);
    assert.deepEqual(browser.offsite, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("switches to the link for a wallet on this computer, opens and copies it", async () => {
    const page = await open({ connect: "approve", openFails: "No wallet app could open the link: not found" });
    await askSwap(page);
    await page.getByRole("button", { name: "Wallet on this computer" }).click();
    await page.getByText("Connect a wallet on this computer").waitFor();
    await page.getByRole("button", { name: "Open wallet app" }).click();
    await page.getByText("No wallet app could open the link: not found").waitFor();
    assert.deepEqual((await calls(page, "wallet_open_pairing")).map((c) => c.args), [
      { uri: "wc:7f6e5d4c3b2a@2?relay-protocol=irn&symKey=0123456789abcdef" },
    ]);
    await page.getByRole("button", { name: "Copy link" }).click();
    await page.getByRole("button", { name: "Copied" }).waitFor();
    await page.screenshot({ path: join(ARTEFACTS, "wallet-modal-link.png"), animations: "disabled" });
    await page.getByRole("button", { name: "Scan with phone instead" }).click();
    await page.waitForSelector(".wallet-qr canvas");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Scan with phone" }).waitFor();
    // Escape drops the waiting swap.
    await page.keyboard.press("Escape");
    await page.waitForSelector(".wallet-modal", { state: "detached" });
    await page.close();
  });

  it("shows a rejected pairing and brings the connect buttons back", async () => {
    const page = await open({ connect: "approve" });
    await askSwap(page);
    await page.getByRole("button", { name: "Scan with phone" }).click();
    await page.waitForSelector(".wallet-qr canvas");
    await page.evaluate(() => window.__wallet.reject());
    await page.getByText("The connection was rejected or timed out. Try again.").waitFor();
    await page.getByRole("button", { name: "Scan with phone" }).waitFor();
    await page.close();
  });

  it("gives up a pairing the relay does not answer after 20 s, naming a rejected registration", async () => {
    const page = await open({ connect: "hang", relayError: "Project not found" });
    // The clock moves only when the test moves it, so a slow machine reads the same.
    await page.clock.install();
    await page.clock.pauseAt(new Date(Date.now() + 60_000));
    await askSwap(page);
    await page.getByRole("button", { name: "Scan with phone" }).click();
    await page.clock.runFor(19_000);
    assert.deepEqual(await page.locator(".wallet-modal .screen-error").allTextContents(), []);
    assert.equal(await page.getByRole("button", { name: "Scan with phone" }).isDisabled(), true);
    await page.clock.runFor(1_500);
    await page
      .getByText(
        "Couldn't reach the WalletConnect relay: ZAVRO's WalletConnect registration was rejected. Please contact ZAVRO support.",
      )
      .waitFor();
    assert.equal(await page.getByRole("button", { name: "Scan with phone" }).isDisabled(), false);
    // The clock belongs to the whole browser context: let it run again for the next test.
    await page.clock.resume();
    await page.close();
  });

  it("shows a failed start and keeps the pairing buttons off", async () => {
    const page = await open({ startFails: "IndexedDB is unavailable" });
    await askSwap(page);
    await page.getByText("WalletConnect failed to start: IndexedDB is unavailable").waitFor();
    assert.equal(await page.getByRole("button", { name: "Scan with phone" }).isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Wallet on this computer" }).isDisabled(), true);
    await page.close();
  });
});

describe("the DEX Trading panel", () => {
  const txs = Array.from({ length: 7 }, (_, i) => ({
    hash: "0x" + String(i).padStart(64, "0"),
    chain_id: 8453,
    kind: "swap",
    summary: `Swap ${i + 1} USDC → WETH`,
    status: ["pending", "confirmed", "failed", "dropped"][i % 4],
    submitted_at: 1,
    updated_at: 1,
    explorer_url: `https://basescan.org/tx/${i}`,
  }));

  it("gives the connection texts the panel's width at 1024 and 1280 wide, its buttons inside it", async () => {
    const cases = [
      { name: "idle", wallet: { connect: "approve" } },
      { name: "pairing", wallet: { connect: "approve" }, pair: true },
      { name: "connected", wallet: { connected: true, chains: [1, 8453], health: "expiring" } },
    ];
    for (const width of [1024, 1280]) {
      for (const c of cases) {
        const page = await open(c.wallet);
        await page.setViewportSize({ width, height: width === 1024 ? 640 : 800 });
        const panel = await settingsPanel(page);
        if (c.pair) {
          await panel.getByRole("button", { name: "Scan with phone" }).click();
          await page.waitForSelector(".wallet-qr canvas");
        }
        await panel.scrollIntoViewIfNeeded();
        const rows = await panel.evaluate((p) => {
          const box = p.getBoundingClientRect();
          return [...p.querySelectorAll(":scope > .setting-row")].map((r) => ({
            text: r.textContent.slice(0, 30),
            // The text column of the row, and how far anything in the row reaches.
            column: r.firstElementChild.getBoundingClientRect().width,
            row: r.getBoundingClientRect().width,
            right: Math.max(...[...r.querySelectorAll("button")].map((b) => b.getBoundingClientRect().right), 0),
            panelRight: box.right,
          }));
        });
        assert.ok(rows.length > 0);
        for (const r of rows) {
          const where = `${c.name} at ${width}: ${r.text}`;
          // A column that holds only a QR code beside the text is fine; a text column is never squeezed.
          assert.ok(r.column >= Math.min(240, r.row / 2), `${where}: text column ${Math.round(r.column)} of ${Math.round(r.row)}`);
          assert.ok(r.right <= r.panelRight + 0.5, `${where}: a button reaches ${Math.round(r.right)} past ${Math.round(r.panelRight)}`);
        }
        await page.screenshot({ path: join(ARTEFACTS, `wallet-panel-${c.name}-${width}.png`), animations: "disabled" });
        await page.close();
      }
    }
  });

  it("shows the session, its networks, balances and the last five transactions", async () => {
    const page = await open({ connected: true, chains: [1, 8453], health: "expiring", extendError: "wallet did not acknowledge renewal", txs });
    const panel = await settingsPanel(page);
    await panel.getByText("Rainbow · 0x1111…1111").waitFor();
    assert.equal(await panel.locator(".wallet-badge.warn").first().textContent(), "Renewing soon");
    assert.match(await panel.textContent(), /Renews automatically · expires .* · renewal failed: wallet did not acknowledge renewal/);
    const chips = await panel.locator(".wallet-chip").evaluateAll((els) => els.map((e) => [e.textContent, e.className, e.title]));
    assert.deepEqual(chips, [
      ["Ethereum", "wallet-chip", "Approved by wallet"],
      ["Arbitrum", "wallet-chip off", "Not approved by this wallet"],
      ["Base", "wallet-chip", "Approved by wallet"],
      ["Polygon", "wallet-chip off", "Not approved by this wallet"],
      ["Avalanche", "wallet-chip off", "Not approved by this wallet"],
    ]);
    await panel.locator(".wallet-balance-line").first().waitFor();
    const lines = await panel.locator(".wallet-balances-row").first().locator(".wallet-balance-line").allTextContents();
    assert.deepEqual(lines, ["Ethereum1.2346 ETH · 2,500.5 USDC", "ArbitrumUnavailable", "BaseNo balances"]);
    // The reason sits once below the lines, its raw text behind the sentence.
    assert.equal(await page.locator(".wallet-balances .error-group-sentence").innerText(), "Arbitrum can't be read right now.");
    assert.equal(await page.locator(".wallet-balances .error-group-details li").textContent(), "Arbitrum: rpc timed out");
    const shown = await panel.locator(".wallet-tx").evaluateAll((els) => els.map((e) => e.querySelector(".wallet-badge").textContent));
    assert.deepEqual(shown, ["Pending", "Confirmed", "Failed", "Not mined", "Pending"]);
    await panel.locator(".wallet-tx").nth(1).getByRole("button", { name: "Explorer" }).click();
    await page.waitForFunction(() => window.__fake.callsOf("open_external").length === 1);
    assert.deepEqual((await calls(page, "open_external"))[0].args, { url: "https://basescan.org/tx/1" });
    // Reconnect shows for a session that is not plainly connected.
    await panel.getByRole("button", { name: "Reconnect" }).waitFor();
    const size = page.viewportSize();
    await page.setViewportSize({ width: size.width, height: 1400 });
    await page.screenshot({ path: join(ARTEFACTS, "wallet-panel-session.png"), animations: "disabled" });
    await page.setViewportSize(size);
    // Disconnecting ends the session in the client and reports it.
    await panel.getByRole("button", { name: "Disconnect" }).click();
    await panel.getByRole("button", { name: "Scan with phone" }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__wallet.disconnects), [
      { topic: "topic-1", reason: { code: 6000, message: "User disconnected." } },
    ]);
    assert.equal((await calls(page, "wallet_report_session")).at(-1).args.reason, "user_disconnect");
    await page.close();
  });

  it("reloads the transactions on every wallet-tx-updated and hides an empty list", async () => {
    const page = await open({ connected: true });
    const panel = await settingsPanel(page);
    await panel.getByText("Balances", { exact: true }).waitFor();
    assert.equal(await panel.getByText("Recent transactions").count(), 0);
    await page.evaluate((t) => {
      window.__fake.handle("wallet_transactions", () => [t]);
      window.__fake.emit("wallet-tx-updated", t);
    }, txs[1]);
    await panel.getByText("Recent transactions").waitFor();
    assert.equal(await panel.locator(".wallet-tx").textContent(), "ConfirmedSwap 2 USDC → WETHExplorer");
    await page.close();
  });

  it("turns Hyperliquid trading on through one typed-data signature, and off", async () => {
    const page = await open({ connected: true });
    const panel = await settingsPanel(page);
    await panel.getByText("Trade Hyperliquid perps and spot from ZAVRO.", { exact: false }).waitFor();
    const keyCalls = (await calls(page, "key_status")).length;
    await page.evaluate(() => (window.__wallet.answers.eth_signTypedData_v4 = "hang"));
    await panel.getByRole("button", { name: "Enable trading" }).click();
    await panel.getByText("Approve the request in your wallet…").waitFor();
    assert.equal(await panel.getByRole("button", { name: "Waiting…" }).isDisabled(), true);
    const sent = await page.evaluate(() => window.__wallet.requests);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].method, "eth_signTypedData_v4");
    assert.equal(sent[0].chainId, "eip155:42161");
    assert.equal(sent[0].params[0], ADDR);
    const begin = (await page.evaluate(() => window.__fake.handlers.hyperliquid_enable_begin())).typed_data;
    assert.deepEqual(JSON.parse(sent[0].params[1]), begin);
    await page.close();

    const page2 = await open({ connected: true });
    const panel2 = await settingsPanel(page2);
    await panel2.getByRole("button", { name: "Enable trading" }).click();
    await panel2.getByText("via agent 0x9999…9999", { exact: false }).waitFor();
    assert.match(await panel2.textContent(), /Enabled Trading for 0x1111…1111 via agent 0x9999…9999\. It can place and cancel orders but can never withdraw\./);
    assert.equal((await calls(page2, "hyperliquid_enable_finish"))[0].args.signature, "0x" + "5".repeat(130));
    await page2.waitForFunction((n) => window.__fake.callsOf("key_status").length > n, keyCalls);
    await panel2.getByRole("button", { name: "Turn off" }).click();
    await panel2.getByRole("button", { name: "Enable trading" }).waitFor();
    await page2.close();
  });

  it("says when Hyperliquid trades for another wallet, and shows a refused signature", async () => {
    const page = await open({
      connected: true,
      hyperliquid: { enabled: true, account: "0x2222222222222222222222222222222222222222", agent: "0x9999999999999999999999999999999999999999" },
    });
    const panel = await settingsPanel(page);
    await panel.getByText("(This is a different wallet from the one connected now.)", { exact: false }).waitFor();
    await page.close();

    const page2 = await open({ connected: true, answers: { eth_signTypedData_v4: { error: { code: 4001, message: "User rejected" } } } });
    const panel2 = await settingsPanel(page2);
    await panel2.getByRole("button", { name: "Enable trading" }).click();
    await panel2.locator(".modal-error").getByText("Request rejected in your wallet.").waitFor();
    assert.equal((await calls(page2, "hyperliquid_enable_finish")).length, 0);
    await page2.close();
  });
});
