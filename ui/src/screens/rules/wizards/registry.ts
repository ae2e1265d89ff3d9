// The chat wizards by the type that "zavro-open-wizard" names; a type that
// is not here opens nothing. Each wizard is a chunk of its own, fetched the
// first time one is shown: the assistant column is part of the first frame
// and must not bring every wizard with it. The type is known at once, so an
// open asked for before the chunk is in is kept and shown when it arrives.

import { lazy, type ComponentType } from "react";

import type { WizardType } from "../../../eventMap";
import type { WizardProps } from "./common";

export const wizardRegistry: Readonly<Record<WizardType, ComponentType<WizardProps>>> = {
  arb: lazy(() => import("./ArbWizard").then((m) => ({ default: m.ArbWizard }))),
  news: lazy(() => import("./NewsWizard").then((m) => ({ default: m.NewsWizard }))),
  stealth: lazy(() => import("./StealthWizard").then((m) => ({ default: m.StealthWizard }))),
  rebalance: lazy(() => import("./RebalanceWizard").then((m) => ({ default: m.RebalanceWizard }))),
};

export function wizardFor(type: unknown): ComponentType<WizardProps> | undefined {
  return typeof type === "string" && Object.prototype.hasOwnProperty.call(wizardRegistry, type)
    ? wizardRegistry[type as WizardType]
    : undefined;
}
