// The Settings screen in a real browser against a fake core that keeps the
// keychain's presence map, the sign-ins and the pairing token the way the
// real one does.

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

// Runs in the page after the harness's fake core. Options (from the test):
// keys, signedIn, accountValues, reject {venue: message}, testFails {venue: message},
// clearFails {key: message}.
function accountsCore() {
  const fake = window.__fake;
  const o = fake.options;
  const keys = { ...(o.keys ?? {}) };
  const signedIn = { ...(o.signedIn ?? {}) };
  let token = "tok/1+a";
  let revoked = 0;
  Object.assign(fake.handlers, {
    "plugin:app|version": () => "0.1.2",
    key_status: () => ({ ...keys }),
    save_keys: ({ keys: given }) => {
      for (const [name, value] of Object.entries(given)) if (String(value).trim()) keys[name] = true;
      return null;
    },
    clear_key: ({ account }) => {
      if (o.clearFails?.[account]) throw o.clearFails[account];
      delete keys[account];
      return null;
    },
    get_account_value: ({ account }) => o.accountValues?.[account] ?? null,
    verify_exchange_account: ({ platform }) => {
      if (o.reject?.[platform]) throw o.reject[platform];
      return "Account verified (2 balances)";
    },
    test_exchange_connection: ({ platform }) => {
      if (o.testFails?.[platform]) throw o.testFails[platform];
      if (fake.testReport) return fake.testReport;
      return "✓ balances: 2\n✓ price: 50000";
    },
    oauth_status: ({ platform }) => signedIn[platform] === true,
    // Held open until the test lets the browser sign-in finish.
    oauth_connect: ({ platform }) =>
      new Promise((resolve, reject) => {
        fake.oauth = {
          finish() {
            signedIn[platform] = true;
            keys[`${platform}_oauth`] = true;
            resolve(null);
          },
          fail: (text) => reject(text),
        };
      }),
    oauth_disconnect: ({ platform }) => {
      signedIn[platform] = false;
      delete keys[`${platform}_oauth`];
      return null;
    },
    mobile_pairing_info: () => ({ ip: "192.168.1.20", port: 7422, token, enabled: true }),
    mobile_revoke_token: () => {
      token = `tok/${++revoked + 1}+b`;
      return token;
    },
  });
  // What the page writes to its console, to look for secrets in.
  fake.console = [];
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      fake.console.push(args.map(String).join(" "));
      original(...args);
    };
  }
}

const calls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd);
const lastSaved = async (page) => (await calls(page, "save_settings")).at(-1)?.settings;

async function openSettings(options = {}) {
  const page = await browser.page({ ...options, settings: { onboarding_done: true, ...(options.settings ?? {}) } }, accountsCore);
  await page.click('.nav-item:has-text("Settings")');
  await page.waitForSelector(".settings-cols");
  await page.waitForFunction(() => window.__fake.callsOf("key_status").length >= 2);
  return page;
}

const row = (page, venue) => page.locator(`.account-row[data-venue="${venue}"]`);

// The screen scrolls inside the window: a tall window shows all of it.
async function shot(page, name) {
  const size = page.viewportSize();
  await page.setViewportSize({ width: size.width, height: 1500 });
  await page.screenshot({ path: join(ARTEFACTS, `${name}.png`), animations: "disabled" });
  await page.setViewportSize(size);
}

const readQr = (page) => readQrAt(page, ".pairing-qr canvas");

describe("the Settings screen", () => {
  it("hands every setting it offers to save_settings as the whole record", async () => {
    const page = await openSettings({ keys: { gemini: true } });
    assert.equal(await page.textContent(".screen-sub"), "v0.1.2");
    const field = (label) => page.getByLabel(label, { exact: true });
    // The preview goes through the shell's own alert path: popup and chime.
    await page.click('button:has-text("Preview")');
    await page.waitForSelector(".alert-toast");
    assert.equal(await page.textContent(".alert-toast-title"), "Alert: Test");
    assert.equal(await page.textContent(".alert-toast-body"), "This is what an alert popup looks like.");
    assert.ok((await page.evaluate(() => window.__fake.tones.length)) > 0);
    await page.click(".alert-toast-close");
    const steps = [
      ["dry run off", () => field("Dry-run mode").click(), { dry_run: false }],
      ["max order 250", async () => (await field("Max order size (USD)").fill("250"), field("Max order size (USD)").blur()), { max_order_usd: 250 }],
      ["max order abc", async () => {
        await field("Max order size (USD)").fill("");
        await field("Max order size (USD)").pressSequentially("abc");
        await field("Max order size (USD)").press("Enter");
      }, null],
      ["poll 1 minute", () => field("Price poll interval").selectOption("60000"), { poll_ms: 60000 }],
      ["popup off", () => field("Popup on alert").click(), { alerts_popup: false }],
      ["sound off", () => field("Sound on alert").click(), { alerts_sound: false }],
      ["volume", async () => {
        // A slider is dragged through several values, not typed into: the
        // values as React sees a drag, and one save when it is let go.
        const before = (await calls(page, "save_settings")).length;
        await field("Volume").evaluate((el) => {
          for (const v of ["0.4", "0.3", "0.25"]) {
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v);
            el.dispatchEvent(new Event("input", { bubbles: true }));
          }
        });
        assert.equal(await page.textContent(".setting-value"), "25%");
        assert.equal((await calls(page, "save_settings")).length, before, "no save while dragging");
        await field("Volume").dispatchEvent("pointerup");
      }, { alerts_volume: 0.25 }],
      ["bridge on", () => field("Local mobile bridge").click(), { mobile_enabled: true }],
      ["port 70000", async () => (await field("Port").fill("70000"), field("Port").press("Enter")), null],
      ["port 99999 says why", async () => {
        await field("Port").fill("99999");
        await field("Port").press("Enter");
        assert.equal(await page.textContent("#port-error"), "A port is a whole number from 1024 to 65535: “99999” is outside.");
        for (const [width, height] of [[1024, 640], [1280, 800]]) {
          await page.setViewportSize({ width, height });
          await field("Port").scrollIntoViewIfNeeded();
          await page.screenshot({ path: join(ARTEFACTS, `settings-port-refused-${width}x${height}.png`), animations: "disabled" });
        }
      }, null],
      ["port 8080", async () => {
        await field("Port").fill("8080");
        await field("Port").press("Enter");
        assert.equal(await page.locator("#port-error").count(), 0);
      }, { mobile_port: 8080 }],
      ["budget 30000", async () => (await field("Gemini thinking budget").fill("30000"), field("Gemini thinking budget").press("Enter")), null],
      ["budget 2048", async () => (await field("Gemini thinking budget").fill("2048"), field("Gemini thinking budget").press("Enter")), { gemini_thinking_budget: 2048 }],
      ["Gemini off", () => field("Gemini (Google) enabled").click(), { exchanges_enabled: { gemini: false } }],
    ];
    let record = null;
    let count = (await calls(page, "save_settings")).length;
    for (const [what, act, patch] of steps) {
      await act();
      if (patch === null) {
        // Out of range: nothing goes to the core.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
        assert.equal((await calls(page, "save_settings")).length, count, what);
        continue;
      }
      await page.waitForFunction((n) => window.__fake.callsOf("save_settings").length > n, count);
      count = (await calls(page, "save_settings")).length;
      const saved = await lastSaved(page);
      // The first save shows the record the shell holds; every later one
      // is that record with exactly the changed fields laid over it.
      record = record === null ? { ...saved } : { ...record, ...patch };
      assert.deepEqual(saved, record, what);
      assert.deepEqual(Object.fromEntries(Object.keys(patch).map((k) => [k, saved[k]])), patch, what);
    }
    assert.equal(await page.isVisible(".setting-alert:has-text('LIVE TRADING ENABLED')"), true);
    assert.equal(await page.textContent(".setting-value"), "25%");
    // Providers without a key cannot be switched.
    const claude = field("Claude (Anthropic) enabled");
    assert.equal(await claude.isDisabled(), true);
    assert.equal(await claude.getAttribute("title"), "Connect to enable");
    await shot(page, "settings");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("saves a venue's keys to the keychain only, tests the connection and clears them", async () => {
    const page = await openSettings();
    assert.equal(await page.textContent(".accounts-card .empty"), "No exchange connected yet.");
    // Binance serves public data: adding it only switches it on.
    await page.selectOption(".exchange-add-select", "binance");
    await row(page, "binance").waitFor();
    assert.deepEqual((await lastSaved(page)).exchanges_enabled, { binance: true });
    assert.equal(await row(page, "binance").locator(".tag-status").textContent(), "Public data");

    await row(page, "binance").locator('button:has-text("Add API Key")').click();
    await page.waitForSelector('.account-edit[data-venue="binance"]');
    await page.waitForFunction(() => document.activeElement?.getAttribute("name") === "binance_api_key");
    const secret = "sEcReT-binance-8f2c";
    await page.fill('[name="binance_api_key"]', "  key-binance-31  ");
    await page.fill('[name="binance_secret_key"]', secret);
    assert.equal(await page.getAttribute('[name="binance_secret_key"]', "type"), "password");
    await page.click('.account-edit button:has-text("Show")');
    assert.equal(await page.getAttribute('[name="binance_secret_key"]', "type"), "text");
    await shot(page, "settings-keys-form");
    await page.click('.key-form-submit:has-text("Connect")');
    await page.waitForSelector(".account-edit", { state: "detached" });

    assert.deepEqual(await calls(page, "save_keys"), [{ keys: { binance_api_key: "key-binance-31", binance_secret_key: secret } }]);
    await row(page, "binance").locator(".tag-status:has-text('Connected')").waitFor();
    assert.equal(await row(page, "binance").locator(".tag-status").getAttribute("title"), "Account verified (2 balances)");
    assert.deepEqual(await calls(page, "verify_exchange_account"), [{ platform: "binance" }]);

    // The secret is nowhere the page keeps things.
    const traces = await page.evaluate(() => ({
      html: document.documentElement.outerHTML,
      inputs: [...document.querySelectorAll("input, textarea")].map((e) => e.value).join("\n"),
      local: JSON.stringify({ ...localStorage }),
      session: JSON.stringify({ ...sessionStorage }),
      console: window.__fake.console.join("\n"),
    }));
    for (const [where, text] of Object.entries(traces)) assert.equal(text.includes(secret), false, where);
    // Opening the form again shows empty fields: nothing comes back.
    await row(page, "binance").locator('button:has-text("Update")').click();
    assert.equal(await page.inputValue('[name="binance_secret_key"]'), "");
    await page.waitForFunction(() => document.activeElement?.getAttribute("name") === "binance_api_key");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".account-edit", { state: "detached" });

    await row(page, "binance").locator('button:has-text("Test")').click();
    await row(page, "binance").locator(".exchange-test-result.ok").waitFor();
    assert.equal(await row(page, "binance").locator(".exchange-test-result").textContent(), "✓ balances: 2\n✓ price: 50000");
    await shot(page, "settings-connected");
    // A report with a refused check is a refusal: the row's sentence in the
    // refusal colour, the venue's reply behind Details.
    const report = '✗ balances: Binance HTTP 401 Unauthorized: {"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."}\n✓ price: 50000';
    await page.evaluate((r) => (window.__fake.testReport = r), report);
    await row(page, "binance").locator('button:has-text("Test")').click();
    const refused = row(page, "binance").locator(".exchange-test-result.err");
    await refused.waitFor();
    assert.equal(await row(page, "binance").locator(".exchange-test-result.ok").count(), 0);
    assert.equal(
      await refused.innerText(),
      "Binance didn't accept the saved key: Invalid API-key, IP, or permissions for action. Prices still come from its public feed.\nDetails",
    );
    assert.equal(await refused.locator(".error-detail .mono").textContent(), report);
    for (const [width, height] of [[1024, 640], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      await refused.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(ARTEFACTS, `settings-test-refused-${width}x${height}.png`), animations: "disabled" });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.evaluate(() => (window.__fake.testReport = null));

    await row(page, "binance").locator('button:has-text("Remove")').click();
    await page.waitForSelector(".accounts-card .empty");
    assert.deepEqual(await calls(page, "clear_key"), [{ account: "binance_api_key" }, { account: "binance_secret_key" }]);
    assert.deepEqual((await lastSaved(page)).exchanges_enabled, {});
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("removes a key set the venue refuses, says why in a sentence, and checks every field before sending", async () => {
    const refusal = 'Binance HTTP 401 Unauthorized: {"code": -2015, "msg": "Invalid API-key, IP, or permissions for action."}';
    const page = await openSettings({ reject: { kraken: "EAPI:Invalid key", binance: refusal } });
    await page.selectOption(".exchange-add-select", "kraken");
    await row(page, "kraken").locator('button:has-text("Add API Key")').click();
    await page.fill('[name="kraken_api_key"]', "k");
    await page.fill('[name="kraken_private_key"]', "wrong-private");
    await page.click('.key-form-submit:has-text("Connect")');
    await page.waitForSelector(".settings-error");
    const causes =
      " This usually means the key's IP allow-list leaves out this computer, or the key lacks a permission it needs (reading balances, trading). What you typed is still in the form.";
    assert.equal(
      await page.textContent(".settings-error-text"),
      "Kraken didn't accept these keys: EAPI:Invalid key. The keys weren't saved; Kraken stays on public data." + causes,
    );
    assert.deepEqual(await calls(page, "clear_key"), [{ account: "kraken_api_key" }, { account: "kraken_private_key" }]);
    // The form stays open with what was typed.
    assert.equal(await page.inputValue('[name="kraken_private_key"]'), "wrong-private");
    await page.click('.account-edit button:has-text("Cancel")');

    // A venue's JSON refusal: its own reason in the sentence, the raw reply behind Details.
    await page.selectOption(".exchange-add-select", "binance");
    await row(page, "binance").locator('button:has-text("Add API Key")').click();
    await page.fill('[name="binance_api_key"]', "key-binance");
    await page.fill('[name="binance_secret_key"]', "secret-1");
    await page.click('.key-form-submit:has-text("Connect")');
    await page.waitForFunction(() => /Binance didn't accept/.test(document.querySelector(".settings-error-text")?.textContent ?? ""));
    assert.equal(
      await page.textContent(".settings-error-text"),
      "Binance didn't accept these keys: Invalid API-key, IP, or permissions for action. The keys weren't saved; Binance stays on public data." + causes,
    );
    assert.equal(await page.textContent(".settings-error .error-detail .mono"), refusal);
    assert.equal(await page.inputValue('[name="binance_api_key"]'), "key-binance");
    assert.equal(await page.inputValue('[name="binance_secret_key"]'), "secret-1");
    await shot(page, "settings-keys-refused");
    await page.click('.account-edit button:has-text("Cancel")');
    assert.equal(await row(page, "kraken").locator(".tag-status").textContent(), "Public data");

    await page.selectOption(".exchange-add-select", "polymarket_us");
    await page.fill('[name="polymarket_us_api_key_id"]', "id");
    await page.click('.key-form-submit:has-text("Connect")');
    assert.equal(await page.textContent(".settings-error"), "Missing Secret Key (Ed25519)");
    assert.equal((await calls(page, "save_keys")).length, 2);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("refuses a max order size that is not a number or is negative, and only 0 turns the cap off", async () => {
    const page = await openSettings({ settings: { max_order_usd: 100 } });
    const field = page.getByLabel("Max order size (USD)", { exact: true });
    const before = (await calls(page, "save_settings")).length;
    const refusals = [
      ["-5", "The max order size can't be negative. Enter 0 to turn the cap off."],
      ["$500", '"$500" is not a number. Enter the largest order in dollars, or 0 to turn the cap off.'],
      ["5OO", '"5OO" is not a number. Enter the largest order in dollars, or 0 to turn the cap off.'],
      ["abc", '"abc" is not a number. Enter the largest order in dollars, or 0 to turn the cap off.'],
      ["", "Enter the largest order in dollars, or 0 to turn the cap off."],
    ];
    for (const [typed, sentence] of refusals) {
      await field.fill(typed);
      await field.press("Enter");
      await page.waitForSelector(".setting-field-error");
      assert.equal(await page.textContent(".setting-field-error"), sentence, typed);
      assert.equal(await field.getAttribute("aria-invalid"), "true", typed);
    }
    await field.fill("5OO");
    await field.press("Enter");
    for (const size of [{ width: 1024, height: 640 }, { width: 1280, height: 800 }]) {
      await page.setViewportSize(size);
      await field.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(ARTEFACTS, `settings-max-order-refused-${size.width}.png`), animations: "disabled" });
    }
    assert.equal((await calls(page, "save_settings")).length, before, "nothing saved: the previous cap stays");
    await field.fill("0");
    await field.press("Enter");
    await page.waitForFunction((n) => window.__fake.callsOf("save_settings").length > n, before);
    assert.equal((await lastSaved(page)).max_order_usd, 0);
    await page.waitForSelector(".setting-field-error", { state: "detached" });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("tells a venue that could not be reached from one that refused, and keeps what was typed", async () => {
    const offline = "error sending request to https://api.binance.com/api/v3/account: could not resolve host api.binance.com";
    const page = await openSettings({
      reject: { binance: offline, kalshi: 'Kalshi PEM parse error: invalid private key PEM: no "-----BEGIN ...-----" line found' },
    });
    await page.selectOption(".exchange-add-select", "binance");
    await row(page, "binance").locator('button:has-text("Add API Key")').click();
    // A space inside a key is pointed out before anything is sent.
    await page.fill('[name="binance_api_key"]', "key binance");
    await page.fill('[name="binance_secret_key"]', "secret-1");
    await page.click('.key-form-submit:has-text("Connect")');
    assert.equal(
      await page.textContent(".settings-error-text"),
      "The API Key has a space inside it. Keys never contain spaces: check what was pasted.",
    );
    assert.equal((await calls(page, "save_keys")).length, 0);

    await page.fill('[name="binance_api_key"]', "key-binance");
    await page.click('.key-form-submit:has-text("Connect")');
    await page.waitForSelector('.key-form-submit:has-text("Try again")');
    const text = await page.textContent(".settings-error-text");
    assert.equal(
      text,
      "Binance couldn't be reached, so these keys weren't checked or saved. What you typed is still in the form: check the connection and try again.",
    );
    assert.doesNotMatch(await page.textContent(".settings-error"), /didn't accept/);
    // The core's words are behind the disclosure.
    assert.equal(await page.textContent(".settings-error .error-detail .mono"), offline);
    assert.equal(await page.inputValue('[name="binance_api_key"]'), "key-binance");
    assert.equal(await page.inputValue('[name="binance_secret_key"]'), "secret-1");
    // The row does not contradict the sentence above.
    assert.equal(await row(page, "binance").locator(".exchange-test-result").count(), 0);
    assert.equal(await row(page, "binance").locator(".tag-status").textContent(), "Public data");
    await shot(page, "settings-keys-unreachable");

    // Online again: the same entries go through on the second try.
    await page.evaluate(() => delete window.__fake.options.reject.binance);
    await page.click('.key-form-submit:has-text("Try again")');
    await page.waitForSelector(".account-edit", { state: "detached" });
    await row(page, "binance").locator(".tag-status:has-text('Connected')").waitFor();

    // A key the core could not read names its field and is not blamed on Kalshi.
    await page.selectOption(".exchange-add-select", "kalshi");
    await page.fill('[name="kalshi_api_key_id"]', "id-1");
    await page.fill('[name="kalshi_private_key_pem"]', "not a pem");
    await page.click('.key-form-submit:has-text("Connect")');
    await page.waitForFunction(() => /Private Key \(PEM\)/.test(document.querySelector(".settings-error-text")?.textContent ?? ""));
    assert.doesNotMatch(await page.textContent(".settings-error-text"), /didn't accept/);
    assert.equal(await page.inputValue('[name="kalshi_private_key_pem"]'), "not a pem");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("calls a stored model key Saved until the assistant has answered through it", async () => {
    const page = await openSettings();
    const provider = (id) => page.locator(`.account-row[data-provider="${id}"]`);
    await provider("openai").locator('button:has-text("Add API Key")').click();
    const input = page.getByLabel("OpenAI API key", { exact: true });
    await input.fill("sk- abc");
    await input.press("Enter");
    assert.equal(
      await page.textContent(".settings-error-text"),
      "The key has a space inside it. Keys never contain spaces: check what was pasted.",
    );
    assert.equal((await calls(page, "save_keys")).length, 0);
    await input.fill("sk-abc");
    await input.press("Enter");
    await provider("openai").locator(".tag-status:has-text('Saved')").waitFor();
    assert.equal(await provider("openai").locator(".tag-status:has-text('Connected')").count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("lists stored accounts with their environment and shared keys", async () => {
    const page = await openSettings({
      keys: { okx_api_key: true, okx_secret_key: true, okx_passphrase: true, kalshi_api_key_id: true, kalshi_private_key_pem: true },
      accountValues: { okx_environment: "production" },
    });
    await row(page, "okx").locator(".account-label:has-text('(Production)')").waitFor();
    assert.equal(await row(page, "okx").locator(".account-label").textContent(), "OKX (Production)");
    await row(page, "kalshi_perps").locator(".tag-status:has-text('Connected')").waitFor();
    assert.equal(
      await row(page, "kalshi_perps").locator(".tag-status").getAttribute("title"),
      "Uses your Kalshi API keys — turn off with the toggle",
    );
    assert.equal(await row(page, "kalshi_perps").locator('button:has-text("Remove")').count(), 0);
    assert.equal(await row(page, "kalshi").locator('button:has-text("Remove")').count(), 1);
    const verified = (await calls(page, "verify_exchange_account")).map((a) => a.platform).sort();
    assert.deepEqual(verified, ["kalshi", "kalshi_perps", "okx"]);
    await page.close();
  });

  // A key the keychain will not clear used to end the removal there: the
  // other key stayed, the sign-in went on and the row kept its old checks.
  it("carries a removal on past a key the keychain will not clear, and says what is left", async () => {
    const page = await openSettings({
      keys: { coinbase_api_key: true, coinbase_private_key: true, coinbase_oauth: true },
      signedIn: { coinbase: true },
      clearFails: { coinbase_api_key: "The keychain is locked." },
    });
    await row(page, "coinbase").locator(".tag-status:has-text('Connected')").waitFor();
    const reads = (await calls(page, "key_status")).length;
    await row(page, "coinbase").locator('button:has-text("Remove")').click();
    await page.waitForSelector(".settings-error");
    assert.equal(
      await page.textContent(".settings-error"),
      "Coinbase was not fully removed (API Key Name: The keychain is locked.).",
    );
    assert.deepEqual(await calls(page, "clear_key"), [{ account: "coinbase_api_key" }, { account: "coinbase_private_key" }]);
    assert.deepEqual(await calls(page, "oauth_disconnect"), [{ platform: "coinbase" }]);
    // The keychain is read again, so the row shows what it still holds.
    assert.ok((await calls(page, "key_status")).length > reads);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("signs in through the browser, waits for it, and signs out on removal", async () => {
    const page = await openSettings();
    await page.selectOption(".exchange-add-select", "coinbase");
    await row(page, "coinbase").locator('button:has-text("Connect account")').click();
    await page.click('button:has-text("Connect with Coinbase account")');
    const waiting = page.locator(".google-btn");
    assert.equal(await waiting.textContent(), "Opening browser…");
    assert.equal(await waiting.isDisabled(), true);
    await shot(page, "settings-sign-in");
    await page.evaluate(() => window.__fake.oauth.finish());
    await page.waitForSelector(".account-edit", { state: "detached" });
    await row(page, "coinbase").locator(".tag-status:has-text('Connected')").waitFor();
    await row(page, "coinbase").locator('button:has-text("Remove")').click();
    await row(page, "coinbase").locator(".tag-status:has-text('Public data')").waitFor({ state: "detached" });
    assert.deepEqual(await calls(page, "oauth_disconnect"), [{ platform: "coinbase" }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("keeps the language-model keys in the keychain and follows them with the Gemini budget", async () => {
    const page = await openSettings({ keys: { gemini: true } });
    const provider = (id) => page.locator(`.account-row[data-provider="${id}"]`);
    await page.getByLabel("Gemini thinking budget", { exact: true }).waitFor();

    await provider("claude").locator('button:has-text("Add API Key")').click();
    const input = page.getByLabel("Claude (Anthropic) API key", { exact: true });
    const save = provider("claude").locator('.key-form-submit');
    assert.equal(await save.isDisabled(), true);
    const secret = "sk-ant-sEcReT-77";
    await input.fill(`  ${secret} `);
    await input.press("Enter");
    await provider("claude").locator(".tag-status:has-text('Saved')").waitFor();
    assert.deepEqual(await calls(page, "save_keys"), [{ keys: { claude: secret } }]);
    const claude = page.getByLabel("Claude (Anthropic) enabled", { exact: true });
    assert.equal(await claude.isDisabled(), false);
    assert.equal(await claude.getAttribute("title"), "Enabled");
    const traces = await page.evaluate(() =>
      [document.documentElement.outerHTML, JSON.stringify({ ...localStorage }), window.__fake.console.join("\n")].join("\n"),
    );
    assert.equal(traces.includes(secret), false);

    // Removing the Gemini key takes its budget row with it.
    await provider("gemini").locator('button:has-text("Remove")').click();
    await page.getByLabel("Gemini thinking budget", { exact: true }).waitFor({ state: "detached" });
    assert.deepEqual(await calls(page, "clear_key"), [{ account: "gemini" }]);
    assert.equal(await provider("gemini").locator(".tag-status").textContent(), "Not set");
    // The shell hears of both changes and asks for the credential status again.
    assert.ok((await calls(page, "key_status")).length >= 4);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("opens on the section another screen asks for", async () => {
    const page = await browser.page({ settings: { onboarding_done: true } }, accountsCore);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("zavro-open-settings", { detail: { section: "exchanges" } })));
    await page.waitForSelector("#settings-exchanges");
    assert.equal(await page.textContent(".screen-title"), "Settings");
    assert.equal(await page.isVisible(".chat-col"), false);
    await page.close();
  });

  it("shows the pairing code for the phone and replaces it on revocation", async () => {
    const page = await openSettings({ settings: { mobile_enabled: true } });
    await page.waitForSelector(".pairing-qr canvas");
    assert.match(await page.textContent(".setting-row:has-text('Pair a device') .setting-hint"), /Address: 192\.168\.1\.20:7422$/);
    assert.match(
      await page.textContent(".setting-row:has-text('Local mobile bridge') .setting-hint"),
      /Off: the phone is refused at once, and served again when you switch it back on\.$/,
    );
    await page.waitForFunction(() => document.querySelector(".pairing-qr canvas"));
    const first = await readQr(page);
    assert.equal(first, "zavro-helix://pair?ip=192.168.1.20&port=7422&token=tok%2F1%2Ba");
    await page.locator(".pairing-qr").screenshot({ path: join(ARTEFACTS, "settings-pairing-qr.png") });

    await page.click('button:has-text("Revoke")');
    await page.waitForFunction(() => window.__fake.callsOf("mobile_pairing_info").length >= 2);
    let second = null;
    for (let i = 0; i < 50 && (second === null || second === first); i++) {
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      second = await readQr(page);
    }
    assert.equal(second, "zavro-helix://pair?ip=192.168.1.20&port=7422&token=tok%2F2%2Bb");
    assert.equal((await calls(page, "mobile_revoke_token")).length, 1);
    await shot(page, "settings-mobile");
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
