// The assistant column's conversation as data: the message record, what is
// stored of it, what is sent as history, the confirmation quick reply with
// the core's cards of what it allows, and the progress label. No React
// here, so each rule is tested on its own.
//
// YES under a proposal is the user's consent, and the core honours it only
// with the id it issued with that reply, in this run of the program, and
// only for the actions on the cards the core wrote for that reply. The id
// and the cards are kept in memory, never in local storage: a conversation
// restored after a restart shows its old proposals without buttons.

import type { ChatMessage } from "../commandMap";
import type { EventMap, WizardType } from "../eventMap";

export type Role = "user" | "assistant" | "system";

export interface Message {
  id: number;
  role: Role;
  text?: string;
  provider?: string;
  chartData?: Record<string, unknown> | null;
  ts: number;
  error?: boolean;
  welcome?: boolean;
  wizard?: WizardType;
  initial?: Record<string, unknown> | null;
  // The core's id of a reply received in this run (not stored).
  replyId?: string;
  // The core's cards of what YES under this reply does (not stored).
  actions?: ActionCard[];
}

// One action a reply proposes, as the core wrote it from the call itself:
// "This will place on OKX:" and a line per order, leg, cancel, rule detail
// or rebalance detail.
export interface ActionCard {
  tool: string;
  heading: string;
  lines: string[];
}

function readCard(v: unknown): ActionCard | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.heading !== "string" || !Array.isArray(o.lines)) return null;
  return {
    tool: typeof o.tool === "string" ? o.tool : "",
    heading: o.heading,
    lines: o.lines.filter((l): l is string => typeof l === "string"),
  };
}

export const HISTORY_KEY = "zavro_chat_history";
export const STORED_LIMIT = 100;
export const HISTORY_TURNS = 20;

export const PROVIDERS = ["claude", "openai", "gemini"] as const;
export type Provider = (typeof PROVIDERS)[number];
export const PROVIDER_LABELS: Record<Provider, string> = { claude: "Claude", openai: "OpenAI", gemini: "Gemini" };

export function providerLabel(id: string): string {
  return (PROVIDER_LABELS as Record<string, string>)[id] ?? id;
}

export const GREETING = "Connected. What would you like to do?";
export const SUGGESTIONS = [
  "Try asking:",
  "• What is happening today in the market?",
  "• Can you setup a limit order?",
  "• What are you capable of doing?",
];
export const ANALYSIS_REQUEST =
  "Build a short analysis of the crypto currency markets, and keeping it brief: Market Cap, Fear and Greed index, Top movers, news alerts, important financial reports due today or this week.";

export function welcomeMessage(ts: number): Message {
  return { id: 1, role: "assistant", welcome: true, provider: "claude", ts };
}

const ROLES = new Set<string>(["user", "assistant", "system"]);

// One stored entry read back: a record with a numeric id and ts, a known
// role, and optional fields of their own types. Anything else is dropped.
function readEntry(v: unknown): Message | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.id !== "number" || !Number.isFinite(o.id)) return null;
  if (typeof o.ts !== "number" || !Number.isFinite(o.ts)) return null;
  if (typeof o.role !== "string" || !ROLES.has(o.role)) return null;
  if (o.text !== undefined && typeof o.text !== "string") return null;
  if (o.provider !== undefined && typeof o.provider !== "string") return null;
  if (o.wizard !== undefined) return null;
  const m: Message = { id: o.id, role: o.role as Role, ts: o.ts };
  if (typeof o.text === "string") m.text = o.text;
  if (typeof o.provider === "string") m.provider = o.provider;
  if (o.chartData && typeof o.chartData === "object" && !Array.isArray(o.chartData))
    m.chartData = o.chartData as Record<string, unknown>;
  else m.chartData = null;
  if (o.error === true) m.error = true;
  if (o.welcome === true) m.welcome = true;
  // Only the welcome message may go without a text.
  if (m.text === undefined && !m.welcome) return null;
  return m;
}

// The conversation at start: the stored array when it parses and holds at
// least one readable entry, else the welcome message alone.
export function loadConversation(raw: string | null, now: number): Message[] {
  if (raw === null) return [welcomeMessage(now)];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [welcomeMessage(now)];
  }
  if (!Array.isArray(parsed)) return [welcomeMessage(now)];
  const kept = parsed.map(readEntry).filter((m): m is Message => m !== null);
  return kept.length ? kept : [welcomeMessage(now)];
}

// What is written after every change: the messages without a wizard, the
// last 100 of them, without the ids of this run's replies.
export function storedConversation(messages: Message[]): Message[] {
  return messages
    .filter((m) => m.wizard === undefined)
    .slice(-STORED_LIMIT)
    .map((m) => {
      if (m.replyId === undefined && m.actions === undefined) return m;
      const { replyId: _live, actions: _cards, ...kept } = m;
      void _live;
      void _cards;
      return kept;
    });
}

// The reply ids of this page's run by message id: the column is created
// anew from local storage when the user comes back from Settings, and its
// replies of this run stay confirmable; a reload or restart empties it.
const liveReplies = new Map<number, { replyId: string; actions?: ActionCard[] }>();

// The assistant message of a reply just received, its id remembered for
// this run.
export function replyMessage(
  reply:
    | { text?: unknown; provider?: unknown; chart_data?: unknown; reply_id?: unknown; actions?: unknown }
    | null
    | undefined,
  fallbackProvider: string,
  now: number,
): Message {
  const m: Message = {
    id: now + 1,
    role: "assistant",
    text: typeof reply?.text === "string" ? reply.text : "",
    provider: typeof reply?.provider === "string" ? reply.provider : fallbackProvider,
    chartData: (reply?.chart_data as Record<string, unknown> | undefined) ?? null,
    ts: now,
  };
  if (typeof reply?.reply_id === "string" && reply.reply_id !== "") {
    m.replyId = reply.reply_id;
    const cards = Array.isArray(reply.actions)
      ? reply.actions.map(readCard).filter((c): c is ActionCard => c !== null)
      : [];
    if (cards.length) m.actions = cards;
    liveReplies.set(m.id, { replyId: reply.reply_id, ...(cards.length ? { actions: cards } : {}) });
  }
  return m;
}

// Stored messages with the reply ids this run still knows put back.
export function withLiveReplies(messages: Message[]): Message[] {
  return messages.map((m) => {
    const live = m.role === "assistant" ? liveReplies.get(m.id) : undefined;
    return live ? { ...m, ...live } : m;
  });
}

// Forgets this run's reply ids (a reload does it for real; tests do it).
export function forgetLiveReplies(): void {
  liveReplies.clear();
}

function turns(messages: Message[]): ChatMessage[] {
  return messages
    .filter((m) => (m.role === "user" || m.role === "assistant") && m.wizard === undefined && (m.text ?? "").trim() !== "")
    .map((m) => ({ role: m.role as "user" | "assistant", content: m.text as string }));
}

// The history sent with a message already appended as the last entry: the
// 20 text turns before it.
export function historyFor(withNew: Message[]): ChatMessage[] {
  return turns(withNew).slice(0, -1).slice(-HISTORY_TURNS);
}

// The history for a retry of the message at `index`: the 20 text turns
// before it.
export function historyBefore(messages: Message[], index: number): ChatMessage[] {
  return turns(messages.slice(0, index)).slice(-HISTORY_TURNS);
}

// The last user message with a non-blank text, or -1.
export function lastUserIndex(messages: Message[]): number {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role === "user" && (m.text ?? "").trim() !== "") return i;
  }
  return -1;
}

export interface RouteButton {
  label: string;
  variant: string;
  send: string;
  // The reply id sent with the text: the user's YES to that reply.
  confirm?: string;
}

export interface Route {
  id: string;
  buttons: RouteButton[];
  text: string;
}

const PLACE_QUESTION = /shall i place it\??/i;
const PLACE_TAIL = /\s*shall i place it\??\s*$/i;
const ARM_QUESTION = /shall i arm it\??/i;
const ARM_TAIL = /\s*shall i arm it\??\s*$/i;

// The quick reply of an assistant message, with the text it shows: the
// order question "Shall I place it?" and the arming question "Shall I arm
// it?" alike, or the core's cards alone. Only a reply the core answered in
// this run (it carries the core's reply id) gets the buttons; YES sends
// that id along. An older proposal, restored from storage, still shows
// without its closing question, but offers nothing.
export function matchRoute(m: Message): Route | null {
  if (m.role !== "assistant" || m.error || typeof m.text !== "string") return null;
  const arm = !PLACE_QUESTION.test(m.text) && ARM_QUESTION.test(m.text);
  const asked = arm || PLACE_QUESTION.test(m.text);
  const carded = !!m.replyId && (m.actions?.length ?? 0) > 0;
  if (!asked && !carded) return null;
  const id = arm ? "arm-confirm" : "place-confirm";
  const text = m.text.replace(arm ? ARM_TAIL : PLACE_TAIL, "").trimEnd();
  if (!m.replyId) return { id, buttons: [], text };
  return {
    id,
    buttons: [
      { label: "YES", variant: "yes", send: "Yes, place the order.", confirm: m.replyId },
      { label: "CANCEL", variant: "cancel", send: "No — cancel, do not place the order." },
    ],
    text,
  };
}

// The arguments of one "chat" call; `confirm` only with the user's YES.
export function chatArgs(o: {
  provider: string;
  message: string;
  history: ChatMessage[];
  environment: string;
  platform: string | null;
  viewContext: Record<string, unknown> | null;
  confirm?: string;
}) {
  return {
    provider: o.provider,
    message: o.message,
    history: o.history,
    environment: o.environment,
    viewContext: o.viewContext ?? null,
    ...(o.platform ? { platform: o.platform } : {}),
    ...(o.confirm ? { confirm: o.confirm } : {}),
  };
}

export function progressLabel(p: EventMap["chat-progress"] | null | undefined): string {
  const o = (p ?? {}) as { stage?: string; label?: unknown };
  if (typeof o.label === "string" && o.label !== "") return o.label;
  return o.stage === "thinking" ? "Thinking…" : "Working…";
}

// The chart of a reply, when it names a pair.
export interface ReplyChart {
  pair: string;
  timeframe?: string;
  pendingOrder?: { side: string; quantity: number; price?: number; currency_pair: string };
}

export function replyChart(data: Record<string, unknown> | null | undefined): ReplyChart | null {
  if (!data || typeof data.pair !== "string" || data.pair === "") return null;
  const out: ReplyChart = { pair: data.pair };
  if (typeof data.timeframe === "string") out.timeframe = data.timeframe;
  const po = (data.pending_order ?? data.pendingOrder) as Record<string, unknown> | undefined;
  if (po && typeof po === "object" && typeof po.side === "string" && typeof po.quantity === "number")
    out.pendingOrder = {
      side: po.side,
      quantity: po.quantity,
      price: typeof po.price === "number" ? po.price : undefined,
      currency_pair: typeof po.currency_pair === "string" ? po.currency_pair : data.pair,
    };
  return out;
}
