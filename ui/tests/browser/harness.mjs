// Drives Debian's chromium (headless, kept off the network) against the
// built interface, served from 127.0.0.1 by this process, with a fake core
// injected before any page script runs.

import { mkdtempSync, mkdirSync, readFileSync, existsSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";

import jsQR from "jsqr";
import { chromium } from "playwright-core";

import { fakeWallet } from "./fakeWallet.mjs";

const DIST = new URL("../../dist/", import.meta.url).pathname;
const TYPES = {
  ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
  ".png": "image/png", ".woff2": "font/woff2", ".woff": "font/woff", ".webp": "image/webp",
};

export const ARTEFACTS = join(process.env.BUILD ?? new URL("../../../build", import.meta.url).pathname, "artefacts", "ui");

// Serves dist the way the window does: the path, then ".html", then
// "/index.html", then the page.
function serve() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    const candidates = [path, `${path}.html`, `${path.replace(/\/$/, "")}/index.html`, "/index.html"];
    const hit = candidates.map((p) => join(DIST, p)).find((f) => f.startsWith(DIST) && existsSync(f) && !f.endsWith("/"));
    try {
      const body = readFileSync(hit);
      res.writeHead(200, { "content-type": TYPES[extname(hit)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The fake core: answers the start-up commands, records every call, keeps
// saved settings in local storage (so a reload is a restart) and pushes
// events like the real one. Runs in the page.
function fakeCore() {
  const stored = () => {
    try {
      return JSON.parse(localStorage.getItem("fake.settings") ?? "{}");
    } catch {
      return {};
    }
  };
  const options = JSON.parse(localStorage.getItem("fake.options") ?? "{}");
  const listeners = new Map();
  const calls = [];
  let paused = false;
  const emit = (event, payload) => {
    for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
  };
  const handlers = {
    get_pause_state: () => paused,
    get_settings: () => stored(),
    key_status: () => options.keys ?? {},
    wallet_status: () => ({ session: null, health: "disconnected", relay_connected: false }),
    wallet_config: () => ({ project_id: "0".repeat(32), chains: [] }),
    save_settings: ({ settings }) => {
      localStorage.setItem("fake.settings", JSON.stringify(settings));
      return settings;
    },
    set_pause_state: ({ paused: p }) => {
      paused = p;
      if (!options.holdPauseEvent) setTimeout(() => emit("pause-state-changed", p), 0);
      return null;
    },
    "plugin:updater|check": () => options.update ?? null,
    "plugin:updater|download_and_install": () => {
      if (options.installFails) throw "signature did not verify";
      return null;
    },
    "plugin:process|restart": () => null,
  };
  Object.defineProperty(window, "__HELIX__", {
    value: Object.freeze({
      invoke(cmd, args) {
        calls.push({ cmd, args: args ?? {} });
        const h = handlers[cmd];
        if (!h) return Promise.reject(`Command ${cmd} not found`);
        try {
          return Promise.resolve(h(args ?? {}));
        } catch (e) {
          return Promise.reject(e);
        }
      },
      listen(event, handler) {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(handler);
        return Promise.resolve(() => listeners.get(event).delete(handler));
      },
    }),
  });
  // A recorder instead of the sound card: which tones the chime started.
  const tones = [];
  class FakeAudioContext {
    constructor() {
      this.state = "running";
      this.currentTime = 10;
      this.destination = {};
    }
    resume() {
      return Promise.resolve();
    }
    createGain() {
      const ramps = [];
      return { gain: { setValueAtTime: (v, t) => ramps.push(["set", v, t]), linearRampToValueAtTime: (v, t) => ramps.push(["lin", v, t]), exponentialRampToValueAtTime: (v, t) => ramps.push(["exp", v, t]) }, connect() {}, ramps };
    }
    createOscillator() {
      const osc = { frequency: { value: 0 }, type: "", connect(g) { osc.gain = g; }, start(t) { tones.push({ f: osc.frequency.value, start: t, ramps: osc.gain?.ramps }); }, stop() {} };
      return osc;
    }
  }
  window.AudioContext = FakeAudioContext;
  window.__fake = {
    calls,
    emit,
    tones,
    options,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    // Open, so that a screen's own init script can add commands.
    handlers,
    handle: (cmd, fn) => {
      handlers[cmd] = fn;
    },
  };
}

// `initScripts` run in every page after the fake core, before the page's own.
export async function startBrowser({ initScripts = [] } = {}) {
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}`;
  const profile = mkdtempSync(join(tmpdir(), "helix-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
    viewport: { width: 1280, height: 800 },
  });
  // Nothing leaves this machine: every request off the page's own server is
  // refused and remembered.
  const offsite = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(base) || url.startsWith("data:")) return route.continue();
    offsite.push(url);
    return route.abort();
  });
  await context.addInitScript(fakeCore);
  // Every page gets the stand-in sign client: nothing may reach the relay.
  await context.addInitScript(fakeWallet);
  for (const script of initScripts) await context.addInitScript(script);
  mkdirSync(ARTEFACTS, { recursive: true });
  return {
    base,
    context,
    offsite,
    // `init` runs in the page after the fake core, before any page script.
    async page(options = {}, init) {
      const page = await context.newPage();
      if (init) await page.addInitScript(init);
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto(`${base}/`);
      await page.evaluate((o) => {
        localStorage.clear();
        localStorage.setItem("fake.options", JSON.stringify(o.options));
        if (o.settings) localStorage.setItem("fake.settings", JSON.stringify(o.settings));
      }, { options, settings: options.settings });
      await page.reload();
      await page.waitForSelector(".app[data-ready]");
      page.errors = errors;
      return page;
    },
    async close() {
      await context.close();
      server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The QR code as the camera sees it: the canvas on its white tile.
export async function readQrAt(page, selector) {
  const { width, height, data } = await page.$eval(selector, (c) => {
    const pad = 16;
    const out = document.createElement("canvas");
    out.width = c.width + 2 * pad;
    out.height = c.height + 2 * pad;
    const g = out.getContext("2d");
    g.fillStyle = "#fff";
    g.fillRect(0, 0, out.width, out.height);
    g.drawImage(c, pad, pad);
    const img = g.getImageData(0, 0, out.width, out.height);
    return { width: img.width, height: img.height, data: Array.from(img.data) };
  });
  return jsQR(Uint8ClampedArray.from(data), width, height)?.data ?? null;
}
