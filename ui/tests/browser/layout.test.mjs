// Every screen at the two smallest window sizes the app supports: no control
// may lie outside its card, outside a box that clips it or outside the
// window, and no two controls may overlap. Screenshots of each land beside
// the others, named by screen and size.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { join } from "node:path";

import { fakeMarket } from "./fakeMarket.mjs";
import { fakePortfolio } from "./fakePortfolio.mjs";
import { fakeRules, sampleRules } from "./fakeRules.mjs";
import { ARTEFACTS, startBrowser } from "./harness.mjs";

let browser;
before(async () => {
  browser = await startBrowser({ initScripts: [fakeMarket, fakeRules, fakePortfolio] });
});
after(async () => {
  await browser?.close();
});

const SIZES = [
  { width: 1024, height: 640 },
  { width: 1280, height: 800 },
];

// Keys for venues and all three model providers, so that every row shows
// its full set of buttons ("Test", "Update", "Remove").
const keys = {
  coinbase_api_key: true,
  coinbase_private_key: true,
  kraken_api_key: true,
  kraken_private_key: true,
  okx_api_key: true,
  okx_secret: true,
  okx_passphrase: true,
  kalshi_api_key_id: true,
  kalshi_private_key_pem: true,
  claude: true,
  openai: true,
  gemini: true,
};
const settings = {
  onboarding_done: true,
  exchanges_enabled: { okx: true, claude: true, openai: true, gemini: true },
  mobile_enabled: true,
};
// A template and a plan with both sells and buys, for the manager's steps.
const templates = [{ id: "tpl_1", name: "Core 60/40", assets: [{ symbol: "BTC", target_weight: 60 }, { symbol: "ETH", target_weight: 40 }] }];
const plans = [
  {
    platform: "coinbase",
    portfolio_value_usd: 43000,
    rows: [
      { symbol: "BTC", current_weight: 69.8, current_usd: 30000, target_weight: 60, drift: 9.8 },
      { symbol: "ETH", current_weight: 27.9, current_usd: 12000, target_weight: 40, drift: -12.1 },
      { symbol: "USD", current_weight: 2.3, current_usd: 1000, target_weight: 0, drift: 2.3, unlisted: true },
    ],
    orders: [
      { action: "SELL", symbol: "BTC", qty: 0.07, price: 60000, notional_usd: 4200, est_fee_usd: 4.2, drift_before: 9.8, drift_after: 0 },
      { action: "BUY", symbol: "ETH", qty: 1.733333, price: 3000, notional_usd: 5200, est_fee_usd: 5.2, drift_before: -12.1, drift_after: 0 },
    ],
    skipped: [{ action: "BUY", symbol: "SOL", notional_usd: 3.5, reason: "below the minimum order" }],
    has_unlisted: true,
    est_total_fees_usd: 9.4,
  },
  { platform: "kraken", portfolio_value_usd: 31000, rows: [{ symbol: "BTC", current_weight: 96.8, current_usd: 30000, target_weight: 60, drift: 36.8 }], orders: [], skipped: [], est_total_fees_usd: 0 },
];
const books = {
  coinbase: { bids: [{ price: 63990, quantity: 1 }], asks: [{ price: 64000, quantity: 1 }] },
  kraken: { bids: [{ price: 63985, quantity: 1.5 }], asks: [{ price: 64030, quantity: 1 }] },
  okx: { bids: [{ price: 63980, quantity: 3 }], asks: [{ price: 64040, quantity: 2 }] },
};

// Runs in the page: the findings of the layout rules, as text.
function layoutFindings() {
  const CONTROLS = "button, input, select, textarea, [role='button'], [role='radio'], a[href]";
  const CARD = ".accounts-card, .safety-card, .card, .cob, .orderbook-card, .market-chart, .chat-col, .sidebar, .screen, .modal-card, .exchange-portfolio-card, .pm-template-card, .pm-account-card, .pm-plan-block, .pm-live-acct, .pm-report-acct, .pm-overlay";
  const name = (el) => {
    const text = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("title") || el.tagName).trim().replace(/\s+/g, " ");
    const where = el.closest("[data-venue], [data-provider], [data-screen]");
    const tag = where ? ` in ${where.getAttribute("data-venue") || where.getAttribute("data-provider") || where.getAttribute("data-screen")}` : "";
    return `"${text.slice(0, 40)}"${tag}`;
  };
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    const cs = getComputedStyle(el);
    return cs.visibility !== "hidden" && cs.display !== "none" && el.closest("[hidden]") === null;
  };
  const slack = 1;
  const inside = (r, box, axis) =>
    axis === "x" ? r.left >= box.left - slack && r.right <= box.right + slack : r.top >= box.top - slack && r.bottom <= box.bottom + slack;
  const findings = [];
  // With a dialog open, only its own controls can be reached.
  const layer = [...document.querySelectorAll(".pm-overlay, .modal-backdrop")].pop() ?? document;
  const controls = [...layer.querySelectorAll(CONTROLS)].filter(shown);
  const seen = [];
  for (const el of controls) {
    const r = el.getBoundingClientRect();
    // The part left in view by the scrolling boxes around it, which is
    // what can overlap another control.
    const view = { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    let scrolledY = false;
    let scrolledX = false;
    let clippedAway = false;
    // A fixed box (a dialog) is laid over the window: the boxes around it
    // in the page do not clip it.
    let fixed = getComputedStyle(el).position === "fixed";
    for (let a = el.parentElement; a && a !== document.body && !fixed; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.position === "fixed") fixed = true;
      const box = a.getBoundingClientRect();
      for (const axis of ["x", "y"]) {
        const o = axis === "x" ? cs.overflowX : cs.overflowY;
        if (o === "visible") continue;
        // A box that scrolls both ways is a page that scrolls down; its
        // sideways scrolling is content that did not fit, not a track,
        // unless the box is a grid marked as scrolling both ways.
        const track = axis === "y" || !["auto", "scroll"].includes(cs.overflowY) || a.dataset.scroll === "both";
        const scrolls =
          track && (o === "auto" || o === "scroll") && (axis === "x" ? a.scrollWidth > a.clientWidth : a.scrollHeight > a.clientHeight);
        if (scrolls) {
          // Reachable by scrolling that box; it only has to start in it.
          if (axis === "x") {
            scrolledX = true;
            view.left = Math.max(view.left, box.left);
            view.right = Math.min(view.right, box.right);
          } else {
            scrolledY = true;
            view.top = Math.max(view.top, box.top);
            view.bottom = Math.min(view.bottom, box.bottom);
          }
          continue;
        }
        if (!inside(r, box, axis) && !(axis === "x" ? scrolledX : scrolledY)) {
          findings.push(`${name(el)} is cut off by its ${a.className || a.tagName} (${axis})`);
          clippedAway = true;
        }
      }
    }
    if (clippedAway) continue;
    const card = el.closest(CARD);
    if (card && !scrolledX) {
      const box = card.getBoundingClientRect();
      if (!inside(r, box, "x")) findings.push(`${name(el)} lies outside its ${card.className.split(" ")[0]}`);
    }
    if (!scrolledX && (r.left < -slack || r.right > innerWidth + slack)) findings.push(`${name(el)} lies outside the window (x)`);
    if (!scrolledY && (r.top < -slack || r.bottom > innerHeight + slack)) findings.push(`${name(el)} lies outside the window (y)`);
    seen.push([el, view]);
  }
  for (let i = 0; i < seen.length; i++) {
    for (let j = i + 1; j < seen.length; j++) {
      const [a, ra] = seen[i];
      const [b, rb] = seen[j];
      if (a.contains(b) || b.contains(a)) continue;
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (w > 2 && h > 2) findings.push(`${name(a)} overlaps ${name(b)}`);
    }
  }
  return findings;
}

async function check(page, label, size) {
  // Layout settles after the fonts and the chart's first frame.
  await page.evaluate(() => document.fonts.ready);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.screenshot({ path: join(ARTEFACTS, `layout-${label}-${size.width}x${size.height}.png`), animations: "disabled" });
  const findings = await page.evaluate(layoutFindings);
  assert.deepEqual(findings, [], `${label} at ${size.width}x${size.height}`);
}

// Runs in the page: the selects under `root` whose chosen option's text is
// wider than the room the box leaves it.
function clippedSelects(root) {
  const g = document.createElement("canvas").getContext("2d");
  return [...document.querySelectorAll(`${root} select`)]
    .filter((s) => s.getBoundingClientRect().width > 0)
    .flatMap((s) => {
      const cs = getComputedStyle(s);
      g.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
      const text = s.selectedOptions[0]?.text ?? "";
      const room = s.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      return g.measureText(text).width > room ? [`"${text}" in ${Math.round(room)} px`] : [];
    });
}

// Runs in the page: the inputs under `root` whose placeholder is wider than
// the room the box leaves it.
function clippedPlaceholders(root) {
  const g = document.createElement("canvas").getContext("2d");
  return [...document.querySelectorAll(`${root} input[placeholder]`)]
    .filter((i) => i.getBoundingClientRect().width > 0)
    .flatMap((i) => {
      const cs = getComputedStyle(i);
      g.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
      const room = i.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      return g.measureText(i.placeholder).width > room ? [`"${i.placeholder}" in ${Math.round(room)} px`] : [];
    });
}

// The whole box of what `selector` finds lies in the window, unscrolled.
async function wholeInWindow(page, selector, size) {
  const box = await page.locator(selector).boundingBox();
  assert.ok(box, `${selector} is shown`);
  assert.ok(
    box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height,
    `${selector} at ${JSON.stringify(box)} in a ${size.width}x${size.height} window`,
  );
  return box;
}

// Runs in the page: the order table's cells and headings whose text is
// cut short, and the table's width against its scrolling box.
function cutOrderCells() {
  const wrap = document.querySelector(".reports-table-wrap");
  const cut = (el) => el.scrollWidth > el.clientWidth;
  return {
    rows: document.querySelectorAll(".orders-table tr.order-row").length,
    wrap: wrap.clientWidth,
    table: document.querySelector(".orders-table").offsetWidth,
    cut: [...document.querySelectorAll(".orders-table td, .orders-table .col-head")].filter(cut).map((el) => el.textContent.trim()),
  };
}

// Runs in the page: for each group of icon buttons under `root`, the
// drawn (ink) box of the "×" glyph against the box of the pencil icon
// beside it, so the delete button reads as one of the row's icons.
function crossBesidePencil(selector) {
  const g = document.createElement("canvas").getContext("2d");
  return [...document.querySelectorAll(selector)].map((group) => {
    const pencil = group.querySelector("svg").getBoundingClientRect();
    const button = [...group.querySelectorAll("button")].find((b) => b.textContent.trim() === "×");
    const cs = getComputedStyle(button);
    g.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const m = g.measureText("×");
    const range = document.createRange();
    range.selectNodeContents(button);
    const line = range.getBoundingClientRect();
    const baseline = line.top + m.fontBoundingBoxAscent;
    const ink = { top: baseline - m.actualBoundingBoxAscent, bottom: baseline + m.actualBoundingBoxDescent };
    return {
      offset: Math.abs((ink.top + ink.bottom) / 2 - (pencil.top + pencil.bottom) / 2),
      size: m.actualBoundingBoxRight + m.actualBoundingBoxLeft,
    };
  });
}

async function openTab(page, tab) {
  await page.click(`.nav-item:has-text("${tab}")`);
  await page.waitForSelector(`.screen[data-screen="${tab === "Chat & Trade" ? "Chat" : tab}"]`);
}

for (const size of SIZES) {
  describe(`every screen at ${size.width}x${size.height}`, () => {
    it("keeps every control inside its card and the window, none over another", async () => {
      const page = await browser.page({ keys, books, settings, rules: sampleRules, templates, plans });
      await page.setViewportSize(size);

      await page.waitForSelector(".market-overview .price-chip[data-venue='coinbase']");
      await page.waitForSelector(".venue-chart[data-series]:not([data-series=''])");
      await page.evaluate((books) => {
        const symbols = { coinbase: "BTC-USD", kraken: "XBTUSD", okx: "BTC-USDT" };
        for (const [platform, payload] of Object.entries(books)) {
          window.__fake.emit("market-ws-message", { platform, channel: "orderbook", pair: symbols[platform], payload });
          const [bid, ask] = [payload.bids[0].price, payload.asks[0].price];
          window.__fake.emit("market-ws-message", { platform, channel: "ticker", pair: symbols[platform], payload: { bid, ask, last: (bid + ask) / 2 } });
        }
      }, books);
      await page.waitForSelector(".cob-row");
      await check(page, "spot", size);
      // However many venues the sidebar lists, "+ Add Platform" shows whole
      // in it, never half under the status line below.
      const add = await page.evaluate(() => {
        const r = document.querySelector(".conn-add").getBoundingClientRect();
        const box = document.querySelector(".connections").getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, boxTop: box.top, boxBottom: box.bottom };
      });
      assert.ok(add.top >= add.boxTop && add.bottom <= add.boxBottom, `"+ Add Platform" at ${add.top}..${add.bottom} in the list ${add.boxTop}..${add.boxBottom}`);
      // Unscrolled, the pane shows the prices, the book's head and its first
      // rows, and the chart keeps to its own box.
      const pane = await page.evaluate(() => {
        const box = (sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
        };
        return {
          chips: Object.fromEntries([...document.querySelectorAll(".price-chip[data-venue]")].map((c) => [c.dataset.venue, c.textContent.trim()])),
          body: box(".market-body"),
          head: box(".cob-head"),
          firstRow: box(".cob-row"),
          chart: box(".chart-with-book .venue-chart-body"),
          book: box(".chart-with-book > .cob"),
        };
      });
      for (const v of ["coinbase", "kraken", "okx"]) assert.match(pane.chips[v], /^\$\d{2},\d{3}\.\d{2}$/, `${v} chip`);
      for (const part of ["head", "firstRow"])
        assert.ok(pane[part].top >= pane.body.top && pane[part].bottom <= pane.body.bottom, `book ${part} at ${JSON.stringify(pane[part])} in the pane ${JSON.stringify(pane.body)}`);
      const [c, b] = [pane.chart, pane.book];
      const apart = c.bottom <= b.top || b.bottom <= c.top || c.right <= b.left || b.right <= c.left;
      assert.ok(apart, `chart ${JSON.stringify(pane.chart)} runs into the book ${JSON.stringify(pane.book)}`);
      await page.click(".price-chip.clickable[data-venue='coinbase']");
      await page.waitForSelector(".modal-card");
      await check(page, "order-ticket", size);
      await page.keyboard.press("Escape");
      await page.waitForSelector(".modal-card", { state: "detached" });
      // With the assistant column open, the chart stands beside the book
      // from 1280 px; narrower, it may wrap but starts in view.
      const book = await page.locator(".chart-with-book > .cob").boundingBox();
      const chart = await page.locator(".chart-with-book > .market-chart").boundingBox();
      assert.ok(await page.isVisible(".chat-col"));
      if (size.width >= 1280) {
        assert.ok(chart.x >= book.x + book.width, `chart at x ${chart.x}, book ends at ${book.x + book.width}`);
        assert.ok(Math.abs(chart.y - book.y) < 2, `chart at y ${chart.y}, book at ${book.y}`);
      } else {
        assert.ok(chart.y + 100 < size.height, `chart starts at y ${chart.y}`);
        // Stacked, the chart keeps a usable height and the book starts in view.
        assert.ok(chart.height >= 200, `chart ${chart.height} px tall`);
        assert.ok(book.y + 48 < size.height, `book starts at y ${book.y}`);
      }

      await page.click(".market-tab:has-text('Perps')");
      await page.waitForSelector(".market-price-row");
      await check(page, "perps", size);

      await page.click(".market-tab:has-text('Predictions')");
      await page.waitForSelector(".predictions-view, .predictions-empty, .market-body");
      await check(page, "predictions", size);

      await openTab(page, "Portfolios");
      await page.waitForSelector('.exchange-portfolio-card[data-venue="coinbase"] .portfolio-item');
      await check(page, "portfolios", size);
      // With the assistant open, the header's line is not squeezed beside the
      // button: one line from 1280, at most two at 1024.
      const sub = await page.locator(".portfolio-heading .screen-sub").evaluate((el) => {
        const lh = parseFloat(getComputedStyle(el).lineHeight) || 20;
        return Math.round(el.getBoundingClientRect().height / lh);
      });
      assert.ok(await page.isVisible(".chat-col"));
      assert.ok(sub <= (size.width >= 1280 ? 1 : 2), `the Portfolios subtitle runs to ${sub} lines at ${size.width}`);
      await page.click('.portfolio-tabs .pm-mode-btn:has-text("Wallet")');
      await check(page, "portfolios-wallet", size);
      await page.click('.portfolio-tabs .pm-mode-btn:has-text("Exchanges")');
      await page.click(".pm-open-btn");
      await page.waitForSelector(".pm-template-card");
      await check(page, "pm-template", size);
      for (const c of await page.evaluate(crossBesidePencil, ".pm-template-actions")) {
        assert.ok(c.offset <= 1 && c.size >= 7, `"×" ${c.size} px wide, ${c.offset} px off the pencil's middle`);
      }
      await page.click(".pm-template-create");
      await page.click(".pm-add-asset");
      await check(page, "pm-editor", size);
      await page.click('.arb-footer button:has-text("Cancel")');
      await page.click(".pm-template-card-main");
      await page.waitForSelector(".pm-account-card");
      await check(page, "pm-drift", size);
      await page.click(".pm-next");
      await check(page, "pm-review", size);
      await page.check(".pm-ack input");
      await page.click(".pm-execute");
      await page.waitForSelector(".pm-live-acct");
      await page.evaluate(() => {
        const o = window.__fake.session.accounts[0].orders[1];
        Object.assign(o, { status: "failed", error: "insufficient funds" });
        window.__fake.emit("rebalance-event", { session_id: window.__fake.session.id, kind: "order_update", platform: "coinbase", order: o });
      });
      await page.waitForSelector(".pm-live-err");
      await check(page, "pm-live", size);
      await page.evaluate(() => {
        const s = window.__fake.session;
        s.status = "partial";
        s.accounts[0].status = "partial";
        s.accounts[0].final_allocations = [
          { symbol: "BTC", target_weight: 60, actual_weight: 64.1, residual_drift: 4.1 },
          { symbol: "ETH", target_weight: 40, actual_weight: 35.9, residual_drift: -4.1 },
        ];
        window.__fake.emit("rebalance-event", { session_id: s.id, kind: "session_update", session_status: "partial" });
      });
      await page.waitForSelector(".pm-report");
      await check(page, "pm-report", size);
      // Before, Target and After stand level, their titles and rings on one
      // line, with the arrows between the rings' middles.
      for (const row of await page.evaluate(() =>
        [...document.querySelectorAll(".pm-pies")].map((pies) => ({
          titles: [...pies.querySelectorAll(".pm-pie > .pm-stat-label")].map((t) => t.getBoundingClientRect().top),
          rings: [...pies.querySelectorAll(".pm-pie > svg")].map((r) => (r.getBoundingClientRect().top + r.getBoundingClientRect().bottom) / 2),
          arrows: [...pies.querySelectorAll(".pm-pie-arrow")].map((a) => (a.getBoundingClientRect().top + a.getBoundingClientRect().bottom) / 2),
        })),
      )) {
        const level = (ys) => Math.max(...ys) - Math.min(...ys) <= 2;
        assert.ok(level(row.titles) && level(row.rings) && level([...row.rings, ...row.arrows]), JSON.stringify(row));
      }
      await page.click('.pm-confirm-foot button:has-text("Done")');

      for (const tab of ["Rules", "Reports"]) {
        await openTab(page, tab);
        await page.waitForSelector(tab === "Rules" ? ".rule-card" : ".reports-tab");
        await check(page, tab.toLowerCase(), size);
      }
      await openTab(page, "Rules");
      // With the assistant open, a card's short lines are not squeezed onto two.
      const firstLines = await page.locator(".rule-card >> nth=0").locator(".rule-line").evaluateAll((els) =>
        els.map((el) => Math.round(el.getBoundingClientRect().height / (parseFloat(getComputedStyle(el).lineHeight) || 22))));
      assert.deepEqual(firstLines, [1, 1], `the first card's lines run to ${firstLines} lines at ${size.width}`);
      for (const c of await page.evaluate(crossBesidePencil, ".rule-buttons")) {
        assert.ok(c.offset <= 1 && c.size >= 7, `"×" ${c.size} px wide, ${c.offset} px off the pencil's middle`);
      }

      // The rule editor at its longest forms: a spread rule with a leg, and
      // an event rule with its guard.
      await openTab(page, "Rules");
      await page.click("button:has-text('Create New Rule')");
      await page.waitForSelector(".rule-editor");
      await check(page, "rule-editor-price", size);
      // The action row stays in view and inside the dialog however long the
      // form; every select shows its whole choice.
      const editorActions = async () => {
        const card = await page.locator(".rule-editor").boundingBox();
        const submit = await wholeInWindow(page, ".rule-editor button:has-text('Create rule')", size);
        assert.ok(submit.y + submit.height <= card.y + card.height, `"Create rule" ends at ${submit.y + submit.height}, the dialog at ${card.y + card.height}`);
        assert.deepEqual(await page.evaluate(clippedSelects, ".rule-editor"), []);
      };
      await editorActions();
      const kind = (k) => page.selectOption(".rule-editor .oe-field:has-text('Rule type') select", k);
      await kind("spread_trigger");
      await page.click(".rule-editor button:has-text('+ Add leg')");
      await page.selectOption(".rule-editor .oe-field:has(.oe-label:text-is('Condition')) select", "cross_pair_arb");
      await check(page, "rule-editor-spread", size);
      await editorActions();
      await page.selectOption(".rule-editor .oe-field:has(.oe-label:text-is('Condition')) select", "any_venue_arb");
      await editorActions();
      await page.selectOption(".rule-editor .oe-field:has(.oe-label:text-is('Condition')) select", "cross_pair_arb");
      await kind("event_trigger");
      await page.check(".rule-editor .oe-check:has-text('Price guard') input");
      await check(page, "rule-editor-event", size);
      await editorActions();
      await page.keyboard.press("Escape");
      await page.waitForSelector(".rule-editor", { state: "detached" });

      // A wizard in the assistant column: the venue chips, then the review.
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("zavro-open-wizard", { detail: { type: "arb" } })));
      await page.click(".arb-builder .arb-chip:has-text('Spot')");
      await page.evaluate(() => document.querySelector(".arb-builder").scrollIntoView({ block: "start" }));
      await check(page, "wizard-venues", size);
      await page.click(".arb-builder .arb-chip:has-text('Coinbase')");
      await page.click(".arb-builder .arb-chip:has-text('Kraken')");
      await page.click(".arb-builder .arb-next");
      await page.click(".arb-builder .arb-chip:has-text('BTC / USD')");
      await page.click(".arb-builder .arb-next");
      await page.click(".arb-builder .arb-next");
      await page.evaluate(() => document.querySelector(".arb-builder").scrollIntoView({ block: "start" }));
      await check(page, "wizard-review", size);
      await page.click(".arb-dismiss");
      await page.click(".chat-head button:has-text('Clear')");

      // The assistant column with a conversation: a user turn, a reply with
      // a table and the order confirmation.
      await page.evaluate(() => {
        window.__fake.handle("chat", () => ({
          text: "**BTC** is at $64,000.\n\n| Venue | Bid | Ask |\n|---|---|---|\n| Coinbase | 63,990 | 64,000 |\n| Kraken | 63,985 | 64,030 |\n\nBuy 0.01 BTC at $63,500 on Coinbase. Shall I place it?",
          provider: "claude",
          reply_id: "layout-reply",
        }));
      });
      await page.fill(".chat-input", "Buy a little BTC below the market");
      await page.press(".chat-input", "Enter");
      await page.waitForSelector(".chat-route-btn.yes");
      await check(page, "assistant", size);

      // The Reports tabs with orders and activity.
      await page.evaluate(() => {
        const order = (id, over) => ({ id, platform: "kraken", side: "buy", currency_pair: "btcusd", quantity: 0.125, price: 63950.5, amount: 7993.81, fees: 3.2, filled: 0.05, status: "filled", created_at: "2026-12-03T09:30:00Z", ...over });
        window.__fake.handle("aggregated_orders", ({ status }) =>
          status === "open"
            ? [order("o1", { status: "open" }), order("o2", { platform: "binance", side: "sell", status: undefined, filled: undefined })]
            : [order("f1"), order("f2", { platform: "sfox_prod", side: "sell", currency_pair: "ethusd" })],
        );
        window.__fake.emit("watcher-notification", { title: "Order placed", body: "Bought 0.125 BTC on Kraken", type: "order", ts: Date.now() });
      });
      await openTab(page, "Reports");
      await page.waitForSelector(".orders-table td:has-text('SFox (Production)')");
      await check(page, "reports-filled", size);
      // From 1280 px, beside the assistant column, the filled orders read
      // whole without a sideways scroll: no value or heading is cut short.
      const filled = await page.evaluate(cutOrderCells);
      assert.equal(filled.rows, 2);
      if (size.width >= 1280) {
        assert.deepEqual(filled.cut, []);
        assert.ok(filled.table <= filled.wrap, `the filled orders are ${filled.table} px wide in a ${filled.wrap} px box`);
      }
      await page.click(".reports-tab:has-text('Open Orders')");
      await page.waitForSelector(".orders-table td:has-text('binance')");
      await check(page, "reports-open", size);
      // Unscrolled, every row's "Cancel" is in view beside its whole status;
      // from 1280 px no column of the open orders is cut short.
      const open = await page.evaluate(() => {
        const wrap = document.querySelector(".reports-table-wrap").getBoundingClientRect();
        const cut = (el) => el.scrollWidth > el.clientWidth;
        return {
          wrap: { left: wrap.left, right: wrap.right },
          rows: [...document.querySelectorAll(".orders-table tr.order-row")].map((tr) => {
            const status = tr.querySelector(".tag-order-status").getBoundingClientRect();
            const action = tr.querySelector("td.cell-actions").getBoundingClientRect();
            const button = tr.querySelector("td.cell-actions button").getBoundingClientRect();
            return { status: [status.left, status.right], action: action.left, button: [button.left, button.right] };
          }),
          cut: [...document.querySelectorAll(".orders-table td, .orders-table .col-head")].filter(cut).map((el) => el.textContent.trim()),
        };
      });
      assert.equal(open.rows.length, 2);
      for (const r of open.rows) {
        assert.ok(r.button[0] >= open.wrap.left && r.button[1] <= Math.min(open.wrap.right, size.width), `Cancel at ${r.button} in ${JSON.stringify(open.wrap)}`);
        if (size.width >= 1280) assert.ok(r.status[0] >= open.wrap.left && r.status[1] <= r.action, `status at ${r.status}, the action column from ${r.action}`);
      }
      if (size.width >= 1280) assert.deepEqual(open.cut, []);
      await page.click(".col-head:has-text('Source')");
      await check(page, "reports-menu", size);
      await page.click(".col-menu-backdrop");
      await page.click(".reports-tab:has-text('Activity')");
      await page.waitForSelector(".notif");
      await check(page, "reports-activity", size);

      await openTab(page, "Settings");
      await page.waitForSelector(".account-row[data-provider='claude'] .btn-danger-sm");
      await check(page, "settings", size);
      // The lower part of the screen, scrolled into view.
      await page.locator("#settings-ai-providers").scrollIntoViewIfNeeded();
      await page.locator(".setting-range").scrollIntoViewIfNeeded();
      await check(page, "settings-scrolled", size);
      await page.locator(".trusted-sources .source-add").scrollIntoViewIfNeeded();
      await check(page, "settings-sources", size);
      assert.deepEqual(await page.evaluate(clippedPlaceholders, ".trusted-sources .source-add"), []);

      assert.deepEqual(page.errors, []);
      await page.close();
    });

    it("keeps the wallet modal, the DEX Trading panel and the swap dialog inside the window", async () => {
      const page = await browser.page({ keys: {}, settings: { onboarding_done: true }, wallet: { connect: "approve" } });
      await page.setViewportSize(size);
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("zavro-open-swap", { detail: { base: "ETH", side: "buy" } })));
      await page.waitForSelector(".wallet-modal .wallet-actions");
      await check(page, "wallet-modal", size);
      await page.click(".wallet-modal button:has-text('Scan with phone')");
      await page.waitForSelector(".wallet-qr canvas");
      await check(page, "wallet-modal-qr", size);
      await page.click(".wallet-modal button:has-text('Use a wallet on this computer')");
      await page.waitForSelector(".wallet-modal button:has-text('Copy link')");
      await check(page, "wallet-modal-link", size);
      await page.evaluate(() => window.__wallet.approve());
      const swap = page.getByRole("dialog", { name: "Swap" });
      await swap.waitFor();
      await swap.getByLabel("Amount to pay").fill("100");
      await swap.locator(".oe-review").waitFor();
      await check(page, "swap-dialog", size);
      await page.evaluate(() => document.querySelector(".swap-modal").scrollTo(0, 1e6));
      await check(page, "swap-dialog-scrolled", size);
      await swap.getByRole("button", { name: "Limit" }).click();
      await swap.getByLabel("Token to receive").selectOption({ label: "WETH" });
      await swap.getByLabel("Limit price").waitFor();
      await check(page, "swap-dialog-limit", size);
      await page.keyboard.press("Escape");
      await swap.waitFor({ state: "detached" });
      await openTab(page, "Settings");
      await page.locator("#settings-dex-trading").scrollIntoViewIfNeeded();
      await page.waitForSelector(".wallet-balance-line");
      await check(page, "settings-dex-trading", size);
      assert.deepEqual(page.errors, []);
      await page.close();
    });

    it("keeps the welcome dialog's controls inside it and the window", async () => {
      const page = await browser.page({ keys: {}, settings: { onboarding_done: false } });
      await page.setViewportSize(size);
      await page.waitForSelector(".welcome-card");
      await check(page, "welcome", size);
      await page.close();
    });
  });
}
