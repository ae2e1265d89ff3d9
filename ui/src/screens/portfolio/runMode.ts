// What the Portfolio Manager says about the dry-run setting. It reads the
// shell's one reading of the flag; until that is known nothing says "live"
// and no run can start, so a run is never sent live on a guess.

import type { TradingMode } from "../../data/settings";

export interface RunWording {
  // Whether a run may start now (the mode is known).
  known: boolean;
  dry: boolean;
  exchangeLabel: string;
  walletLabel: string;
}

export function runWording(mode: TradingMode): RunWording {
  if (mode === "unknown") {
    return { known: false, dry: false, exchangeLabel: "Reading settings…", walletLabel: "Reading settings…" };
  }
  const dry = mode === "dry";
  return {
    known: true,
    dry,
    exchangeLabel: dry ? "Confirm & simulate" : "Confirm & execute",
    walletLabel: dry ? "Simulate swaps" : "Start swapping",
  };
}
