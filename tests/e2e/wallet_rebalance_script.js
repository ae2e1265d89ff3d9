// Runs in the real window (HELIX_E2E_SCRIPT) after the wallet stand-in: a
// wallet rebalance on the local chain through Portfolios → Wallet →
// Portfolio Manager. A template is saved, the core plans two swaps, both are
// quoted and run through the stand-in wallet; the wallet refuses the second
// swap's first request once, the run offers Retry / "Skip it" / "Stop here",
// Retry runs it again and the report follows.
(() => {
  const e2e = window.__e2e;
  const wallet = window.__e2eWallet;
  const { helix, report, snapshot, finish } = e2e;
  const until = (what, test, ms = 60000) => e2e.until(what, test, ms);
  const byText = (selector, text) => [...document.querySelectorAll(selector)].find((b) => b.textContent.includes(text));
  const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
  // What the manager shows when a step does not come: for the test's message.
  const shown = async (what, wait) => {
    try {
      return await wait;
    } catch (e) {
      await report({ step: "shown", what, text: document.querySelector(".pm-overlay")?.innerText ?? document.body.innerText });
      await snapshot();
      throw e;
    }
  };
  const run = async () => {
    await until("the interface", () => document.querySelector(".app[data-ready]"));
    const template = await helix.invoke("save_template", {
      template: {
        id: "",
        name: "Wallet halves",
        assets: [
          { symbol: "USDC", target_weight: 50, asset_type: "stablecoin" },
          { symbol: "ETH", target_weight: 25, asset_type: "crypto" },
          { symbol: "WETH", target_weight: 25, asset_type: "crypto" },
        ],
        created_at: "",
        updated_at: "",
      },
    });
    byText(".nav-item", "Portfolios").click();
    (await until("the Wallet tab", () => byText(".portfolio-tabs .pm-mode-btn", "Wallet"))).click();
    (await until("the manager button", () => {
      const b = document.querySelector(".pm-open-btn");
      return b && !b.disabled && b;
    })).click();
    (await until("the wallet mode", () => byText(".pm-mode-btn", "Wallet (DEX)"))).click();
    (await until("the template", () => document.querySelector(`.pm-template-card[data-template="${template.id}"] .pm-template-card-main`))).click();
    await shown("the plan", until("the planned swaps", () => document.querySelector(".pm-leg-table tbody tr") && !document.querySelector(".pm-next")?.disabled, 90000));
    const planned = texts(".pm-leg-table tbody tr");
    document.querySelector(".pm-next").click();
    await shown("the quotes", until("the quotes", () => {
      const venues = texts(".pm-ot-venue");
      return venues.length === planned.length && venues.every((v) => v !== "quoting…");
    }, 90000));
    const preview = { banner: document.querySelector(".pm-confirm .pm-banner")?.textContent, venues: texts(".pm-ot-venue") };
    document.querySelector(".pm-ack input").click();
    await until("the start button", () => !document.querySelector(".pm-execute").disabled);
    // The second swap's first wallet request is refused, once.
    let refused = false;
    let rows = [];
    new MutationObserver(() => {
      const now = [...document.querySelectorAll(".pm-wallet-leg")].map((r) => ({
        gave: r.querySelector(".pm-live-qty")?.textContent,
        got: r.querySelector(".pm-live-sym")?.textContent,
        icon: r.querySelector(".pm-live-icon")?.textContent,
      }));
      if (now.length) rows = now;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    wallet.refuse = () => !refused && !!document.querySelector('.pm-wallet-leg[data-leg="1"].pm-live-submitted') && (refused = true);
    document.querySelector(".pm-execute").click();
    const decision = await shown("the decision", until("the decision", () => document.querySelector(".pm-decision"), 120000));
    const offered = { text: decision.firstChild.textContent, buttons: texts(".pm-decision button") };
    const sentBeforeRetry = wallet.requests.length;
    byText(".pm-decision button", "Retry").click();
    const head = await shown("the report", until("the report", () => {
      // The report opens as the last swap settles; its head says how the run
      // ended once the session's final record has come.
      const head = document.querySelector(".pm-report-head")?.innerText;
      return head && !/Running/.test(head) && head;
    }, 120000));
    const sessions = await helix.invoke("list_rebalance_sessions", {}).catch((e) => String(e));
    const log = await helix.invoke("read_rebalance_log", { sessionId: sessions[0]?.id }).catch((e) => `failed: ${e}`);
    await report({ step: "rebalanced", planned, preview, offered, sentBeforeRetry, rows, requests: wallet.requests, head, sessions, log });
    await snapshot();
  };
  finish(run);
})();
