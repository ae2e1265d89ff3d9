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
