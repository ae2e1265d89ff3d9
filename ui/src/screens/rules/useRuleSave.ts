// The rule editor's save gate: what may go to the core, and what the fields
// and the foot of the editor say. A text that is not a number is marked as
// it is typed; every other finding once a save has been refused; nothing
// reaches "update_rule" while anything is found, and what goes is the
// normalised rule.

import { useMemo, useState } from "react";

import { errorText, invoke } from "../../core";
import { validateRule, type RuleErrors } from "./ruleChecks";
import { normaliseRule, type Rule } from "./ruleModel";

export const REFUSAL = "The rule is not saved: correct the marked fields.";

// The findings a field shows: before a save was tried, only text that is
// not a number.
export function shownErrors(found: RuleErrors, tried: boolean): RuleErrors {
  return tried ? found : Object.fromEntries(Object.entries(found).filter(([, m]) => m.includes(" is not a number: ")));
}

export function useRuleSave(rule: Rule, onSaved: () => void, onClose: () => void) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [tried, setTried] = useState(false);
  const found = useMemo(() => validateRule(rule), [rule]);
  const blocked = Object.keys(found).length > 0;
  const shown = shownErrors(found, tried);

  const save = () => {
    if (blocked) {
      setTried(true);
      setError(null);
      return;
    }
    setSaving(true);
    setError(null);
    invoke("update_rule", { rule: normaliseRule(rule) }).then(
      () => {
        onSaved();
        onClose();
      },
      (e) => {
        setError(errorText(e));
        setSaving(false);
      },
    );
  };

  return {
    saving,
    save,
    fieldError: (key: string): string | undefined => shown[key],
    // The line above the buttons: the core's refusal, or why nothing was sent.
    footError: error ?? (tried && blocked ? REFUSAL : null),
  };
}
