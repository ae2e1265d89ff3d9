// What a venue's dot in the sidebar says, from what this page already knows
// of its feed: the core's last word on the connection ("market-ws-status"),
// when this tab first asked it to stream, and when it last sent a book or a
// price. Green is earned by data that came; a feed that says it is down, or
// that sent nothing within the feed's own time-out, is amber with the book's
// sentence; a venue this tab never streamed stays grey and claims nothing.

// The core's market-data feeds give up a connection attempt after 15 s;
// the book, the chart and these dots all wait that long before they say a
// venue can't be reached.
export const FEED_TIMEOUT_MS = 15_000;

export interface VenueFeed {
  // The core's last state for the venue's feed, with its message.
  state?: string;
  message?: string;
  // When this tab first asked the venue to stream, in ms.
  askedAt?: number;
  // When the venue last sent a book or a price, in ms.
  dataAt?: number;
}

export type DotTone = "on" | "warn" | "idle";

export interface VenueDot {
  tone: DotTone;
  title: string;
}

const DOWN = new Set(["disconnected", "error", "failed", "closed", "reconnecting"]);

export function feedIsDown(state: string | undefined): boolean {
  return state !== undefined && DOWN.has(state.trim().toLowerCase());
}

export function venueDot(label: string, feed: VenueFeed | undefined, now: number): VenueDot {
  if (feed && feedIsDown(feed.state)) {
    const why = feed.message?.trim();
    return { tone: "warn", title: `${label} can't be reached${why ? `: ${why}` : "."} It keeps trying.` };
  }
  if (feed?.dataAt !== undefined) return { tone: "on", title: `${label} is streaming.` };
  if (feed?.askedAt !== undefined) {
    if (now - feed.askedAt >= FEED_TIMEOUT_MS)
      return { tone: "warn", title: `${label} can't be reached: no order book arrived in ${FEED_TIMEOUT_MS / 1000} seconds. It keeps trying.` };
    return { tone: "idle", title: `${label}: waiting for its first prices.` };
  }
  return { tone: "idle", title: `${label}: not streamed on this tab yet.` };
}

// When a dot that now waits would next change on its own, in ms from now;
// null when only a new event can change it.
export function nextChangeIn(feed: VenueFeed | undefined, now: number): number | null {
  if (!feed || feed.askedAt === undefined || feed.dataAt !== undefined || feedIsDown(feed.state)) return null;
  const left = feed.askedAt + FEED_TIMEOUT_MS - now;
  return left > 0 ? left : null;
}
