// The command names the page may call are the core's own: every name in
// CommandMap is registered by the core's command table, except the few of
// services the core does not have yet, and those really are missing there
// (so the list is dropped from as soon as they arrive).

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { invoke, listen } from "./core";
import { dispatchWindowEvent } from "./eventMap";

const ROOT = join(__dirname, "..", "..");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(cpp|hpp)$/.test(name) ? [path] : [];
  });
}

// The names the core registers: table.sync("name", ...) and
// table.async("name", ...), and the window shell's own "plugin:" commands.
function coreCommands(): Set<string> {
  const names = new Set<string>();
  for (const file of sources(join(ROOT, "src"))) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/\b(?:table|t)\s*\.\s*(?:sync|async)\s*\(\s*"([^"]+)"/g)) names.add(m[1]);
    for (const m of text.matchAll(/"(plugin:[a-z]+\|[a-z_]+)"/g)) names.add(m[1]);
  }
  return names;
}

// The keys of the CommandMap interface, as written.
function mapCommands(): string[] {
  const text = readFileSync(join(__dirname, "commandMap.ts"), "utf8");
  const body = text.slice(text.indexOf("export interface CommandMap {"));
  const end = body.indexOf("\n}\n");
  return [...body.slice(0, end).matchAll(/^ {2}("?)([a-z][a-z0-9_:|]*)\1: Cmd</gm)].map((m) => m[2]);
}

const NOT_IN_CORE_YET: string[] = [];

describe("the command map", () => {
  const core = coreCommands();
  const map = mapCommands();

  it("reads both lists", () => {
    expect(core.size).toBeGreaterThan(80);
    expect(map.length).toBeGreaterThan(80);
  });

  it("names only commands the core registers, but for the services still to come", () => {
    expect(map.filter((c) => !core.has(c) && !NOT_IN_CORE_YET.includes(c))).toEqual([]);
    expect(NOT_IN_CORE_YET.filter((c) => core.has(c))).toEqual([]);
    expect(NOT_IN_CORE_YET.filter((c) => !map.includes(c))).toEqual([]);
  });

  it("covers every command the core registers", () => {
    expect([...core].filter((c) => !map.includes(c)).sort()).toEqual([]);
  });
});

// Checked by the compiler (the build runs it over the tests too): each line
// below must fail to compile, or the directive above it is itself an error.
export function mistakesThatDoNotCompile() {
  // @ts-expect-error a misspelt command
  void invoke("get_setings");
  // @ts-expect-error a command called without its argument
  void invoke("cancel_order", {});
  // @ts-expect-error an argument of the wrong type
  void invoke("set_pause_state", { paused: "yes" });
  // @ts-expect-error a misspelt core event
  void listen("pause-changed", () => {});
  // @ts-expect-error a misspelt window event
  dispatchWindowEvent("zavro-open-setings");
  // @ts-expect-error a window event with the wrong detail
  dispatchWindowEvent("zavro-venue-books", "yes");
}
