// The dialog in which the user names a venue or provider to add.

import { useEffect, useRef, useState } from "react";

import { errorText, invoke } from "../../../core";
import "../../../styles/forms.css";

const FOCUS_MS = 30;
const CLOSE_MS = 1400;

export function SuggestionDialog({ onClose }: { onClose: () => void }) {
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [error, setError] = useState("");
  const field = useRef<HTMLTextAreaElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });

  useEffect(() => {
    const t = setTimeout(() => field.current?.focus(), FOCUS_MS);
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") close.current();
    };
    window.addEventListener("keydown", key);
    return () => {
      clearTimeout(t);
      window.removeEventListener("keydown", key);
    };
  }, []);
  useEffect(() => {
    if (!sent) return;
    const t = setTimeout(() => close.current(), CLOSE_MS);
    return () => clearTimeout(t);
  }, [sent]);

  const send = async () => {
    const t = text.trim();
    if (!t || sending) return;
    setSending(true);
    setError("");
    try {
      await invoke("submit_suggestion", { text: t });
      setSent(true);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal-card suggestion-card" role="dialog" aria-modal="true" aria-label="Suggest an exchange or provider">
        {sent ? (
          <div className="modal-sent">
            <span className="modal-sent-check">✓</span>
            <span>Thanks — we’ve noted your suggestion.</span>
          </div>
        ) : (
          <>
            <div className="modal-title">Which Exchange or Provider would you like us to add to this list?</div>
            <textarea
              ref={field}
              className="key-form-input modal-input"
              rows={3}
              placeholder="e.g. Bitstamp, Bitfinex, Gemini…"
              value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) void send();
              }}
            />
            {error && <div className="modal-error">{error}</div>}
            <div className="modal-actions">
              <button type="button" className="btn-ghost btn-sm" onClick={onClose}>
                Cancel
              </button>
              <button
                type="button"
                className="key-form-submit modal-send"
                disabled={sending || text.trim() === ""}
                onClick={() => void send()}
              >
                {sending ? "Sending…" : "Send suggestion"}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
