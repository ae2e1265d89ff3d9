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

  // What a feature reads of the shared state (the store, what is kept in
  // storage, where each thing is placed, the notifications, the settings)
  // and the error boundary live below it; the shell only places the
  // features and draws its own views around them.
  it("keeps the features out of the shell", () => {
    const out = all.filter((e) => isFeature(e.from) && e.to !== null && e.to.startsWith("shell/")).map(shown);
    expect(out).toEqual([]);
  });

  it("keeps the shared components and the data layer below the features and the shell", () => {
    const low = (p: string) => p.startsWith("components/") || p.startsWith("data/");
    const high = (p: string) => isFeature(p) || p.startsWith("shell/");
    const out = all.filter((e) => low(e.from) && e.to !== null && high(e.to)).map(shown);
    expect(out).toEqual([]);
  });

  // The shared state the features read sits in the data layer, so what it
  // holds never hangs on how a component draws.
  it("keeps the data layer below the shared components and the stylesheets", () => {
    const out = all
      .filter((e) => e.from.startsWith("data/") && e.to !== null && (e.to.startsWith("components/") || e.to.startsWith("styles/")))
      .map(shown);
    expect(out).toEqual([]);
  });
});

// The stylesheets of the shared pieces: what more than one feature (or the
// shell) draws with. The page's own sheets, loaded once by main.tsx before
// anything else, are not among them.
const SHARED_SHEETS = ["styles/forms.css", "components/ticket.css"];

// The classes a sheet styles, each selector read by its first class
// (`.tab-btn.active` and `.setting-row + .setting-row` style tab-btn and
// setting-row); `bare` holds those a selector styles on their own, with at
// most pseudo-classes (`.btn-ghost-sm`, `.key-form-submit:hover:not(:disabled)`).
function sheetClasses(sheet: string): { leading: Set<string>; bare: Set<string> } {
  const text = readFileSync(join(ROOT, sheet), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
  const leading = new Set<string>();
  const bare = new Set<string>();
  for (const block of text.matchAll(/([^{}]+)\{[^{}]*\}/g)) {
    for (const selector of block[1].split(",").map((x) => x.trim())) {
      const first = /^\.([\w-]+)/.exec(selector)?.[1];
      if (first === undefined) continue;
      leading.add(first);
      if (/^\.[\w-]+(?::[\w-]+(?:\([^)]*\))?)*$/.test(selector)) bare.add(first);
    }
  }
  return { leading, bare };
}

describe("the stylesheets of the page", () => {
  const all = edges();
  const shared = SHARED_SHEETS.map((sheet) => ({ sheet, ...sheetClasses(sheet) }));

  it("reads the shared sheets' classes", () => {
    const forms = shared.find((s) => s.sheet === "styles/forms.css")!;
    for (const cls of ["btn-ghost-sm", "btn-danger-sm", "key-form-submit", "tab-btn", "setting-row"]) expect(forms.leading).toContain(cls);
    expect(forms.leading).not.toContain("active");
  });

  // A module that draws with a shared class imports the sheet itself, so
  // how it looks does not hang on which screen happened to load the sheet.
  it("has each module that draws with a shared sheet's class import that sheet", () => {
    const out = sources(ROOT).flatMap((file) => {
      const from = relative(ROOT, file);
      const text = readFileSync(file, "utf8");
      return shared
        .filter(({ leading }) => [...leading].some((cls) => new RegExp(`(?<![\\w-])${cls}(?![\\w-])`).test(text)))
        .filter(({ sheet }) => !all.some((e) => e.from === from && e.to === sheet))
        .map(({ sheet }) => `${from} needs ${sheet}`);
    });
    expect(out).toEqual([]);
  });

  // A second plain rule for the same class elsewhere makes the look hang on
  // which sheet came last; elsewhere a shared class is styled only in a
  // context (`.wallet-panel .btn-ghost-sm`).
  it("styles a shared sheet's class on its own only in that sheet", () => {
    const sheets = files(ROOT, (name) => name.endsWith(".css")).map((path) => relative(ROOT, path));
    const out = sheets.flatMap((sheet) => {
      const { bare } = sheetClasses(sheet);
      return shared.filter((s) => s.sheet !== sheet).flatMap((s) => [...bare].filter((cls) => s.leading.has(cls)).map((cls) => `.${cls} in ${sheet}, owned by ${s.sheet}`));
    });
    expect(out).toEqual([]);
  });
});
