// Tells a new user the two things to set up before trading.

import { useState } from "react";

import logo from "../assets/logo.svg";

export function WelcomeDialog({
  onClose,
  onGoToSettings,
}: {
  onClose: (dontShow: boolean) => void;
  onGoToSettings: (dontShow: boolean) => void;
}) {
  const [dontShow, setDontShow] = useState(false);
  return (
    <div className="modal-backdrop welcome-backdrop">
      <div className="modal-card welcome-card" role="dialog" aria-modal="true" aria-label="Get started">
        <img className="welcome-logo" src={logo} alt="" width={56} height={56} />
        <h2 className="welcome-title">
          Welcome to ZAVRO <span className="grad-text">Helix</span>
        </h2>
        <p className="welcome-lead">
          Two quick steps to start trading. Your keys are stored locally on this device — never sent to us.
        </p>
        <ol className="welcome-steps">
          <li>
            <span className="welcome-step-no">1</span>
            <div>
              <div className="welcome-step-title">Connect an exchange</div>
              <div className="welcome-step-text">
                Go to <b>Settings → Exchanges</b>, pick your exchange, and paste its API key and secret. Create the
                key in your exchange account's API settings — read + trade permissions are enough; no withdrawal
                access is needed.
              </div>
            </div>
          </li>
          <li>
            <span className="welcome-step-no">2</span>
            <div>
              <div className="welcome-step-title">Add an AI provider key</div>
              <div className="welcome-step-text">
                In <b>Settings → AI Providers</b>, paste a key for Claude, OpenAI, or Gemini. This powers chat-driven
                trading, rule building, and news alerts. Grab one from your provider's console (for example
                console.anthropic.com).
              </div>
            </div>
          </li>
        </ol>
        <label className="welcome-check">
          <input type="checkbox" checked={dontShow} onChange={(e) => setDontShow(e.target.checked)} /> Don't show
          this again
        </label>
        <div className="welcome-actions">
          <button type="button" className="btn-ghost" onClick={() => onClose(dontShow)}>
            I'll do it later
          </button>
          <button type="button" className="btn-primary" onClick={() => onGoToSettings(dontShow)}>
            Take me to Settings
          </button>
        </div>
      </div>
    </div>
  );
}
