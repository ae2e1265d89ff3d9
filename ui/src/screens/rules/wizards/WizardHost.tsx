// Until the assistant column hosts the wizards among its messages, this
// keeps them in the column's place: each "zavro-open-wizard" adds the named
// wizard, which is replaced by its confirmation when done and removed when
// dismissed.

import { useState } from "react";

import { useWindowEvent } from "../../../eventMap";
import { useShell } from "../../../shell/ShellStore";
import { wizardFor } from "./registry";
import "../rules.css";

interface Entry {
  id: number;
  type: string;
  initial?: Record<string, unknown>;
  done?: string;
}

export function WizardHost() {
  const { keyStatus } = useShell();
  const [entries, setEntries] = useState<Entry[]>([]);
  useWindowEvent("zavro-open-wizard", (d) => {
    if (!d || !wizardFor(d.type)) return;
    setEntries((list) => [...list, { id: Date.now() + list.length, type: d.type, initial: d.initial }]);
  });
  const update = (id: number, change: Partial<Entry> | null) =>
    setEntries((list) => (change ? list.map((e) => (e.id === id ? { ...e, ...change } : e)) : list.filter((e) => e.id !== id)));

  return (
    <div className="wizard-host">
      {entries.map((e) => {
        if (e.done !== undefined)
          return (
            <div key={e.id} className="chat-msg assistant wizard-done">
              {e.done}
            </div>
          );
        const Wizard = wizardFor(e.type)!;
        return (
          <Wizard
            key={e.id}
            keyStatus={keyStatus}
            initial={e.initial}
            onDone={(text) => update(e.id, { done: text })}
            onCancel={() => update(e.id, null)}
          />
        );
      })}
    </div>
  );
}
