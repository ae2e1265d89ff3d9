// Asks the window's updater once per start whether a newer signed release
// exists, and installs it and restarts on request.

import { useEffect, useState } from "react";

import { errorText, invoke } from "../core";
import type { FoundUpdate } from "../wire";

export const updater = {
  check: () => invoke("plugin:updater|check"),
  downloadAndInstall: (rid: number) => invoke("plugin:updater|download_and_install", { rid }),
  restart: () => invoke("plugin:process|restart"),
};

export function UpdateBanner() {
  const [update, setUpdate] = useState<FoundUpdate | null>(null);
  const [phase, setPhase] = useState<"idle" | "installing" | "error">("idle");
  const [hidden, setHidden] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    updater.check().then(
      (found) => {
        if (live && found && typeof found === "object" && found.version) setUpdate(found);
      },
      (e) => console.warn("update check failed:", e),
    );
    return () => {
      live = false;
    };
  }, []);

  if (!update || hidden) return null;
  const installing = phase === "installing";
  const install = async () => {
    setPhase("installing");
    setError(null);
    try {
      await updater.downloadAndInstall(update.rid);
      await updater.restart();
    } catch (e) {
      setError(errorText(e));
      setPhase("error");
    }
  };
  return (
    <div className="update-banner" role="status">
      <span className="update-banner-text">
        {phase === "error" ? `Update failed: ${error}` : `ZAVRO Helix ${update.version} is available.`}
      </span>
      <button type="button" className="btn-primary btn-sm" disabled={installing} onClick={install}>
        {installing ? "Installing…" : "Install & Restart"}
      </button>
      <button type="button" className="btn-sm" disabled={installing} onClick={() => setHidden(true)}>
        Later
      </button>
    </div>
  );
}
