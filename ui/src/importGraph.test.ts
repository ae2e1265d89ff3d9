// The page's layers: the wire records at the bottom import nothing of the
// page; the command and event maps read only the records; a screen's folder
// does not reach into another screen's folder (what two screens share lives
// in components/). A ring of imports between these layers is how a change to
// one screen used to ripple into the maps and every other screen.

import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

import { describe, expect, it } from "vitest";

const ROOT = __dirname;

function files(dir: string, keep: (name: string) => boolean): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return files(path, keep);
    return keep(name) ? [path] : [];
  });
}

const sources = (dir: string) => files(dir, (name) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name));

// Every module a source names: `import ... from "x"`, `export ... from "x"`,
// `import "x"` and `import("x")`.
const SPECIFIER =
  /^\s*(?:import|export)\b[^;]*?\bfrom\s*["']([^"']+)["']|^\s*import\s*["']([^"']+)["']|\bimport\(\s*["']([^"']+)["']\s*\)/gm;

interface Edge {
  from: string;
  spec: string;
  // The target relative to src/, or null for a package.
  to: string | null;
}

function resolveTarget(file: string, spec: string): string | null {
  if (!spec.startsWith(".")) return null;
  const base = resolve(dirname(file), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return relative(ROOT, candidate);
  }
  return relative(ROOT, base);
}

function edges(): Edge[] {
  return sources(ROOT).flatMap((file) => {
    const text = readFileSync(file, "utf8");
    const from = relative(ROOT, file);
    return [...text.matchAll(SPECIFIER)].map((m) => {
      const spec = m[1] ?? m[2] ?? m[3];
      return { from, spec, to: resolveTarget(file, spec) };
    });
  });
}

const feature = (path: string) => /^screens\/([^/]+)\//.exec(path)?.[1];
const shown = (e: Edge) => `${e.from} -> ${e.spec}`;

// What outside a screen's folder still reaches into one, besides the shell
// that places the screens. Each one is a piece that belongs in components/
// (or styles/); the list only ever shrinks.
const INTO_SCREEN_EXCEPTIONS: string[] = [
  // The chat column hosts the rule wizards, and draws them with the Rules
  // screen's stylesheet.
  "assistant/AssistantChat.tsx -> ../screens/rules/wizards/registry",
  "assistant/AssistantChat.tsx -> ../screens/rules/rules.css",
];

// The features: each screen's folder, the wallet's dialogs and panels, the
// assistant's chat. Below them sit the shared components, the stylesheets
// and the data layer; above them only the shell.
const isFeature = (p: string) => p.startsWith("screens/") || p.startsWith("wallet/") || p.startsWith("assistant/");

// The shell modules a feature still reads: the shell's store, what it keeps
// in storage, where each thing is placed, the notifications, the settings it
// holds and the error boundary. Each belongs below the features; the list
// only ever shrinks, and nothing of the shell's own views (the sidebar, the
// modals) is ever on it.
const SHELL_MODULES_FEATURES_READ = [
  "shell/ShellStore.tsx",
  "shell/storage.ts",
  "shell/places.ts",
  "shell/notifications.ts",
  "shell/settings.ts",
  "shell/shellState.ts",
  "shell/ErrorBoundary.tsx",
];

describe("the import graph of the page", () => {
  const all = edges();

  it("is read at all (the regex sees the maps' imports and the stylesheets)", () => {
    expect(all.some((e) => e.from === "commandMap.ts" && e.to === "wire/index.ts")).toBe(true);
    expect(all.some((e) => e.from === "screens/rules/RulesScreen.tsx" && e.to === "screens/rules/rules.css")).toBe(true);
  });

  it("has the wire records at the bottom, importing nothing of the page", () => {
    const out = all.filter((e) => e.from.startsWith("wire/") && !(e.to ?? "").startsWith("wire/"));
    expect(out.map(shown)).toEqual([]);
  });

  it("lets the command and event maps read only the wire records", () => {
    const maps = new Set(["commandMap.ts", "eventMap.ts"]);
    const out = all.filter((e) => maps.has(e.from) && e.to !== null && !e.to.startsWith("wire/"));
    expect(out.map(shown)).toEqual([]);
  });

  it("keeps each screen's folder, stylesheets included, out of the other screens' folders", () => {
    const out = all.filter((e) => {
      const a = feature(e.from);
      const b = e.to === null ? undefined : feature(e.to);
      return a !== undefined && b !== undefined && a !== b;
    });
    expect(out.map(shown)).toEqual([]);
  });

  it("lets only the shell reach into a screen's folder from outside", () => {
    const out = all
      .filter((e) => feature(e.from) === undefined && !e.from.startsWith("shell/") && e.to !== null && feature(e.to) !== undefined)
      .map(shown)
      .filter((edge) => !INTO_SCREEN_EXCEPTIONS.includes(edge));
    expect(out).toEqual([]);
  });

  it("keeps the features out of the shell, but for the shell modules they still read", () => {
    const out = all
      .filter((e) => isFeature(e.from) && e.to !== null && e.to.startsWith("shell/") && !SHELL_MODULES_FEATURES_READ.includes(e.to))
      .map(shown);
    expect(out).toEqual([]);
  });

  it("keeps the shared components and the data layer below the features and the shell", () => {
    const low = (p: string) => p.startsWith("components/") || p.startsWith("data/");
    const high = (p: string) => isFeature(p) || p.startsWith("shell/");
    const out = all.filter((e) => low(e.from) && e.to !== null && high(e.to)).map(shown);
    expect(out).toEqual([]);
  });
});

