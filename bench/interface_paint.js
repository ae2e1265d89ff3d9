// Page script of scripts/measure_window.sh (HELIX_E2E_SCRIPT): reports the
// Unix time of the interface's first painted frame once its start-up against
// the core is done, keeps the window open for the memory reading, then ends.
(() => {
  const firstScript = Date.now();
  let contentLoaded = 0;
  document.addEventListener("DOMContentLoaded", () => (contentLoaded = Date.now()));
  const helix = window.__HELIX__;
  const report = (o) => helix.invoke("e2e_report", o);
  const hold = 3000;
  const poll = () => {
    if (!document.querySelector(".app[data-ready]")) return setTimeout(poll, 5);
    requestAnimationFrame(() =>
      requestAnimationFrame(async () => {
        await report({ step: "painted", ms: Date.now(), first_script: firstScript, content_loaded: contentLoaded, origin: Math.round(performance.timeOrigin) });
        setTimeout(() => report({ done: true }), hold);
      }),
    );
  };
  poll();
})();
