// The updater's answer, the notifications the core pushes, and the market
// feed's envelope.

export interface FoundUpdate {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  rawJson?: unknown;
}

export interface Highlight {
  platform: string;
  side: string;
  price: number;
  is_perp: boolean;
}

export interface Notification {
  title?: string;
  body?: string;
  type?: string;
  ts?: number;
  highlights?: Highlight[];
}

export interface Flash {
  highlights: Highlight[];
  ts: number;
}

export interface MarketEnvelope {
  platform?: string;
  channel?: string;
  pair?: string;
  payload?: unknown;
}
