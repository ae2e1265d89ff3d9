// Runs in the real window (HELIX_E2E_SCRIPT): the Predictions view lists
// Polymarket US's game markets, one is selected and analysed by the real
// core; reports the row and every text of the analysis the view shows.
(() => {
  const e2e = window.__e2e;
  const { helix, report, snapshot, finish } = e2e;
  const until = (what, test, ms = 60000) => e2e.until(what, test, ms);
  const button = (scope, text) => [...document.querySelectorAll(`${scope} button`)].find((b) => b.textContent === text);
  const texts = (root, selector) => [...root.querySelectorAll(selector)].map((e) => e.textContent);
  const run = async () => {
    await until("the interface", () => document.querySelector(".app[data-ready]"));
    (await until("the Predictions tab", () => button(".market-tabs", "Predictions"))).click();
    (await until("the Polymarket US source", () => button(".predictions-bar .ticket-toggle", "Polymarket US"))).click();
    const row = await until("the game market", () =>
      [...document.querySelectorAll(".prediction-row")].find((r) => r.querySelector(".prediction-title")?.textContent === "Lakers at Celtics"),
    );
    await report({
      step: "listed",
      rows: document.querySelectorAll(".prediction-row").length,
      title: row.querySelector(".prediction-title")?.textContent ?? null,
      sub: row.querySelector(".prediction-sub")?.textContent ?? null,
      prices: row.querySelector(".prediction-prices")?.textContent ?? null,
    });
    row.click();
    (await until("the Analyze button", () => button(".contract-analysis", "Analyze"))).click();
    // The result, or whatever else the view shows once the core answered.
    const box = await until("the analysis", () => {
      const area = document.querySelector(".contract-analysis");
      const done = area && !area.querySelector("button:disabled") && (area.querySelector(".analysis-result, p") ?? null);
      return done ? area : null;
    });
    const result = box.querySelector(".analysis-result");
    const edge = result ? [...result.querySelectorAll(".analysis-figures span")].find((s) => s.textContent.startsWith("Edge")) : null;
    await report({
      step: "analysis",
      button: box.querySelector("button")?.textContent ?? null,
      text: box.textContent,
      badge: result?.querySelector(".analysis-badge")?.textContent ?? null,
      figures: result ? texts(result, ".analysis-figures span") : null,
      edgePositive: edge ? edge.classList.contains("positive") : null,
      // The styles the classes stand for: the medium badge amber, a positive edge green.
      badgeColor: result ? getComputedStyle(result.querySelector(".analysis-badge")).color : null,
      edgeColor: edge ? getComputedStyle(edge).color : null,
      paragraphs: result ? texts(result, ":scope > p") : texts(box, "p"),
      headings: result ? texts(result, "h4") : null,
      items: result ? texts(result, "li") : null,
    });
    box.scrollIntoView({ block: "center" });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await snapshot();
    await report({ step: "again", value: await helix.invoke("analyze_contract", { ticker: "m-lal-bos", choice: null, platform: "polymarket_us" }) });
  };
  finish(run);
})();
