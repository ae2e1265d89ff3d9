// What the manager hands the wallet mode's own steps.

import type { RunWording } from "./runMode";
import type { RebalanceSession, Step, AllocationTemplate } from "./model";

export interface WalletFlowProps {
  template: AllocationTemplate;
  step: Step;
  setStep: (s: Step) => void;
  wording: RunWording;
  started: (s: RebalanceSession) => void;
  finished: (s: RebalanceSession) => void;
  // Closes the overlay: offered when a run ends without a live session.
  onClose: () => void;
}

