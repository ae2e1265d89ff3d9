import { describe, expect, it } from "vitest";

import { tradingMode } from "../../data/settings";
import { runWording } from "./runMode";

describe("the manager's dry-run wording", () => {
  it.each([
    ["settings not yet read", false, {}, { known: false, dry: false, exchangeLabel: "Reading settings…", walletLabel: "Reading settings…" }],
    ["flag missing", true, {}, { known: true, dry: true, exchangeLabel: "Confirm & simulate", walletLabel: "Simulate swaps" }],
    ["flag on", true, { dry_run: true }, { known: true, dry: true, exchangeLabel: "Confirm & simulate", walletLabel: "Simulate swaps" }],
    ["flag off", true, { dry_run: false }, { known: true, dry: false, exchangeLabel: "Confirm & execute", walletLabel: "Start swapping" }],
  ])("%s", (_name, ready, settings, want) => {
    expect(runWording(tradingMode(ready, settings as { dry_run: boolean }))).toEqual(want);
  });

  it("never words a run as live before the mode is known", () => {
    const w = runWording("unknown");
    expect(JSON.stringify(w)).not.toMatch(/execute|Start swapping|LIVE/);
  });
});
