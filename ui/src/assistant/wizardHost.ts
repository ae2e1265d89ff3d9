// The rule wizards the assistant column hosts as messages, by type. A
// wizard registers itself here; a type without an entry is not opened.

import type { ComponentType } from "react";

import type { WizardType } from "../eventMap";
import type { KeyStatus } from "../venues/catalogue";

export interface WizardProps {
  keyStatus: KeyStatus;
  initial: Record<string, unknown> | null;
  // The confirmation that replaces the wizard in the conversation.
  onDone(text: string): void;
  onCancel(): void;
}

export const wizardRegistry: Partial<Record<WizardType, ComponentType<WizardProps>>> = {};

export function registerWizard(type: WizardType, component: ComponentType<WizardProps>): void {
  wizardRegistry[type] = component;
}
