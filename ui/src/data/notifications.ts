// What the shell does with each notification the core pushes: every one
// enters the activity list; alerts and wallet trouble also pop up, chime and
// (for alerts with highlights) flash the matching order-book rows.

import type { Notification, Flash } from "../wire";
export type { Highlight, Notification, Flash } from "../wire";

export interface Toast extends Notification {
  id: string;
}

export interface AlertConfig {
  popup?: boolean;
  sound?: boolean;
  volume?: number;
}

export const ACTIVITY_LIMIT = 250;
export const TOAST_LIMIT = 5;
export const ALERT_TOAST_MS = 8_000;

declare global {
  interface Window {
    __zavroAlertConfig?: AlertConfig;
    __zavroLastFlash?: Flash;
  }
}

export function pushActivity(list: Notification[], n: Notification): Notification[] {
  return [n, ...list].slice(0, ACTIVITY_LIMIT);
}

export function pushToast(list: Toast[], t: Toast): Toast[] {
  return [t, ...list].slice(0, TOAST_LIMIT);
}

export function toastId(ts: number | undefined): string {
  const tag = Math.random().toString(36).slice(2, 6).padEnd(4, "0");
  return `${ts ?? 0}-${tag}`;
}

export interface Route {
  toast: "timed" | "sticky" | null;
  chimeVolume: number | null;
  flash: Flash | null;
}

// Read at the moment a notification arrives, so a change in Settings applies
// to the next alert; a missing configuration counts as everything on.
export function routeNotification(
  n: Notification,
  config: AlertConfig | undefined,
  now: number,
  opts: { preview?: boolean } = {},
): Route {
  const cfg = config ?? {};
  const volume = typeof cfg.volume === "number" ? cfg.volume : 0.5;
  const chime = cfg.sound === false ? null : volume;
  if (opts.preview || n.type === "alert") {
    let flash: Flash | null = null;
    if (!opts.preview && Array.isArray(n.highlights) && n.highlights.length > 0) {
      flash = { highlights: n.highlights, ts: n.ts ? n.ts : now };
    }
    return { toast: cfg.popup === false ? null : "timed", chimeVolume: chime, flash };
  }
  if (n.type === "wallet") return { toast: "sticky", chimeVolume: chime, flash: null };
  return { toast: null, chimeVolume: null, flash: null };
}
