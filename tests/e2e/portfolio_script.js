// Runs in the real window (HELIX_E2E_SCRIPT) in one of two phases the test
// sets in window.__e2e.phase. "dry": a template is made in the Portfolio
// Manager and a plan for the two loopback venues is simulated with dry run
// on. "live": dry run is switched off in Settings → Safety, the saved
// template is used again, and the plan runs against the venues. Each phase
// reports what the page showed, the session the core stored and the CSV
// export's path; the test holds them against the venues' records.
(() => {
  const e2e = window.__e2e;
  const { helix, report, snapshot, finish, phase } = e2e;
  const until = (what, test, ms = 60000) => e2e.until(what, test, ms);
  const all = (sel, root = document) => [...root.querySelectorAll(sel)];
  const text = (sel, root = document) => root.querySelector(sel)?.textContent ?? null;
  const texts = (sel, root = document) => all(sel, root).map((el) => el.textContent);
  const button = (label, root = document) => all("button", root).find((b) => b.textContent === label);
  // Sets a control the way typing does, so the page sees it.
  const set = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const nav = (label) => all(".nav-item").find((b) => b.textContent.includes(label)).click();
  const rowTexts = (root) => all("tr", root).map((tr) => all("td", tr).map((td) => td.textContent));
  const blocks = (sel, read) => Object.fromEntries(all(sel).map((el) => [el.dataset.platform ?? el.dataset.venue, read(el)]));
  // Waits for an answer of the core that passes `test`.
  const untilCore = async (what, ask, test, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = await ask();
      if (test(value)) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };

  const openManager = async () => {
    nav("Portfolios");
    // Both accounts read and priced before the manager is opened, as a user
    // sees them.
    for (const venue of ["binance", "bitfinex"])
      await until(`the ${venue} card`, () => document.querySelector(`.exchange-portfolio-card[data-venue="${venue}"] .portfolio-item[data-currency="BTC"]`));
    const cards = blocks(".exchange-portfolio-card", (el) => ({
      title: text(".exchange-portfolio-card-title", el),
      items: texts(".portfolio-item", el),
    }));
    (await until("the manager button", () => document.querySelector(".pm-open-btn:not([disabled])"))).click();
    await until("the manager", () => document.querySelector('.pm-overlay[data-step="Template"]'));
    return { sub: text(".screen-sub"), tabs: text(".portfolio-tabs .pm-mode-btn.active"), cards };
  };

  const makeTemplate = async () => {
    document.querySelector(".pm-template-create").click();
    await until("the editor", () => document.querySelector(".pm-builder"));
    set(document.querySelector(".pm-name-input"), "Window mix");
    const rows = [
      ["BTC", "60"],
      ["ETH", "5"],
      ["USD", "35"],
    ];
    for (let i = 0; i < rows.length; i++) {
      if (i > 0) {
        document.querySelector(".pm-add-asset").click();
        await until(`row ${i + 1}`, () => all(".pm-asset-row").length > i);
      }
      set(all(".pm-asset-sym")[i], rows[i][0]);
      set(all(".pm-asset-wt")[i], rows[i][1]);
    }
    await until("a savable template", () => document.querySelector(".pm-save:not([disabled])"));
    const total = text(".pm-weight-total");
    document.querySelector(".pm-save").click();
    await until("the saved template", () => document.querySelector(".pm-template-card"));
    return { total, legend: text(".pm-template-card-legend") };
  };

  // Template → Action Plan → Preview, returning what each step showed.
  const plan = async () => {
    const card = await until("the template card", () => all(".pm-template-card-name").find((n) => n.textContent === "Window mix"));
    card.closest("button").click();
    await until("both accounts", () => all(".pm-account-card").length === 2);
    const drift = {
      step: text(".pm-step.active"),
      summary: texts(".pm-summary-row > div"),
      accounts: blocks(".pm-account-card", (el) => ({
        head: text(".pm-account-head", el),
        rows: texts(".pm-drift-row", el),
        foot: text(".pm-acct-foot", el),
        error: text(".pm-error", el),
      })),
    };
    (await until("the next button", () => document.querySelector(".pm-next:not([disabled])"))).click();
    await until("the review", () => document.querySelector(".pm-confirm"));
    const review = {
      step: text(".pm-step.active"),
      dryBanner: text(".pm-banner-dry"),
      summary: texts(".pm-confirm > .pm-summary-row > div"),
      plans: blocks(".pm-plan-block", (el) => ({
        head: texts(".pm-plan-head span", el),
        rows: rowTexts(el),
        divider: text(".pm-phase-divider", el),
        skipped: texts(".pm-skipped", el),
      })),
      ack: text(".pm-ack span"),
      execute: text(".pm-execute"),
      executeDisabled: document.querySelector(".pm-execute").disabled,
    };
    return { drift, review };
  };

  // Confirms the review and follows the run to its report and the export;
  // the window's picture is taken of the review or of the report.
  const run = async (pictured) => {
    document.querySelector(".pm-ack input").click();
    await until("the confirm button", () => document.querySelector(".pm-execute:not([disabled])"));
    if (pictured === "review") await snapshot();
    document.querySelector(".pm-execute").click();
    await until("the live view", () => document.querySelector(".pm-live, .pm-report"));
    const live = document.querySelector(".pm-live")
      ? { status: text(".pm-live-status"), accounts: texts(".pm-live-acct-head span:first-child") }
      : null;
    await until("the report", () => document.querySelector(".pm-report"), 90000);
    // The session the report shows comes back from the core once it is stored.
    await until("the stored session", () => document.querySelector(".pm-report-acct") && !document.querySelector(".pm-pill-running"));
    await until("the session log's last line", () => /session rb_\d+ (complete|partial|aborted)/.test(text(".pm-logbox") ?? ""));
    const shown = {
      step: text(".pm-step.active"),
      title: text(".pm-report-title"),
      dryTag: text(".pm-report-head .pm-tag-dry"),
      summary: texts(".pm-report > .pm-summary-row > div"),
      accounts: blocks(".pm-report-acct", (el) => ({
        head: texts(".pm-report-acct-head span", el),
        residual: rowTexts(el.querySelector(".pm-resid-table tbody")),
      })),
      outcomes: all(".pm-outcome").map((o) => ({
        action: text(".pm-live-act", o),
        symbol: text(".pm-live-sym", o),
        fill: text(".pm-outcome-fill", o),
        fee: text(".pm-outcome-fee", o),
        status: text(".pm-outcome-stat", o),
        error: text(".pm-outcome-err", o),
      })),
      logPath: text(".pm-logpath"),
      log: text(".pm-logbox"),
    };
    if (pictured === "report") await snapshot();
    button("Export CSV to Desktop").click();
    const csv = await until("the export path", () => text(".pm-csv-path"));
    const sessions = await helix.invoke("list_rebalance_sessions", {});
    return { live, shown, csv, sessions };
  };

  const dry = async () => {
    const screen = await openManager();
    const template = await makeTemplate();
    const steps = await plan();
    await report({ step: "dry-review", screen, template, ...steps });
    await report({ step: "dry-report", ...(await run("review")) });
  };

  const live = async () => {
    nav("Settings");
    const toggle = await until("the dry-run switch", () => document.querySelector('.toggle[aria-label="Dry-run mode"]'));
    const before = toggle.getAttribute("aria-checked");
    toggle.click();
    const alert = await until("the live alert", () => text(".setting-alert"));
    // The switch is saved by the core before the manager reads it.
    await untilCore("the saved setting", () => helix.invoke("get_settings", {}), (s) => s?.dry_run === false);
    const settings = { before, after: toggle.getAttribute("aria-checked"), alert };
    await openManager();
    const steps = await plan();
    await report({ step: "live-review", settings, ...steps });
    await report({ step: "live-report", ...(await run("report")) });
  };

  finish(async () => {
    await until("the interface", () => document.querySelector(".app[data-ready]"));
    await (phase === "live" ? live() : dry());
  });
})();
