// The analysis pieces of Settings in a real browser against a fake core
// that keeps the analysis service's configuration and keys like the real
// one: the providers panel, the trusted news sources and the suggestion
// dialog.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { ARTEFACTS, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser({ initScripts: [analysisCore] });
});
after(async () => {
  await browser?.close();
});

// Runs in the page. Options: connected (provider ids with a key),
// suggestionFails (a message).
function analysisCore() {
  const fake = window.__fake;
  const o = fake.options;
  const caps = [
    { id: "odds_a", label: "Odds A", data_type: "odds", vault_key: "odds_a", sports: ["nba", "mlb"], sharp_book_included: true, signup_url: "https://odds-a.test/keys" },
    { id: "odds_b", label: "Odds B", data_type: "odds", vault_key: "odds_b", sports: ["nfl"], sharp_book_included: false, signup_url: "https://odds-b.test/keys" },
    { id: "stats_a", label: "Stats A", data_type: "stats", vault_key: "stats_a", sports: ["nba"], sharp_book_included: false, signup_url: "https://stats-a.test/keys" },
  ];
  const keys = new Set(o.connected ?? []);
  let config = o.config ?? { odds: { enabled: [], primary: null, backup: null }, stats: { enabled: [], primary: null, backup: null } };
  fake.keysSaved = [];
  Object.assign(fake.handlers, {
    analysis_provider_state: () => ({
      capability_version: 1,
      capabilities: caps,
      config,
      connected: Object.fromEntries(caps.map((c) => [c.id, keys.has(c.id)])),
      quota: caps.filter((c) => keys.has(c.id)).map((c) => ({ provider: c.id, window: "month", unit: "requests", limit: 500, used: 12, remaining: 488, exhausted: false, reset_seconds: 1, reset_label: "resets in 9 days" })),
    }),
    save_keys: ({ keys: given }) => {
      for (const id of Object.keys(given)) keys.add(id);
      fake.keysSaved.push(given);
      return null;
    },
    analysis_save_provider_config: ({ config: c }) => (config = c),
    analysis_test_provider: ({ provider }) => ({ ok: provider !== "odds_b", message: provider === "odds_b" ? "Key looks too short" : "Key stored." }),
    analysis_remove_provider: ({ provider }) => {
      keys.delete(provider);
      for (const t of ["odds", "stats"]) {
        const c = config[t];
        config = { ...config, [t]: { enabled: c.enabled.filter((x) => x !== provider), primary: c.primary === provider ? null : c.primary, backup: c.backup === provider ? null : c.backup } };
      }
      return config;
    },
    submit_suggestion: () => {
      if (o.suggestionFails) throw o.suggestionFails;
      return null;
    },
  });
}

const base = { settings: { onboarding_done: true } };
async function settings(page) {
  await page.click(".nav-item:has-text('Settings')");
  await page.waitForSelector("[data-slot='analysis-providers'] .account-row");
}
const savedSettings = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("fake.settings") ?? "{}"));

describe("the analysis providers panel", () => {
  it("stores a first stats key as enabled primary, clears the field and never shows the key", async () => {
    const page = await browser.page(base);
    await settings(page);
    const panel = page.locator("[data-slot='analysis-providers']");
    assert.match(await panel.textContent(), /No odds provider connected — analysis can't run without one\./);
    const row = panel.locator(".account-row[data-provider='stats_a']");
    await row.locator("button:has-text('Add API Key')").click();
    assert.equal(await row.locator(".account-hint").first().textContent(), "https://stats-a.test/keys");
    const field = row.locator("input[placeholder='API key']");
    assert.equal(await field.getAttribute("type"), "password");
    await field.fill("  stats-secret-123  ");
    await field.press("Enter");
    await row.locator(".tag-status.connected").waitFor();
    assert.deepEqual(await page.evaluate(() => window.__fake.keysSaved), [{ stats_a: "stats-secret-123" }]);
    const saved = await page.evaluate(() => window.__fake.callsOf("analysis_save_provider_config").map((c) => c.args.config.stats));
    assert.deepEqual(saved, [{ enabled: ["stats_a"], primary: "stats_a", backup: null }]);
    assert.equal(await row.locator(".chip-sm.active").textContent(), "Primary");
    assert.equal(await page.locator("body").evaluate((b) => b.innerHTML.includes("stats-secret-123")), false);
    await row.locator("button:has-text('Update')").click();
    assert.equal(await row.locator("input[placeholder='API key']").inputValue(), "");
    await page.close();
  });

  it("moves roles, switches a primary off to its backup, tests and removes", async () => {
    const page = await browser.page({
      ...base,
      connected: ["odds_a", "odds_b"],
      config: { odds: { enabled: ["odds_a", "odds_b"], primary: "odds_a", backup: "odds_b" }, stats: { enabled: [], primary: null, backup: null } },
    });
    await settings(page);
    const a = page.locator(".account-row[data-provider='odds_a']");
    const b = page.locator(".account-row[data-provider='odds_b']");
    assert.equal(await a.locator(".provider-hint").textContent(), "NBA · MLB · sharp books · 12/500 requests used · resets in 9 days");
    await a.locator("[role='switch'][aria-label='Odds A enabled']").click();
    await b.locator(".chip-sm.active:has-text('Primary')").waitFor();
    assert.equal(await a.locator(".chip-sm").count(), 0);
    await b.locator("button:has-text('Test')").click();
    assert.equal(await b.locator(".account-hint.err").textContent(), "Key looks too short");
    // Backup on the primary: no primary left.
    await b.locator(".chip-sm:has-text('Backup')").click();
    await b.locator(".chip-sm.active:has-text('Backup')").waitFor();
    assert.equal(await b.locator(".chip-sm.active").count(), 1);
    await page.screenshot({ path: join(ARTEFACTS, "settings-analysis-providers.png") });
    await b.locator("button:has-text('Remove')").click();
    await b.locator(".tag-status.unset").waitFor();
    await page.close();
  });
});

describe("the trusted news sources", () => {
  it("switches outlets, keeps a switched-off one stored, adds and removes a custom domain", async () => {
    const page = await browser.page(base);
    await settings(page);
    const ed = page.locator(".trusted-sources");
    assert.equal(await ed.locator(".source-row").count(), 15);
    assert.deepEqual(await ed.locator(".source-group-label").allTextContents(), ["News", "Data", "Macro", "Crypto", "Analysis"]);
    assert.equal(await ed.locator(".trusted-status").textContent(), "No sources enabled — AI uses general knowledge for news.");
    await ed.locator(".source-row[data-source='reuters']").click();
    await ed.locator(".source-row.on[data-source='reuters']").waitFor();
    await ed.locator(".source-row[data-source='reuters']").click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("fake.settings")).trusted_sources?.[0]?.enabled === false);
    assert.deepEqual((await savedSettings(page)).trusted_sources, [
      { id: "reuters", label: "Reuters", url: "reuters.com", category: "News", enabled: false, custom: false },
    ]);

    const domain = ed.locator("input[aria-label='Source domain']");
    await domain.fill("https://www.Bloomberg.com/markets");
    await domain.press("Enter");
    assert.equal(await ed.locator(".source-add-error").textContent(), "Already in the list");
    await domain.type("x");
    assert.equal(await ed.locator(".source-add-error").count(), 0);
    await ed.locator("input[aria-label='Source label']").fill("My Desk");
    await domain.fill("HTTPS://www.MyDesk.News/today?x=1");
    await ed.locator("button:has-text('Add')").click();
    await ed.locator(".source-row[data-source^='custom_'] .source-url:has-text('mydesk.news')").waitFor();
    assert.equal(await domain.inputValue(), "");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Source domain");
    assert.equal(await ed.locator(".trusted-status").textContent(), "1 source enabled — AI will prioritize these.");
    await page.screenshot({ path: join(ARTEFACTS, "settings-trusted-sources.png") });
    await ed.locator("button[aria-label='Remove source']").click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("fake.settings")).trusted_sources.length === 1);
    await page.close();
  });
});

describe("the suggestion dialog", () => {
  it("cannot send a blank text, shows a refusal, and closes by itself after sending", async () => {
    const page = await browser.page({ ...base, suggestionFails: "Suggestion service unreachable" });
    await settings(page);
    await page.selectOption("select:has(option:has-text(\"Don't see yours?\"))", { label: "Don't see yours?" });
    await page.waitForSelector(".modal-card .modal-title");
    assert.equal(await page.textContent(".modal-title"), "Which Exchange or Provider would you like us to add to this list?");
    await page.waitForFunction(() => document.activeElement?.classList.contains("modal-input"));
    assert.equal(await page.isDisabled(".modal-send"), true);
    await page.fill(".modal-input", "   ");
    assert.equal(await page.isDisabled(".modal-send"), true);
    await page.fill(".modal-input", "  Bitstamp  ");
    await page.keyboard.press("Control+Enter");
    assert.equal(await (await page.waitForSelector(".modal-error")).textContent(), "Suggestion service unreachable");
    await page.evaluate(() => (window.__fake.options.suggestionFails = null));
    await page.click(".modal-send");
    await page.waitForSelector(".modal-sent:has-text('Thanks — we’ve noted your suggestion.')");
    const sent = await page.evaluate(() => window.__fake.callsOf("submit_suggestion").map((c) => c.args));
    assert.deepEqual(sent.at(-1), { text: "Bitstamp" });
    await page.waitForSelector(".modal-card", { state: "detached", timeout: 3000 });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
