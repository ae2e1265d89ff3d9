// The "Indicators" menu: one checkbox per indicator, with its colour.

import { useState } from "react";

import { indicatorTable, type IndicatorKey } from "./indicators";

export function IndicatorMenu({ active, onToggle }: { active: Set<IndicatorKey>; onToggle: (key: IndicatorKey) => void }) {
  const [open, setOpen] = useState(false);
  const n = active.size;
  return (
    <span className="indicator-menu">
      <button type="button" className="tf-btn indicator-trigger" onClick={() => setOpen(!open)}>
        Indicators{n > 0 ? ` (${n})` : ""} ▾
      </button>
      {open && (
        <>
          <div className="venue-picker-backdrop" onClick={() => setOpen(false)} />
          <div className="indicator-list">
            {indicatorTable.map((row) => (
              <label key={row.key} className="indicator-item">
                <input type="checkbox" checked={active.has(row.key)} onChange={() => onToggle(row.key)} />
                <span className="indicator-dot" style={{ background: row.colour }} />
                {row.label}
              </label>
            ))}
          </div>
        </>
      )}
    </span>
  );
}

export function IndicatorLegend({ active }: { active: Set<IndicatorKey> }) {
  if (active.size === 0) return null;
  return (
    <div className="indicator-legend">
      {indicatorTable
        .filter((r) => active.has(r.key))
        .map((r) => (
          <span key={r.key} className="indicator-legend-item">
            <span className="indicator-dot" style={{ background: r.colour }} /> {r.label}
          </span>
        ))}
    </div>
  );
}
