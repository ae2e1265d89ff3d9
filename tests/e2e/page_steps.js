// Loaded before each window test's page script: reporting through the
// shell, waiting for the page, the window picture and the end of the run.
window.__e2e = (() => {
  const helix = window.__HELIX__;
  const report = (o) => helix.invoke("e2e_report", o);
  const until = async (what, test, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  // The picture goes to the run's snapshot file, or, named, to one beside it
  // (reported as the step "snapshot-<name>").
  const snapshot = async (name) => {
    const step = name ? `snapshot-${name}` : "snapshot";
    try {
      await report({ step, ok: true, value: await helix.invoke("e2e_snapshot", name ? { name } : {}) });
    } catch (e) {
      await report({ step, ok: false, value: String(e) });
    }
  };
  // A failure is reported as the step "error"; the run always ends.
  const finish = (run) =>
    run()
      .catch((e) => report({ step: "error", value: String(e) }))
      .finally(() => report({ done: true }));
  return { helix, report, until, snapshot, finish };
})();
