// The on/off switch of the settings rows.

export function Toggle({
  on,
  title,
  label,
  disabled,
  onClick,
}: {
  on: boolean;
  title: string;
  label: string;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      title={title}
      disabled={disabled}
      className={on ? "toggle on" : "toggle off"}
      onClick={onClick}
    >
      <span className="toggle-knob" />
    </button>
  );
}
