// How deep the assistant's market analysis goes: a two-button radio group,
// shown in the chat header (compact) and in Settings.

const DEPTHS = [
  { value: "low", label: "Low", hint: "One short, simple suggestion" },
  { value: "high", label: "High", hint: "Full analysis and review" },
] as const;

export function AnalysisDepthPicker({
  value,
  onChange,
  compact = false,
}: {
  value: string;
  onChange: (value: string) => void;
  compact?: boolean;
}) {
  const current = value === "low" ? "low" : "high";
  return (
    <div className={compact ? "depth-picker compact" : "depth-picker"}>
      {compact && <span className="depth-picker-word">Analysis</span>}
      <div role="radiogroup" aria-label="AI analysis depth" className="depth-picker-group">
        {DEPTHS.map((d) => (
          <button
            key={d.value}
            type="button"
            role="radio"
            aria-checked={current === d.value}
            className={current === d.value ? "chip-sm active" : "chip-sm"}
            title={`${d.label} analysis: ${d.hint}`}
            onClick={() => {
              if (current !== d.value) onChange(d.value);
            }}
          >
            {d.label}
          </button>
        ))}
      </div>
    </div>
  );
}
