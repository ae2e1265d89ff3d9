// Runs in the real window (HELIX_E2E_SCRIPT) after the wallet stand-in: a
// Uniswap swap of 3000 USDC for WETH on the local chain from the Swap
// dialog, the way the venue's trade action opens it. The quote is taken,
// the swap confirmed, the runner's approval, permit and swap go through the
// stand-in wallet to the node, and the page waits for the core's
// "wallet-tx-updated" and the transactions under Recent transactions.
(() => {
  const e2e = window.__e2e;
  const wallet = window.__e2eWallet;
  const { helix, report, snapshot, finish } = e2e;
  const until = (what, test, ms = 60000) => e2e.until(what, test, ms);
  const set = (el, value) => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  };
  const pick = (select, symbol) => {
    const option = [...select.options].find((o) => o.textContent === symbol);
    if (!option) throw new Error(`no ${symbol} among ${[...select.options].map((o) => o.textContent)}`);
    set(select, option.value);
  };
  const updates = [];
  helix.listen("wallet-tx-updated", (e) => updates.push(e.payload));
  const phases = [];
  const run = async () => {
    await until("the interface", () => document.querySelector(".app[data-ready]"));
    window.dispatchEvent(new CustomEvent("zavro-open-swap", { detail: { base: "ETH", side: "buy", venue: "uniswap" } }));
    const dialog = await until("the swap dialog", () => document.querySelector('[role="dialog"][aria-label="Swap"]'));
    const field = (label) => dialog.querySelector(`[aria-label="${label}"]`);
    await until("the chain's tokens", () => [...(field("Token to pay")?.options ?? [])].some((o) => o.textContent === "WETH"));
    pick(field("Token to pay"), "USDC");
    pick(field("Token to receive"), "WETH");
    set(field("Amount to pay"), "3000");
    await until("the quote", () => dialog.querySelector(".oe-review") && /^\d/.test(field("Amount to receive").value));
    const row = (name) =>
      [...dialog.querySelectorAll(".oe-review-row")].find((r) => r.firstElementChild?.textContent === name)?.lastElementChild?.textContent ?? null;
    const quoted = {
      amount_out: field("Amount to receive").value,
      min_received: row("Minimum received"),
      notes: [...dialog.querySelectorAll(".oe-mode-note")].map((n) => n.textContent),
    };
    new MutationObserver(() => {
      // The phase line, without its explorer button.
      const t = document.querySelector(".swap-phase")?.textContent.replace(/Explorer$/, "");
      if (t && phases.at(-1) !== t) phases.push(t);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Swap").click();
    const sent = await until(
      "the confirmed swap",
      () => {
        const error = dialog.querySelector(".modal-error")?.textContent;
        if (error) throw new Error(`the swap failed: ${error}`);
        return dialog.querySelector(".modal-sent")?.textContent.includes("Confirmed:") && dialog.querySelector(".modal-sent > div").textContent;
      },
      120000,
    );
    [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Done").click();
    [...document.querySelectorAll(".nav-item")].find((b) => b.textContent.includes("Settings")).click();
    await until("the DEX Trading panel", () => document.querySelector(".safety-card.wallet-panel"));
    const lines = await until("the confirmed swap under Recent transactions", () => {
      const rows = [...document.querySelectorAll(".wallet-tx")];
      const done = rows.length >= 2 && rows.every((r) => !/pending/i.test(r.querySelector(".wallet-badge")?.textContent ?? ""));
      return done && rows.map((r) => ({ hash: r.dataset.hash, badge: r.querySelector(".wallet-badge")?.textContent, summary: r.querySelector(".wallet-balance-assets")?.textContent }));
    });
    document.querySelector(".safety-card.wallet-panel").scrollIntoView();
    await report({ step: "swapped", quoted, sent, phases, requests: wallet.requests, updates, lines });
    await snapshot();
  };
  finish(run);
})();
