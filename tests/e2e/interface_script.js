// Runs in the real window (HELIX_E2E_SCRIPT) beside the built interface:
// waits for the interface to finish its start-up against the real core, uses
// it as a person would and reports what it showed through "e2e_report".
(() => {
  // An empty wallet client in place of the published one (the relay is not
  // reached under test). The wallet module reports its stored session, here
  // none, once the client has started; the session this script reports must
  // come after that, or the start-up report would end it first.
  let walletStarted = false;
  window.__HELIX_SIGN_CLIENT__ = () => ({
    session: { getAll: () => ((walletStarted = true), []) },
    connect: () => new Promise(() => {}),
    extend: async () => ({ acknowledged: async () => null }),
    request: async () => { throw new Error("no wallet under test"); },
    disconnect: async () => {},
    on: () => {},
    core: { relayer: { connected: false, on: () => {} } },
  });
  const { helix, report, until, snapshot, finish } = window.__e2e;
  const text = (sel) => document.querySelector(sel)?.textContent ?? null;
  const run = async () => {
    await until("the interface", () => document.querySelector(".app[data-ready]"));
    await report({
      step: "ready",
      title: document.title,
      theme: document.documentElement.getAttribute("data-theme"),
      status: text(".status-line"),
      welcome: !!document.querySelector('[aria-label="Get started"]'),
      tabs: [...document.querySelectorAll(".nav-item")].map((b) => b.textContent),
    });

    // Under test the updater has no endpoint: the interface's check at start
    // never leaves the machine.
    try {
      await report({ step: "update_check", ok: true, value: await helix.invoke("plugin:updater|check", {}) });
    } catch (e) {
      await report({ step: "update_check", ok: false, value: String(e) });
    }

    // The pause switch goes to the core; the sidebar changes only when the
    // core's "pause-state-changed" comes back.
    document.querySelector(".pause-toggle").click();
    await until("the pause banner", () => document.querySelector(".pause-banner"));
    await report({ step: "paused", banner: text(".pause-banner"), toggle: text(".pause-toggle") });

    // A wallet session that ends is announced by the core as a "wallet"
    // notification, which pops up until dismissed.
    await until("the wallet client", () => walletStarted);
    const session = {
      topic: "e2e", address: "0x" + "ab".repeat(20), chains: [1], peer_name: "Loopback wallet",
      peer_url: "", peer_icon: null, expiry: Math.floor(Date.now() / 1000) + 7 * 86400,
    };
    await helix.invoke("wallet_report_session", { session, reason: "connected" });
    await until("the wallet row", () => [...document.querySelectorAll(".conn-row")].find((r) => r.textContent.startsWith("Wallet")));
    await helix.invoke("wallet_report_session", { session: null, reason: "deleted" });
    await until("the wallet toast", () => document.querySelector(".alert-toast"));
    await report({ step: "toast", title: text(".alert-toast-title"), body: text(".alert-toast-body") });

    // The picture once the toast has slid in.
    const toast = document.querySelector(".alert-toast");
    await until("the toast to settle", () => getComputedStyle(toast).opacity === "1" && toast.getAnimations().length === 0);
    await snapshot();
  };
  finish(run);
})();
