// The chat wizards by the type that "zavro-open-wizard" names; a type that
// is not here opens nothing.

import type { ComponentType } from "react";

import type { WizardType } from "../../../eventMap";
import { ArbWizard } from "./ArbWizard";
import type { WizardProps } from "./common";
import { NewsWizard } from "./NewsWizard";
import { RebalanceWizard } from "./RebalanceWizard";
import { StealthWizard } from "./StealthWizard";

export const wizardRegistry: Readonly<Record<WizardType, ComponentType<WizardProps>>> = {
  arb: ArbWizard,
  news: NewsWizard,
  stealth: StealthWizard,
  rebalance: RebalanceWizard,
};

export function wizardFor(type: unknown): ComponentType<WizardProps> | undefined {
  return typeof type === "string" && Object.prototype.hasOwnProperty.call(wizardRegistry, type)
    ? wizardRegistry[type as WizardType]
    : undefined;
}
