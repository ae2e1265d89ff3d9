// Runs in the real window (HELIX_E2E_SCRIPT): connects the Binance account
// from the Settings screen as a person would, runs the connection test and
// reports what the screen showed through "e2e_report".
(() => {
  const { helix, report, until, snapshot, finish } = window.__e2e;
  const row = () => document.querySelector('.account-row[data-venue="binance"]');
  const button = (root, text) => [...root.querySelectorAll("button")].find((b) => b.textContent === text);
  // Typing as React sees it: the native setter, then an input event.
  const type = (el, text) => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const secret = "test-api-secret";

  const run = async () => {
    await until("the interface", () => document.querySelector(".app[data-ready]"));
    [...document.querySelectorAll(".nav-item")].find((b) => b.textContent === "Settings").click();
    await until("the Binance row", () => row() && button(row(), "Add API Key"));
    button(row(), "Add API Key").click();
    const form = await until("the form", () => document.querySelector('.account-edit[data-venue="binance"]'));
    type(form.querySelector('[name="binance_api_key"]'), "test-api-key");
    type(form.querySelector('[name="binance_secret_key"]'), secret);
    button(form, "Connect").click();
    await until("the form to close", () => !document.querySelector(".account-edit"));
    const tag = await until("the verification", () => {
      const t = row()?.querySelector(".tag-status");
      return t && t.textContent !== "Checking…" ? t : null;
    });
    await report({
      step: "saved",
      tag: tag.textContent,
      title: tag.getAttribute("title"),
      error: document.querySelector(".settings-error")?.textContent ?? "",
      secret_in_page: document.documentElement.outerHTML.includes(secret) ||
        [...document.querySelectorAll("input, textarea")].some((e) => e.value.includes(secret)) ||
        JSON.stringify({ ...localStorage }).includes(secret),
    });

    button(row(), "Test").click();
    const result = await until("the test result", () => row().querySelector(".exchange-test-result"), 60000);
    await report({ step: "tested", ok: result.classList.contains("ok"), text: result.textContent });
    await snapshot();
  };
  finish(run);
})();
