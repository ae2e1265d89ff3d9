// Failures of one kind as one sentence, with each one's text behind a
// disclosure for whoever wants the detail.

import type { GroupedErrors } from "./feedWait";

export function ErrorGroup({ group, className = "screen-error" }: { group: GroupedErrors; className?: string }) {
  if (!group.sentence) return null;
  return (
    <div className={`${className} error-group`} role="alert">
      <span className="error-group-sentence">{group.sentence}</span>
      {group.details.length > 0 && (
        <details className="error-group-more">
          <summary>Details</summary>
          <ul className="error-group-details">
            {group.details.map((d, i) => (
              <li key={`${d.name}-${i}`}>{`${d.name}: ${d.text}`}</li>
            ))}
          </ul>
        </details>
      )}
    </div>
  );
}
