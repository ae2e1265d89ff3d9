// Runs in the real window (HELIX_E2E_SCRIPT): the Chat & Trade pane against
// the real core, whose Binance feed polls a loopback fake; reports the price
// chip and the consolidated book rows that came from it.
(() => {
  const helix = window.__HELIX__;
  const report = (o) => helix.invoke("e2e_report", o);
  const until = async (what, test, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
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
    try {
      await report({ step: "snapshot", ok: true, value: await helix.invoke("e2e_snapshot", {}) });
    } catch (e) {
      await report({ step: "snapshot", ok: false, value: String(e) });
    }
  };
  run()
    .catch((e) => report({ step: "error", value: String(e) }))
    .finally(() => report({ done: true }));
})();
