// The "Pause All" switch as a kill switch: a click while trading runs
// pauses at once; a click while paused resumes only when it is plainly
// meant, so a hurried double click can never leave trading running. A
// resume within RESUME_GUARD_MS of the last pause, counted from the click or
// from the moment the paused state was shown, whichever is later, is
// ignored.

export const RESUME_GUARD_MS = 1000;

export interface PauseSwitch {
  // When the last pause was asked for or shown; null before any.
  guardFrom: number | null;
}

export const idlePauseSwitch: PauseSwitch = { guardFrom: null };

// What a click sends (the new paused flag, or null for nothing) given the
// state on screen.
export function pauseClick(s: PauseSwitch, paused: boolean, now: number): { send: boolean | null; next: PauseSwitch } {
  if (!paused) return { send: true, next: { guardFrom: now } };
  if (s.guardFrom !== null && now - s.guardFrom < RESUME_GUARD_MS) return { send: null, next: s };
  return { send: false, next: s };
}

// The paused state as it arrives from the core.
export function pauseShown(s: PauseSwitch, paused: boolean, now: number): PauseSwitch {
  if (!paused) return s;
  return { guardFrom: Math.max(s.guardFrom ?? now, now) };
}
