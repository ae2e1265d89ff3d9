// Stands in for a swap asked for while no wallet is connected: the swap
// opens as soon as a wallet session arrives.

import { useEffect, type ReactNode } from "react";

export function WalletModal({ onClose, children }: { onClose: () => void; children?: ReactNode }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="modal-card wallet-modal" role="dialog" aria-modal="true" aria-label="Connect your wallet">
        <header className="modal-header">
          <h2>DEX Trading</h2>
          <button type="button" className="btn-ghost modal-close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </header>
        <p className="modal-text">Connect your wallet to trade on this DEX. Your swap opens as soon as it's connected.</p>
        {children}
      </div>
    </div>
  );
}
