import { describe, expect, it } from "vitest";

import { askAiReason, managerReason, PLACES, switchedOffText, TABS } from "./places";

describe("texts that send the user somewhere", () => {
  it("name places that exist", () => {
    // Each place is a tab, then a section or a button of that tab.
    for (const place of Object.values(PLACES)) expect(TABS as readonly string[]).toContain(place.split(" → ")[0]);
    expect(PLACES.exchanges).toBe("Settings → Exchanges");
    expect(PLACES.aiProviders).toBe("Settings → AI Providers");
    expect(PLACES.templates).toBe("Portfolios → Portfolio Manager");
    expect(switchedOffText(0)).toBe("No enabled exchange. Switch one on in Settings → Exchanges.");
    expect(switchedOffText(2)).toBe("All connected exchanges are switched off. Switch one on in Settings → Exchanges.");
    for (const n of [0, 2]) expect(switchedOffText(n)).not.toMatch(/sidebar/);
  });

  it.each([
    ["exchange", 0, false, "Connect an exchange in Settings → Exchanges first."],
    ["exchange", 1, false, null],
    ["wallet", 1, false, "Connect a wallet first: it is offered on this tab under DEX Trading."],
    ["wallet", 0, true, null],
  ] as const)("the Portfolio Manager button on %s with %s exchanges, wallet %s", (tab, n, wallet, reason) => {
    expect(managerReason(tab, n, wallet)).toBe(reason);
  });

  it.each([
    [{}, "Add an AI key in Settings → AI Providers first."],
    [{ claude: false }, "Add an AI key in Settings → AI Providers first."],
    [{ gemini: true }, null],
  ])("asking the AI with keys %j", (keys, reason) => {
    expect(askAiReason(keys)).toBe(reason);
  });
});
