// Page script of scripts/measure_window.sh (HELIX_E2E_SCRIPT): reports the
// Unix times of the interface's first painted frame (the frame before the
// core's settings are in), of the first frame after its start-up calls to
// the core have answered, and of the page's time origin; keeps the window
// open for the memory reading, then ends.
(() => {
  const helix = window.__HELIX__;
  const report = (o) => helix.invoke("e2e_report", o);
  const hold = 3000;
  const afterNextFrame = (f) => requestAnimationFrame(() => requestAnimationFrame(f));
  const marks = { origin: Math.round(performance.timeOrigin) };
  const finish = async () => {
    if (!marks.ms || !marks.ready_ms) return;
    await report({ step: "painted", ...marks });
    setTimeout(() => report({ done: true }), hold);
  };
  const watch = new MutationObserver(() => {
    if (!marks.shown && document.querySelector("#root > .app")) {
      marks.shown = true;
      afterNextFrame(() => {
        marks.ms = Date.now();
        finish();
      });
    }
    if (!marks.readied && document.querySelector(".app[data-ready]")) {
      marks.readied = true;
      watch.disconnect();
      afterNextFrame(() => {
        marks.ready_ms = Date.now();
        finish();
      });
    }
  });
  watch.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-ready"] });
})();
