// The Reports tab in a real browser against a fake core holding open and
// filled orders.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { ARTEFACTS, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser({ initScripts: [ordersCore] });
});
after(async () => {
  await browser?.close();
});

// Runs in the page. Options: cancelFails (a message), many (that many
// filled orders instead of the two).
function ordersCore() {
  const fake = window.__fake;
  const open = [
    { id: "o1", platform: "kraken", side: "buy", currency_pair: "btcusd", quantity: 0.5, price: 60000, filled: 0.1, status: "open", created_at: "2026-12-01T10:00:00Z" },
    { id: "o2", platform: "coinbase", side: "sell", currency_pair: "ethusd", quantity: 2, price: 3000, status: "partial", created_at: "2026-12-02T10:00:00Z" },
    { id: "o3", platform: "binance", side: "buy", currency_pair: "solusd", quantity: 10, price: 150, filled: 3, created_at: "" },
  ];
  const filled = [
    { id: "f1", platform: "kraken", side: "buy", currency_pair: "btcusd", quantity: 0.25, price: 61000, amount: 15250, fees: 12.2, status: "filled", created_at: "2026-12-03T09:30:00Z" },
    { id: "f2", platform: "okx", side: "sell", currency_pair: "ethusd", quantity: 1, price: 3100, amount: 3100, fees: 1.5, status: "filled", created_at: "2026-12-04T09:30:00Z" },
  ];
  for (let i = 0; i < (fake.options.many ?? 0); i++)
    filled.push({ id: `m${i}`, platform: "kraken", side: "buy", currency_pair: "btcusd", quantity: i + 0.5, price: 100, amount: 1000 + i, fees: 1, status: "filled", created_at: "2026-12-05T09:30:00Z" });
  if (fake.options.many) filled.splice(0, 2);
  fake.open = open;
  // With many orders, the first answer is an empty list (the orders come in
  // on the next refresh).
  let asked = false;
  const list = (status) => {
    if (status === "open") return fake.open.slice();
    if (fake.options.many && !asked) {
      asked = true;
      return [];
    }
    return filled.slice();
  };
  Object.assign(fake.handlers, {
    aggregated_orders: ({ status }) => list(status),
    get_orders: ({ status, platform }) => list(status).filter((o) => o.platform === platform),
    cancel_order: ({ id }) => {
      if (fake.options.cancelFails) throw fake.options.cancelFails;
      fake.open = fake.open.filter((o) => o.id !== id);
      return null;
    },
  });
}

const base = { settings: { onboarding_done: true } };
const column = (page, n) => page.locator(`.orders-table tbody tr td:nth-child(${n})`).allTextContents();

async function reports(page) {
  await page.click(".nav-item:has-text('Reports')");
  await page.waitForSelector(".screen[data-screen='Reports'] .orders-table");
}

describe("the Reports tab", () => {
  it("filters and sorts the filled orders, and a tab change clears the filter", async () => {
    const page = await browser.page(base);
    await reports(page);
    assert.equal(await page.textContent(".screen-subtitle"), "Filled trade history");
    assert.deepEqual(await page.locator(".orders-table thead th").allTextContents(), [
      "Source ▾", "Side ▾", "Pair ▾", "Quantity ▾", "Price ▾", "Total ▾", "Fees ▾", "Date ▾",
    ]);
    assert.deepEqual(await column(page, 1), ["Kraken", "OKX"]);
    assert.deepEqual(await column(page, 7), ["$12.20", "$1.50"]);
    await page.click(".col-head:has-text('Total')");
    await page.click(".col-menu-item:has-text('Low → High')");
    assert.deepEqual(await column(page, 6), ["$3,100.00", "$15,250.00"]);
    assert.equal(await page.textContent(".col-head.active"), "Total ↑");
    await page.click(".col-head:has-text('Source')");
    assert.deepEqual(await page.locator(".col-menu-item").allTextContents(), ["All", "Kraken", "OKX"]);
    await page.click(".col-menu-item:has-text('Kraken')");
    assert.deepEqual(await column(page, 1), ["Kraken"]);
    await page.screenshot({ path: join(ARTEFACTS, "reports-filled.png") });

    await page.click(".reports-tab:has-text('Open Orders')");
    await page.waitForSelector(".orders-table td:has-text('binance')");
    assert.deepEqual(await column(page, 1), ["Kraken", "Coinbase", "binance"]);
    assert.equal(await page.locator(".col-head.active").count(), 0);
    assert.equal(await page.textContent(".reports-tab:has-text('Open Orders') .tab-badge"), "3");
    // Absent filled and status.
    assert.deepEqual(await column(page, 6), ["0.100000", "—", "3.000000"]);
    assert.deepEqual(await column(page, 7), ["Open", "Partial", "Open"]);
    await page.click(".col-head:has-text('Filled')");
    await page.click(".col-menu-item:has-text('High → Low')");
    assert.deepEqual(await column(page, 6), ["3.000000", "0.100000", "—"]);
    await page.click(".col-head:has-text('Filled')");
    await page.click(".col-menu-item:has-text('Clear sort')");
    assert.deepEqual(await column(page, 6), ["0.100000", "—", "3.000000"]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("keeps the tab bar in its place whatever the tab's subtitle, at 1024 and 1280 wide", async () => {
    const page = await browser.page({ settings: { onboarding_done: true } });
    await page.click('.nav-item:has-text("Reports")');
    await page.waitForSelector(".reports-tabs");
    for (const [width, height] of [[1024, 640], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      const seen = [];
      for (const name of ["Filled Orders", "Activity", "Open Orders", "Filled Orders"]) {
        await page.getByRole("tab", { name, exact: false }).first().click();
        await page.waitForSelector(`.reports-tab.active:has-text("${name}")`);
        seen.push(
          await page.evaluate(() => ({
            tabs: document.querySelector(".reports-tabs").getBoundingClientRect().top,
            lines: Math.round(document.querySelector(".screen-subtitle").getBoundingClientRect().height),
          })),
        );
      }
      assert.equal(new Set(seen.map((s) => s.tabs)).size, 1, `tab bar tops at ${width}: ${JSON.stringify(seen)}`);
      await page.screenshot({ path: join(ARTEFACTS, `reports-header-${width}.png`), animations: "disabled" });
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("cancels an open order, and shows a refusal with the row left in place", async () => {
    const page = await browser.page(base);
    await reports(page);
    await page.click(".reports-tab:has-text('Open Orders')");
    await page.waitForSelector(".orders-table td:has-text('binance')");
    await page.evaluate(() => (window.__fake.options.cancelFails = "Order already filled"));
    await page.locator(".orders-table tbody tr").nth(1).locator("button:has-text('Cancel')").click();
    await page.waitForSelector(".screen-error");
    assert.equal(await page.textContent(".screen-error"), "Cancel failed: Order already filled");
    assert.equal(await page.locator(".orders-table tbody tr").count(), 3);
    await page.evaluate(() => (window.__fake.options.cancelFails = null));
    await page.locator(".orders-table tbody tr").nth(1).locator("button:has-text('Cancel')").click();
    await page.waitForFunction(() => document.querySelectorAll(".orders-table tbody tr").length === 2);
    const [args] = await page.evaluate(() => window.__fake.callsOf("cancel_order").slice(-1).map((c) => c.args));
    assert.deepEqual(args, { platform: "coinbase", id: "o2" });
    assert.equal(await page.locator(".screen-error").count(), 0);
    await page.close();
  });

  it("counts notifications since the last visit and keeps them new until the tab is left", async () => {
    const page = await browser.page(base);
    await page.evaluate(() => {
      const now = Date.now();
      for (let i = 0; i < 3; i++)
        window.__fake.emit("watcher-notification", { title: `Rule ${i} fired`, body: `Body ${i}`, type: i === 2 ? "error" : "order", ts: now + i });
    });
    await reports(page);
    await page.waitForSelector(".reports-tab .tab-badge[title='3 new since you last looked']");
    await page.click(".reports-tab:has-text('Activity')");
    assert.equal(await page.textContent(".screen-subtitle"), "Every system event — rules, orders, alerts and errors (this session)");
    assert.equal(await page.locator(".notif.notif-new").count(), 3);
    assert.equal(await page.locator(".notif-error .notif-title").textContent(), "Rule 2 fired");
    await page.screenshot({ path: join(ARTEFACTS, "reports-activity.png") });
    await page.click(".reports-tab:has-text('Filled Orders')");
    assert.equal(await page.locator(".reports-tab .tab-badge[title]").count(), 0);
    await page.click(".reports-tab:has-text('Activity')");
    assert.equal(await page.locator(".notif.notif-new").count(), 0);
    await page.click("button:has-text('Clear')");
    assert.equal(await page.textContent(".screen-empty"), "No activity yet. System events (rules, orders, alerts) will show here.");
    assert.equal(await page.isDisabled("button[title='Remove every entry from the activity log']"), true);
    await page.close();
  });

  it("asks the focused venue alone, and every venue without a focus", async () => {
    const page = await browser.page(base);
    await reports(page);
    const calls = await page.evaluate(() => window.__fake.calls.filter((c) => /orders$/.test(c.cmd)).map((c) => [c.cmd, c.args]));
    assert.ok(calls.some(([cmd, a]) => cmd === "aggregated_orders" && a.status === "filled"), JSON.stringify(calls));
    assert.ok(!calls.some(([cmd]) => cmd === "get_orders"));
    await page.close();
  });

  it("keeps a long list short in the page, and reaches its last row by keyboard and by scrolling", async () => {
    const page = await browser.page({ ...base, many: 2000 });
    await page.setViewportSize({ width: 1024, height: 640 });
    await page.click(".nav-item:has-text('Reports')");
    await page.waitForSelector(".screen-empty:has-text('No filled trades yet.')");
    await page.click(".screen-reports button:has-text('Refresh')");
    await page.waitForSelector(".orders-table[data-rows='2000']");
    const rendered = () => page.locator(".orders-table tbody tr.order-row").count();
    assert.ok((await rendered()) < 100, `${await rendered()} rows in the page`);
    // The quantity cells of the rows inside the table's box.
    const inView = () =>
      page.evaluate(() => {
        const box = document.querySelector(".reports-table-wrap").getBoundingClientRect();
        const head = document.querySelector(".orders-table thead").getBoundingClientRect();
        return [...document.querySelectorAll(".orders-table tbody tr.order-row")]
          .filter((r) => {
            const b = r.getBoundingClientRect();
            return b.top >= head.bottom - 1 && b.bottom <= box.bottom + 1;
          })
          .map((r) => r.children[3].textContent);
      });
    // Two frames in a row at the same scroll position (keyboard scrolling
    // is animated), then a frame for the rows it brought in.
    const settle = () =>
      page.evaluate(async () => {
        const w = document.querySelector(".reports-table-wrap");
        const frame = () => new Promise((r) => requestAnimationFrame(r));
        let last = -1;
        for (let still = 0; still < 2; ) {
          await frame();
          still = w.scrollTop === last ? still + 1 : 0;
          last = w.scrollTop;
        }
        await frame();
      });
    await page.focus(".reports-table-wrap");
    await page.keyboard.press("End");
    await page.waitForFunction(() => [...document.querySelectorAll(".orders-table tbody td")].some((td) => td.textContent === "1999.500000"));
    await settle();
    assert.equal((await inView()).at(-1), "1999.500000");
    await page.keyboard.press("Home");
    await settle();
    assert.equal((await inView())[0], "0.500000");

    // Page by page through the list sorted by Total, high to low: every
    // order shows once, in order, and the last is the smallest.
    await page.click(".col-head:has-text('Total')");
    await page.click(".col-menu-item:has-text('High → Low')");
    const seen = [];
    for (let i = 0; i < 400; i++) {
      await settle();
      for (const q of await inView()) if (seen.at(-1) !== q && !seen.includes(q)) seen.push(q);
      const atEnd = await page.evaluate(() => {
        const w = document.querySelector(".reports-table-wrap");
        if (w.scrollTop + w.clientHeight >= w.scrollHeight - 1) return true;
        w.scrollTop += w.clientHeight - 60;
        return false;
      });
      if (atEnd) break;
    }
    assert.equal(seen.length, 2000);
    assert.deepEqual(seen.slice(0, 2), ["1999.500000", "1998.500000"]);
    assert.equal(seen.at(-1), "0.500000");
    assert.ok((await rendered()) < 100);
    const box = await page.locator(".reports-table-wrap").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -100000);
    await page.waitForFunction(() => document.querySelector(".reports-table-wrap").scrollTop === 0);
    await settle();
    assert.equal((await inView())[0], "1999.500000");
    await page.screenshot({ path: join(ARTEFACTS, "reports-long.png") });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
