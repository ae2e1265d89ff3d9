// Page script of scripts/measure_window.sh (HELIX_E2E_SCRIPT): reports the
// Unix times of the interface's first painted frame (the frame with the
// core's settings not yet in) and of the first frame after its start-up
// calls to the core have answered, keeps the window open for the memory
// reading, then ends.
(() => {
  const helix = window.__HELIX__;
  const report = (o) => helix.invoke("e2e_report", o);
  const hold = 3000;
  const afterNextFrame = (f) => requestAnimationFrame(() => requestAnimationFrame(f));
  let firstPaint = 0;
  const poll = () => {
    if (!firstPaint && document.querySelector("#root > *")) afterNextFrame(() => (firstPaint = Date.now()));
    if (!document.querySelector(".app[data-ready]")) return setTimeout(poll, 2);
    afterNextFrame(async () => {
      await report({ step: "painted", ms: firstPaint || Date.now(), ready_ms: Date.now() });
      setTimeout(() => report({ done: true }), hold);
    });
  };
  poll();
})();
