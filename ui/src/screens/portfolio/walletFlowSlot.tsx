// Where the wallet mode's own steps go; filled by the wallet rebalance flow.

import type { RebalanceSession, Step, AllocationTemplate } from "./model";

export interface WalletFlowProps {
  template: AllocationTemplate;
  step: Step;
  setStep: (s: Step) => void;
  dryRun: boolean;
  started: (s: RebalanceSession) => void;
  finished: (s: RebalanceSession) => void;
}

export function WalletFlowSlot(_props: WalletFlowProps) {
  return null;
}
