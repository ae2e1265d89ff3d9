import { readFileSync } from "node:fs";
import { resolve } from "node:path";

import { describe, expect, it } from "vitest";

import type { ProviderConfig } from "../../../commandMap";
import { adoptFirst, setEnabled, sportsText, toggleRole } from "./providerConfig";
import { BUILTIN_SOURCES, addCustom, bareDomain, flipBuiltin, readSources, statusText } from "./trustedSources";

const config = (odds: Partial<ProviderConfig["odds"]>): ProviderConfig => ({
  odds: { enabled: ["a", "b"], primary: "a", backup: "b", ...odds },
  stats: { enabled: [], primary: null, backup: null },
});

describe("provider roles", () => {
  it("switching off the primary makes its backup primary and leaves no backup", () => {
    expect(setEnabled(config({}), "odds", "a", false).odds).toEqual({ enabled: ["b"], primary: "b", backup: null });
    expect(setEnabled(config({}), "odds", "b", false).odds).toEqual({ enabled: ["a"], primary: "a", backup: null });
    expect(setEnabled(config({ enabled: ["a"] }), "odds", "c", true).odds.enabled).toEqual(["a", "c"]);
  });

  it("pressing Backup on the primary moves it there and leaves no primary; pressing a held role clears it", () => {
    expect(toggleRole(config({ backup: null }), "odds", "a", "backup").odds).toMatchObject({ primary: null, backup: "a" });
    expect(toggleRole(config({}), "odds", "a", "primary").odds).toMatchObject({ primary: null, backup: "b" });
    expect(toggleRole(config({}), "odds", "b", "primary").odds).toMatchObject({ primary: "b", backup: null });
  });

  it("the first key of a type without a primary makes it enabled and primary, once", () => {
    const c = config({});
    expect(adoptFirst(c, "stats", "s1")?.stats).toEqual({ enabled: ["s1"], primary: "s1", backup: null });
    expect(adoptFirst(c, "odds", "c")).toBeNull();
    expect(sportsText(["nba", "mlb", "nhl"])).toBe("NBA · MLB · NHL");
  });
});

describe("trusted sources", () => {
  // The tests run from ui/.
  it("hold the core's built-in outlets, id for id and domain for domain", () => {
    const hpp = readFileSync(resolve(process.cwd(), "../src/watcher/trusted_sources.hpp"), "utf8");
    const rows = [...hpp.matchAll(/\{"([^"]+)", "([^"]+)", "([^"]+)", "([^"]+)"\}/g)].map((m) => ({
      id: m[1],
      label: m[2],
      url: m[3],
      category: m[4],
    }));
    expect(rows).toHaveLength(15);
    expect(BUILTIN_SOURCES).toEqual(rows);
  });

  it.each([
    ["HTTPS://WWW.Example.COM/markets/today", "example.com"],
    ["http://news.site.org", "news.site.org"],
    ["  www.blog.io/a/b ", "blog.io"],
  ])("stores %j as the bare lower-case domain %j", (typed, bare) => {
    expect(bareDomain(typed)).toBe(bare);
    const r = addCustom([], "", typed, 7);
    expect(r).toEqual({ list: [{ id: "custom_7", label: bare, url: bare, category: "Custom", enabled: true, custom: true }] });
  });

  it("refuses a built-in or known domain and one without a dot", () => {
    expect(addCustom([], "x", "https://www.Reuters.com/world", 1)).toEqual({ error: "Already in the list" });
    const mine = addCustom([], "Mine", "mine.net", 1);
    expect("list" in mine && addCustom(mine.list, "", "MINE.net", 2)).toEqual({ error: "Already in the list" });
    expect(addCustom([], "", "localhost", 1)).toEqual({ error: "Enter a valid domain, e.g. example.com" });
    expect(addCustom([], "", "  ", 1)).toEqual({ error: "Enter a valid domain, e.g. example.com" });
  });

  it("keeps a built-in source switched off once in the list, and counts enabled ones", () => {
    const on = flipBuiltin([], "coindesk");
    expect(on).toEqual([{ id: "coindesk", label: "CoinDesk", url: "coindesk.com", category: "Crypto", enabled: true, custom: false }]);
    const off = flipBuiltin(on, "coindesk");
    expect(off).toEqual([{ ...on[0], enabled: false }]);
    expect(statusText(off)).toBe("No sources enabled — AI uses general knowledge for news.");
    expect(statusText(on)).toBe("1 source enabled — AI will prioritize these.");
    expect(statusText(flipBuiltin(on, "ft"))).toBe("2 sources enabled — AI will prioritize these.");
    expect(readSources([on[0], { id: 3 }, null, "x"])).toEqual(on);
  });
});
