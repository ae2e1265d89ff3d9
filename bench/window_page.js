// Page script of the window benchmarks (HELIX_E2E_SCRIPT): notes when the
// page's first script ran, then times batches of a synchronous command
// through the real bridge and reports the median.
(() => {
  const firstScriptMs = Date.now();
  const helix = window.__HELIX__;
  const report = (o) => helix.invoke("e2e_report", o);
  const kBatches = 100;
  const kPerBatch = 10;  // performance.now() is coarse in WebKit; time batches
  const run = async () => {
    for (let i = 0; i < 50; i++) await helix.invoke("get_pause_state", {});
    const perCall = [];
    for (let b = 0; b < kBatches; b++) {
      const t0 = performance.now();
      for (let i = 0; i < kPerBatch; i++) await helix.invoke("get_pause_state", {});
      perCall.push((performance.now() - t0) / kPerBatch);
    }
    perCall.sort((a, b) => a - b);
    await report({
      step: "bench",
      first_script_ms: firstScriptMs,
      median_ms: perCall[perCall.length >> 1],
      p90_ms: perCall[Math.floor(perCall.length * 0.9)],
    });
  };
  run()
    .catch((e) => report({ step: "error", value: String(e) }))
    .finally(() => report({ done: true }));
})();
