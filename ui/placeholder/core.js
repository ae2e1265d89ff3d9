// Hand-kept plain-JS copy of ui/src/core.ts: invoke(cmd, args) and
// listen(event, cb) over the bridge the window shell injects.
(function () {
  function bridge() {
    if (!window.__HELIX__) throw new Error("not running inside the ZAVRO Helix window");
    return window.__HELIX__;
  }
  window.helix = Object.freeze({
    invoke(cmd, args) {
      return bridge().invoke(cmd, args === undefined ? {} : args);
    },
    listen(event, handler) {
      return bridge().listen(event, handler);
    },
  });
})();
