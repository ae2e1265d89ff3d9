// Runs in the real window (HELIX_E2E_SCRIPT): the Chat & Trade pane against
// the real core, whose Binance feed polls a loopback fake; reports the price
// chip, the consolidated book rows and the candle series that came from it.
(() => {
  const e2e = window.__e2e;
  const { helix, report, snapshot, finish } = e2e;
  const errors = [];
  // Script errors of the page: the chart's drawing fails in these alone.
  window.addEventListener("error", (e) => errors.push(String(e.message) + " " + (e.error?.stack ?? "")));
  window.addEventListener("unhandledrejection", (e) => errors.push(String(e.reason)));
  const until = (what, test, ms = 60000) => e2e.until(what, test, ms);
  const rows = (side) =>
    [...document.querySelectorAll(`.cob-row.${side}[data-venue='binance'] .cob-price`)].map((e) => e.textContent);
  const run = async () => {
    await until("the interface", () => document.querySelector(".app[data-ready]"));
    const chip = await until("the Binance price", () => {
      const t = document.querySelector(".price-chip[data-venue='binance'] .price-chip-price")?.textContent;
      return t && t.startsWith("$") ? t : null;
    });
    await until("the Binance book", () => rows("bid").length > 0 && rows("ask").length > 0);
    await report({
      step: "market",
      chip,
      venues: document.querySelector(".cob-venues")?.textContent ?? null,
      asks: rows("ask"),
      bids: rows("bid"),
    });
    // The candles the fake's klines route served, drawn as a series.
    const chart = await until("the Binance candles", () => document.querySelector(".venue-chart[data-series='binance']"));
    // Drawn, and the page back past the fake's first candle answered.
    await until("the older-history page", () => !chart.querySelector(".chart-note-older"));
    chart.scrollIntoView({ block: "center" });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    // Pixels the chart library painted on its canvases (candles, axes).
    const painted = [...chart.querySelectorAll(".chart-host canvas")].reduce((sum, c) => {
      if (!c.width || !c.height) return sum;
      const data = c.getContext("2d")?.getImageData(0, 0, c.width, c.height).data ?? [];
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) n++;
      return sum + n;
    }, 0);
    await report({
      step: "candles",
      painted,
      errors,
      series: chart.getAttribute("data-series"),
      note: chart.querySelector(".chart-note")?.textContent ?? null,
      canvases: chart.querySelectorAll(".chart-host canvas").length,
    });
    await snapshot();
  };
  finish(run);
})();
