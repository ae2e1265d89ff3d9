// Runs in the real window (HELIX_E2E_SCRIPT): a price rule is made in the
// rule editor against the real core; the core's price loop reads the
// loopback Binance fake, the rule fires and its alert toast appears.
(() => {
  const e2e = window.__e2e;
  const { helix, report, snapshot, finish } = e2e;
  const until = (what, test, ms = 60000) => e2e.until(what, test, ms);
  const field = (label) =>
    [...document.querySelectorAll(".rule-editor .oe-field")].find((f) => f.querySelector(".oe-label")?.textContent === label);
  // Sets a control the way typing or picking does, so the page sees it.
  const set = (el, value) => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  };
  const click = (el) => el.click();
  const run = async () => {
    await until("the interface", () => document.querySelector(".app[data-ready]"));
    click([...document.querySelectorAll(".nav-item")].find((b) => b.textContent.includes("Rules")));
    click(await until("the create button", () => [...document.querySelectorAll("button")].find((b) => b.textContent === "Create New Rule")));
    await until("the editor", () => document.querySelector(".rule-editor"));
    set(field("Name").querySelector("input"), "Window rule");
    set(field("Platform").querySelector("select"), "binance");
    set(field("Asset").querySelector("input"), "BTCUSDT");
    set(field("Condition").querySelector("select"), "price_above");
    set(field("Price ($)").querySelector("input"), "1");
    set(field("Action").querySelector("select"), "notify");
    click([...document.querySelectorAll(".rule-editor .oe-check")].find((c) => c.textContent === "Active").querySelector("input"));
    click([...document.querySelectorAll(".rule-editor button")].find((b) => b.textContent === "Create rule"));
    await until("the card", () => document.querySelector(".rule-card"), 20000);
    const card = [...document.querySelectorAll(".rule-card .rule-line")].map((l) => l.textContent);
    const toast = await until("the alert toast", () => {
      const t = document.querySelector(".alert-toast");
      return t ? { title: t.querySelector(".alert-toast-title")?.textContent, text: t.textContent } : null;
    });
    const rules = await helix.invoke("list_rules", {});
    await report({ step: "fired", card, toast, rule: rules[0] ?? null, error: document.querySelector(".modal-error")?.textContent ?? null });
    await snapshot();
  };
  finish(run);
})();
