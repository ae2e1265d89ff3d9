// Choices that survive a restart live in the web view's local storage; a
// storage that fails is ignored.

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // ignored: the choice just does not survive the restart
  }
}

export const CHAT_COLLAPSED_KEY = "zavro.chatCollapsed";
export const CHAT_WIDTH_KEY = "zavro.chatColW";

// Below this window width the market pane beside an open assistant column is
// too narrow for its chart and books side by side, so the column starts
// folded unless the user has chosen otherwise.
export const FOLD_CHAT_BELOW_PX = 1280;

export function startFolded(stored: string | null, windowWidth: number): boolean {
  if (stored === "1") return true;
  if (stored === "0") return false;
  return windowWidth < FOLD_CHAT_BELOW_PX;
}
