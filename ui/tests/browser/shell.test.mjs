// The interface's frame in a real browser against a fake core.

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

const onboarded = { settings: { onboarding_done: true } };
const calls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c), cmd);

describe("the shell", () => {
  it("starts against the core, in the dark look, and loads nothing from the network", async () => {
    const page = await browser.page({ settings: { onboarding_done: true, sfox_environment: "production", mystery: 7 } });
    assert.equal(await page.title(), "ZAVRO Helix");
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    assert.deepEqual(await page.locator(".nav-item").allTextContents(), [
      "Chat & Trade", "Portfolios", "Rules", "Reports", "Settings",
    ]);
    assert.equal((await page.textContent(".status-line")).replace(/\s/g, ""), "DryRun·Production");
    // The wallet's calls come after the first paint: wait for each, then
    // check that none was asked twice.
    const startup = ["get_pause_state", "get_settings", "key_status", "wallet_status", "wallet_config"];
    await page.waitForFunction((cmds) => cmds.every((c) => window.__fake.callsOf(c).length > 0), startup);
    for (const cmd of startup) {
      assert.equal((await calls(page, cmd)).length, 1, cmd);
    }
    // The fonts come with the page.
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.evaluate(() => document.fonts.check('13px "Plus Jakarta Sans"')), true);
    assert.deepEqual(browser.offsite, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("switches tabs, with the assistant column beside every tab but Settings", async () => {
    const page = await browser.page(onboarded);
    for (const [tab, title] of [
      ["Chat & Trade", "Chat & Trade"], ["Portfolios", "Portfolios"], ["Rules", "Rules"],
      ["Reports", "Reports"], ["Settings", "Settings"],
    ]) {
      await page.click(`.nav-item:has-text("${tab}")`);
      assert.equal(await page.textContent(".screen-title"), title);
      assert.equal(await page.getAttribute(".nav-item.active", "aria-current"), "page");
      assert.equal(await page.textContent(".nav-item.active"), tab);
      assert.equal(await page.isVisible(".chat-col"), tab !== "Settings", tab);
      await page.screenshot({ path: join(ARTEFACTS, `tab-${tab.replace(/\W+/g, "-").toLowerCase()}.png`), animations: "disabled" });
    }
    await page.click('.nav-item:has-text("Rules")');
    assert.equal(await page.getAttribute(".chat-col", "data-view-context"), '{"tab":"Rules"}');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("zavro-open-smart-chart", { detail: { pair: "ethusd" } })));
    await page.click('.nav-item:has-text("Chat & Trade")');
    assert.equal(await page.getAttribute(".chat-col", "data-view-context"), '{"tab":"Smart Chart","pair":"ethusd"}');
    await page.close();
  });

  it("keeps the frame's widths at the smallest window", async () => {
    const page = await browser.page(onboarded);
    await page.setViewportSize({ width: 1024, height: 640 });
    const width = (sel) => page.$eval(sel, (e) => e.getBoundingClientRect().width);
    assert.equal(await width(".sidebar"), 220);
    assert.ok((await width(".chat-col")) >= 320);
    assert.ok((await width(".screen")) > 0);
    await page.screenshot({ path: join(ARTEFACTS, "window-1024x640.png"), animations: "disabled" });
    await page.close();
  });

  it("folds the assistant column into a rail and remembers it over a restart", async () => {
    const page = await browser.page(onboarded);
    await page.click('.chat-col button[aria-label="Collapse AI Chat"]');
    assert.equal(await page.isVisible(".chat-col"), false);
    await page.reload();
    await page.waitForSelector(".app[data-ready]");
    await page.waitForSelector('[aria-label="Expand AI Chat"]');
    await page.click('[aria-label="Expand AI Chat"]');
    assert.equal(await page.isVisible(".chat-col"), true);
    assert.equal(await page.evaluate(() => localStorage.getItem("zavro.chatCollapsed")), "0");
    await page.close();
  });
});

describe("notifications", () => {
  it("pops up an alert as text, chimes, flashes the books and lets it go after 8 s", async () => {
    const page = await browser.page(onboarded);
    // The page's clock stands still except when the test moves it.
    await page.clock.install();
    await page.clock.pauseAt(new Date(Date.now() + 60_000));
    await page.evaluate(() => {
      window.__flashes = [];
      window.addEventListener("zavro-ob-flash", (e) => window.__flashes.push(e.detail));
      window.__fake.emit("watcher-notification", {
        title: "BTC above 100k",
        body: '<img src="x" onerror="window.__pwned=1">',
        type: "alert",
        ts: 1700000000000,
        highlights: [{ platform: "okx", side: "buy", price: 100000, is_perp: false }],
      });
    });
    const toast = page.locator(".alert-toast");
    await toast.waitFor();
    assert.equal(await toast.locator(".alert-toast-title").textContent(), "BTC above 100k");
    assert.equal(await toast.locator(".alert-toast-body").textContent(), '<img src="x" onerror="window.__pwned=1">');
    assert.equal(await toast.locator("img").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    const tones = await page.evaluate(() => window.__fake.tones);
    assert.deepEqual(tones.map((t) => [t.f, t.start]), [[880, 10], [1175, 10.18]]);
    assert.deepEqual(tones[0].ramps, [["set", 0, 10], ["lin", 0.5, 10.01], ["exp", 0.001, 10.35]]);
    assert.deepEqual(await page.evaluate(() => window.__flashes.map((f) => f.ts)), [1700000000000]);
    assert.equal(await page.evaluate(() => window.__zavroLastFlash.highlights[0].platform), "okx");
    await page.screenshot({ path: join(ARTEFACTS, "toast-alert.png"), animations: "disabled" });
    await page.clock.runFor(7_900);
    assert.equal(await toast.count(), 1);
    await page.clock.runFor(200);
    assert.equal(await toast.count(), 0);
    assert.equal(await page.getAttribute(".app", "data-activity-count"), "1");
    await page.close();
  });

  it("keeps order and error notifications in the activity list only; a wallet one stays until Reconnect", async () => {
    const page = await browser.page({ settings: { onboarding_done: true, alerts_popup: false, alerts_sound: false } });
    await page.evaluate(() => {
      window.__fake.emit("watcher-notification", { title: "Order placed", body: "BUY 1 BTC-USD", type: "order", ts: 1 });
      window.__fake.emit("watcher-notification", { title: "Order failed", body: "x", type: "error", ts: 2 });
      window.__fake.emit("watcher-notification", { title: "BTC", type: "alert", ts: 3 });
      window.__fake.emit("watcher-notification", { title: "Wallet disconnected", body: "The wallet connection was lost. Reconnect in Settings → DEX Trading.", type: "wallet", ts: 4 });
    });
    const toast = page.locator(".alert-toast");
    await toast.waitFor();
    assert.equal(await toast.count(), 1);
    assert.equal(await toast.locator(".alert-toast-title").textContent(), "Wallet disconnected");
    assert.equal(await page.getAttribute(".app", "data-activity-count"), "4");
    assert.deepEqual(await page.evaluate(() => window.__fake.tones), []);
    await page.click('.alert-toast button:has-text("Reconnect")');
    assert.equal(await toast.count(), 0);
    assert.equal(await page.textContent(".nav-item.active"), "Settings");
    await page.close();
  });
});

describe("the pause switch", () => {
  it("asks the core and changes only when the core says so", async () => {
    const page = await browser.page({ ...onboarded, holdPauseEvent: true });
    await page.click(".pause-toggle");
    await page.click(".pause-toggle");
    assert.deepEqual((await calls(page, "set_pause_state")).map((c) => c.args), [{ paused: true }, { paused: true }]);
    assert.equal(await page.textContent(".pause-toggle"), "Pause All");
    assert.equal(await page.locator(".pause-banner").count(), 0);
    await page.evaluate(() => window.__fake.emit("pause-state-changed", true));
    await page.waitForSelector(".pause-banner");
    assert.equal(await page.textContent(".pause-banner"), "All Adapters Paused — No orders or AI calls will be made");
    assert.equal(await page.textContent(".pause-toggle"), "Resume All");
    assert.equal(await page.getAttribute(".pause-toggle", "aria-pressed"), "true");
    await page.screenshot({ path: join(ARTEFACTS, "paused.png"), animations: "disabled" });
    await page.close();
  });
});

describe("the welcome dialog", () => {
  it("comes back after a restart unless told not to, and then never again", async () => {
    const page = await browser.page({});
    const dialog = page.getByRole("dialog", { name: "Get started" });
    await dialog.waitFor();
    await page.screenshot({ path: join(ARTEFACTS, "welcome.png"), animations: "disabled" });
    await dialog.getByRole("button", { name: "I'll do it later" }).click();
    assert.equal(await dialog.count(), 0);
    assert.equal((await calls(page, "save_settings")).length, 0);

    await page.reload();
    await dialog.waitFor();
    await dialog.getByLabel("Don't show this again").check();
    await dialog.getByRole("button", { name: "Take me to Settings" }).click();
    assert.equal(await page.textContent(".nav-item.active"), "Settings");
    const saves = await calls(page, "save_settings");
    assert.equal(saves.length, 1);
    assert.equal(saves[0].args.settings.onboarding_done, true);
    assert.equal(saves[0].args.settings.alerts_volume, 0.5);

    await page.reload();
    await page.waitForSelector(".app[data-ready]");
    assert.equal(await dialog.count(), 0);
    await page.close();
  });
});

describe("the update banner", () => {
  const update = { rid: 3, version: "0.2.0", currentVersion: "0.1.2", date: "2026-12-01", body: "" };

  it("offers a newer release, installs it and restarts", async () => {
    const page = await browser.page({ ...onboarded, update });
    const banner = page.locator(".update-banner");
    await banner.waitFor();
    assert.match(await banner.textContent(), /ZAVRO Helix 0\.2\.0 is available\./);
    await page.screenshot({ path: join(ARTEFACTS, "update-banner.png"), animations: "disabled" });
    await banner.getByRole("button", { name: "Install & Restart" }).click();
    await page.waitForFunction(() => window.__fake.callsOf("plugin:process|restart").length === 1);
    assert.deepEqual((await calls(page, "plugin:updater|download_and_install")).map((c) => c.args), [{ rid: 3 }]);
    await page.close();
  });

  it("shows a failed install and allows another try; Later hides it", async () => {
    const page = await browser.page({ ...onboarded, update, installFails: true });
    const banner = page.locator(".update-banner");
    await banner.getByRole("button", { name: "Install & Restart" }).click();
    await page.waitForSelector('.update-banner:has-text("Update failed: signature did not verify")');
    assert.equal(await banner.getByRole("button", { name: "Install & Restart" }).isEnabled(), true);
    assert.equal((await calls(page, "plugin:process|restart")).length, 0);
    await banner.getByRole("button", { name: "Later" }).click();
    assert.equal(await banner.count(), 0);
    await page.close();
  });

  it("shows nothing when there is no newer release", async () => {
    const page = await browser.page(onboarded);
    await page.waitForFunction(() => window.__fake.callsOf("plugin:updater|check").length === 1);
    assert.equal(await page.locator(".update-banner").count(), 0);
    await page.close();
  });
});

describe("the connections panel and the wallet modal", () => {
  it("lists the enabled venues and focuses the one clicked", async () => {
    const keys = { kraken_api_key: true, kraken_private_key: true };
    const page = await browser.page({ keys, settings: { onboarding_done: true, exchanges_enabled: { uniswap: true } } });
    assert.deepEqual(await page.locator(".conn-row .conn-label").allTextContents(), ["Kraken", "Uniswap"]);
    await page.click('.conn-row:has-text("Kraken")');
    assert.equal(await page.textContent(".conn-row.active"), "Kraken");
    await page.screenshot({ path: join(ARTEFACTS, "connections.png"), animations: "disabled" });
    await page.click('.conn-row:has-text("All Platforms")');
    assert.equal(await page.textContent(".conn-row.active"), " All Platforms");
    await page.close();
  });

  it("asks for a wallet when a swap is wanted without one, and Escape drops the request", async () => {
    const page = await browser.page(onboarded);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("zavro-open-swap", { detail: { base: "ETH", side: "buy", venue: "uniswap" } })));
    const modal = page.getByRole("dialog", { name: "Connect your wallet" });
    await modal.waitFor();
    await page.screenshot({ path: join(ARTEFACTS, "wallet-modal.png"), animations: "disabled" });
    await page.keyboard.press("Escape");
    assert.equal(await modal.count(), 0);
    await page.close();
  });
});

describe("the assistant column's width", () => {
  it("honours a stored width from 320 to 900 px only, and stores a dragged one", async () => {
    const colWidth = (page) => page.$eval(".chat-col", (e) => Math.round(e.getBoundingClientRect().width));
    for (const [stored, expected] of [["500", 500], ["1200", 420], ["200", 420], ["wide", 420]]) {
      const page = await browser.page(onboarded);
      await page.evaluate((w) => localStorage.setItem("zavro.chatColW", w), stored);
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      assert.equal(await colWidth(page), expected, stored);
      await page.close();
    }
    const page = await browser.page(onboarded);
    const handle = await page.$eval(".chat-col-resizer", (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.mouse.move(handle.x, handle.y);
    await page.mouse.down();
    await page.mouse.move(handle.x - 200, handle.y, { steps: 4 });
    assert.equal(await page.getAttribute(".chat-col-resizer", "class"), "chat-col-resizer dragging");
    await page.mouse.up();
    const width = await colWidth(page);
    assert.ok(width > 560 && width < 660, String(width));
    assert.equal(await page.evaluate(() => localStorage.getItem("zavro.chatColW")), String(width));
    await page.close();
  });
});

describe("requests between screens", () => {
  it("opens the waiting swap once a wallet connects, and a rebalance request switches to Portfolios", async () => {
    const page = await browser.page(onboarded);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("zavro-open-swap", { detail: { base: "ETH", side: "buy", venue: "uniswap" } })));
    await page.getByRole("dialog", { name: "Connect your wallet" }).waitFor();
    await page.evaluate(() =>
      window.__fake.emit("wallet-session-changed", {
        session: { topic: "t", address: "0x" + "cd".repeat(20), chains: [1], expiry: 2e9 },
        health: "connected",
      }),
    );
    await page.waitForSelector('[data-slot="swap-dialog"]', { state: "attached" });
    assert.equal(await page.getByRole("dialog", { name: "Connect your wallet" }).count(), 0);
    assert.equal(await page.getAttribute('[data-slot="swap-dialog"]', "data-key"), "swap");
    assert.equal(await page.textContent('.conn-row[title="Wallet: Connected"]'), "Wallet · 0xcdcd…cdcd");

    await page.evaluate(() => window.__fake.emit("wallet-rebalance-request", { template_id: "tpl_1", template_name: "Core", source: "chat" }));
    await page.waitForSelector('.nav-item.active:has-text("Portfolios")');
    assert.equal(await page.locator('[data-slot="wallet-portfolio-manager"]').count(), 1);
    await page.close();
  });

  it("opens Settings when a screen asks for one of its sections", async () => {
    const page = await browser.page(onboarded);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("zavro-open-settings", { detail: { section: "exchanges" } })));
    await page.waitForSelector('.nav-item.active:has-text("Settings")');
    await page.close();
  });
});
