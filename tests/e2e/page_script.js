// Runs in the real window (HELIX_E2E_SCRIPT) right after the shell's bridge:
// calls commands through the page's bridge and reports every outcome back
// through the shell's "e2e_report".
(() => {
  const helix = window.__HELIX__;
  const report = (o) => helix.invoke("e2e_report", o);
  const call = async (step, cmd, args) => {
    try {
      await report({ step, ok: true, value: await helix.invoke(cmd, args) });
    } catch (e) {
      await report({ step, ok: false, value: e });
    }
  };
  const events = [];
  const run = async () => {
    if (document.readyState === "loading") {
      await new Promise((r) => document.addEventListener("DOMContentLoaded", r, { once: true }));
    }
    await helix.listen("pause-state-changed", (e) => events.push(e));
    // Leaving the application's origin is refused, for a frame and for the
    // page alike. The target is loopback, so even a broken refusal stays on
    // this machine (WebKit itself blocks low ports such as 9).
    const frame = document.createElement("iframe");
    frame.src = "http://127.0.0.1:59999/";
    document.body.appendChild(frame);
    location.assign("http://127.0.0.1:59999/");
    await call("unknown", "no_such_command", {});
    await call("set_theme", "set_theme", { mode: "light" });
    // A message without the page's token (what another frame could send) must
    // be refused: the theme stays "light".
    window.webkit.messageHandlers.helix.postMessage(
      JSON.stringify({ token: "forged", id: 1e9, cmd: "set_theme", args: { mode: "dark" } }));
    await call("get_theme", "get_theme", {});
    await call("bad_args", "set_pause_state", { paused: "yes" });
    await call("set_pause_state", "set_pause_state", { paused: true });
    // Events travel ahead of the answer that follows them, so after one more
    // round trip every event of set_pause_state has reached the page.
    await call("get_pause_state", "get_pause_state", {});
    await report({ step: "events", value: events });
    await call("not_allowed", "plugin:window|set_title", { title: "x" });
    await call("version", "plugin:app|version", {});
    await report({ step: "location", value: location.href });
  };
  run()
    .catch((e) => report({ step: "error", value: String(e) }))
    .finally(() => report({ done: true }));
})();
