// The toasts in the top-right corner. Bodies are shown as text, never markup.

import type { Toast } from "../data/notifications";

export function AlertToasts({
  toasts,
  onDismiss,
  onWalletAction,
}: {
  toasts: Toast[];
  onDismiss: (id: string) => void;
  onWalletAction: (id: string) => void;
}) {
  if (toasts.length === 0) return null;
  return (
    <div className="alert-toasts">
      {toasts.map((t) => (
        <div key={t.id} className={`alert-toast alert-toast-${t.type ?? "alert"}`} role="alert">
          <span className="alert-toast-bar" aria-hidden="true" />
          <div className="alert-toast-main">
            <div className="alert-toast-title">{t.title ? String(t.title) : "Alert"}</div>
            {t.body ? <div className="alert-toast-body">{String(t.body)}</div> : null}
            {t.type === "wallet" && (
              <button type="button" className="btn-sm alert-toast-action" onClick={() => onWalletAction(t.id)}>
                Reconnect
              </button>
            )}
            {t.ts ? <div className="alert-toast-time">{new Date(t.ts).toLocaleTimeString()}</div> : null}
          </div>
          <button type="button" className="alert-toast-close" aria-label="Dismiss" onClick={() => onDismiss(t.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
