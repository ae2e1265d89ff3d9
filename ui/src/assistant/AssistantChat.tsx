// The assistant column: the conversation with the language model, sent one
// message at a time with the recent turns and what the user is looking at,
// the replies rendered as markdown with their live chart, the core's cards
// of what a YES will do and the confirmation buttons, the progress of a running turn, a retry, and the
// rule wizards hosted as messages. The conversation survives restarts in
// local storage.

import { BoltIcon, ChartIcon, GearIcon, InlineIcon, NewsIcon, StealthIcon } from "../components/icons";
import { lazy, memo, Suspense, useCallback, useEffect, useRef, useState } from "react";
import type { ReactElement } from "react";

import { isUnreachable } from "../components/feedWait";
import { errorText, invoke } from "../core";
import { renderMarkdown } from "../components/markdown/renderMarkdown";
import { dispatchWindowEvent, useWindowEvent, type WizardType } from "../eventMap";
import { useCoreEvent, useShell } from "../data/ShellStore";
import { readStored, writeStored } from "../data/storage";
import type { KeyStatus } from "../venues/catalogue";
import { AnalysisDepthPicker } from "./AnalysisDepthPicker";
import {
  ANALYSIS_REQUEST,
  GREETING,
  chatArgs,
  HISTORY_KEY,
  PROVIDERS,
  SUGGESTIONS,
  historyBefore,
  historyFor,
  lastUserIndex,
  loadConversation,
  matchRoute,
  progressLabel,
  providerLabel,
  replyChart,
  replyMessage,
  storedConversation,
  welcomeMessage,
  withLiveReplies,
  type Message,
} from "./conversation";
import { ModelPicker } from "./ModelPicker";
import { wizardFor } from "../screens/rules/wizards/registry";
import "../screens/rules/rules.css";
import "./assistant.css";

// The chart library loads with the first reply that carries a chart.
const SmartChart = lazy(() => import("../components/chart/SmartChart").then((m) => ({ default: m.SmartChart })));

export interface AssistantChatProps {
  paused: boolean;
  environment: string;
  focusedPlatform: string | null;
  viewContext: Record<string, unknown> | null;
  // Called after a reply, with the provider it came back through.
  onAfterResponse?: (provider?: string) => void;
  seed?: { text: string; nonce: number } | null;
  ask?: { text: string; nonce: number } | null;
  onCollapse?: () => void;
  analysisDepth?: string;
  onAnalysisDepthChange?: (value: string) => void;
}

const CHIPS: { label: string; icon: () => ReactElement; title: string; wizard?: WizardType }[] = [
  { label: "Build arb strategy", icon: BoltIcon, title: "Build a cross-exchange arbitrage strategy step by step", wizard: "arb" },
  { label: "Trade the News", icon: NewsIcon, title: "Listen for a news event and trade or alert on the outcome", wizard: "news" },
  {
    label: "Automate Portfolio Rebalancing",
    icon: GearIcon,
    title: "Automatically rebalance your portfolio to a template when a market event occurs",
    wizard: "rebalance",
  },
  { label: "Stealth order", icon: StealthIcon, title: "Arm a stop order that's held locally and only submitted when the stop hits", wizard: "stealth" },
];

const PAGE_LOADED = Date.now();

// Until a reply has come back through the key, it is only stored, not known to work.
const SAVED_GREETING = "Your key is saved and is checked with your first message. What would you like to do?";

function firstConfigured(keys: KeyStatus): string | null {
  return PROVIDERS.find((p) => keys[p] === true) ?? null;
}

interface Sender {
  busy: boolean;
  send(text: string): void;
  openWizard(type: WizardType, initial?: Record<string, unknown> | null): void;
}

function Welcome({ configured, proven, sender }: { configured: boolean; proven: boolean; sender: Sender }) {
  return (
    <div className="chat-msg chat-msg-assistant chat-msg-welcome">
      {configured && <p className="chat-greeting">{proven ? GREETING : SAVED_GREETING}</p>}
      <div className="chat-chips">
        {CHIPS.map((c) => (
          <button
            key={c.label}
            type="button"
            className="chat-chip"
            title={c.title}
            disabled={sender.busy}
            onClick={() => c.wizard && sender.openWizard(c.wizard)}
          >
            <InlineIcon icon={c.icon} />
            {c.label}
          </button>
        ))}
        <button
          type="button"
          className="chat-chip"
          title="Get a brief AI snapshot of the crypto markets"
          disabled={sender.busy || !configured}
          onClick={() => sender.send(ANALYSIS_REQUEST)}
        >
          <InlineIcon icon={ChartIcon} />
          Analysis
        </button>
      </div>
      {configured && (
        <div className="chat-suggestions">
          {SUGGESTIONS.map((line) => (
            <div key={line}>{line}</div>
          ))}
        </div>
      )}
    </div>
  );
}

// One message of the conversation. Memoised: a new message renders only
// itself (and the one before it, which loses its quick reply).
const MessageView = memo(function MessageView({
  m,
  newest,
  busy,
  chartClosed,
  onSend,
  onCloseChart,
}: {
  m: Message;
  newest: boolean;
  busy: boolean;
  chartClosed: boolean;
  onSend: (text: string, confirm?: string) => void;
  onCloseChart: (id: number) => void;
}) {
  const route = matchRoute(m);
  const text = route ? route.text : (m.text ?? "");
  const chart = chartClosed ? null : replyChart(m.chartData as Record<string, unknown> | null | undefined);
  const cls = ["chat-msg", `chat-msg-${m.role}`];
  const themed = m.role === "assistant" && m.provider;
  if (themed) cls.push(`md-theme-${m.provider}`);
  if (m.error) cls.push("chat-msg-error");
  const confirmation = m.provider === "system";
  return (
    <div className={cls.join(" ")} data-id={m.id}>
      {themed && <div className="chat-msg-meta">{providerLabel(m.provider as string)}</div>}
      {m.role === "user" ? (
        <div className="chat-user-text">{text}</div>
      ) : m.error && isUnreachable(text) ? (
        // The model's service was never reached: one sentence, the
        // transport's words behind a disclosure.
        <div className="chat-md">
          <p>Couldn't reach the model.</p>
          <details className="error-detail">
            <summary>Details</summary>
            <span className="mono">{text}</span>
          </details>
        </div>
      ) : (
        <div className={confirmation ? "chat-md wizard-done" : "chat-md"}>{renderMarkdown(text)}</div>
      )}
      {m.actions && m.actions.length > 0 && (
        <div className="chat-actions">
          {m.actions.map((a, i) => (
            <div key={i} className="chat-action" data-tool={a.tool}>
              <div className="chat-action-head">{a.heading}</div>
              <ul className="chat-action-lines">
                {a.lines.map((line, j) => (
                  <li key={j}>{line}</li>
                ))}
              </ul>
            </div>
          ))}
        </div>
      )}
      {route && route.buttons.length > 0 && newest && !busy && (
        <div className="chat-route">
          {route.buttons.map((b) => (
            <button
              key={b.variant}
              type="button"
              className={`chat-route-btn ${b.variant}`}
              onClick={() => onSend(b.send, b.confirm)}
            >
              {b.label}
            </button>
          ))}
        </div>
      )}
      {chart && (
        <div className="chat-chart">
          <Suspense fallback={<div className="chart-note">Loading…</div>}>
            <SmartChart
              pair={chart.pair}
              timeframe={chart.timeframe || undefined}
              pendingOrder={chart.pendingOrder}
              onClose={() => onCloseChart(m.id)}
            />
          </Suspense>
        </div>
      )}
    </div>
  );
});

export function AssistantChat({
  paused,
  environment,
  focusedPlatform,
  viewContext,
  onAfterResponse,
  seed,
  ask,
  onCollapse,
  analysisDepth,
  onAnalysisDepthChange,
}: AssistantChatProps) {
  const { keyStatus, aiKeysWorking } = useShell();
  const [messages, setMessages] = useState<Message[]>(() =>
    withLiveReplies(loadConversation(readStored(HISTORY_KEY), PAGE_LOADED)),
  );
  const [input, setInput] = useState("");
  const [busy, setBusyState] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const [provider, setProvider] = useState<string>(() => firstConfigured(keyStatus) ?? "claude");
  const [closedCharts, setClosedCharts] = useState<ReadonlySet<number>>(() => new Set());

  // What the callbacks read synchronously: one request at a time.
  const busyRef = useRef(false);
  const messagesRef = useRef(messages);
  const live = useRef(true);
  const chosen = useRef(firstConfigured(keyStatus) !== null);
  const inputRef = useRef<HTMLInputElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const latest = useRef({ provider, environment, focusedPlatform, viewContext, onAfterResponse });
  useEffect(() => {
    latest.current = { provider, environment, focusedPlatform, viewContext, onAfterResponse };
  });
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const update = useCallback((next: (m: Message[]) => Message[]) => {
    messagesRef.current = next(messagesRef.current);
    setMessages(messagesRef.current);
  }, []);
  const setBusy = (b: boolean) => {
    busyRef.current = b;
    setBusyState(b);
  };

  // The first answer of the credential map picks the first configured
  // provider; later re-reads leave the choice alone.
  useEffect(() => {
    if (chosen.current) return;
    const first = firstConfigured(keyStatus);
    if (first) {
      chosen.current = true;
      setProvider(first);
    }
  }, [keyStatus]);

  useEffect(() => {
    writeStored(HISTORY_KEY, JSON.stringify(storedConversation(messages)));
  }, [messages]);

  useEffect(() => {
    endRef.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, busy]);

  useCoreEvent("chat-progress", (p) => setProgress(progressLabel(p)));

  const run = useCallback(
    (text: string, history: ReturnType<typeof historyFor>, label: string, confirm?: string) => {
      setBusy(true);
      setProgress(label);
      const { provider: p, environment: env, focusedPlatform: platform, viewContext: ctx } = latest.current;
      const args = chatArgs({
        provider: p,
        message: text,
        history,
        environment: env,
        platform,
        viewContext: ctx ?? null,
        confirm,
      });
      invoke("chat", args)
        .then(
          (reply) => {
            if (!live.current) return;
            const now = Date.now();
            update((ms) => [...ms, replyMessage(reply, p, now)]);
            latest.current.onAfterResponse?.(p);
          },
          (e) => {
            if (!live.current) return;
            const now = Date.now();
            update((ms) => [...ms, { id: now + 1, role: "system", text: errorText(e), ts: now, error: true }]);
          },
        )
        .finally(() => {
          if (!live.current) return;
          setBusy(false);
          setProgress(null);
          setTimeout(() => inputRef.current?.focus(), 0);
        });
    },
    [update],
  );

  const send = useCallback(
    (raw: string, confirm?: string) => {
      const text = raw.trim();
      if (!text || busyRef.current) return;
      const now = Date.now();
      update((ms) => [...ms, { id: now, role: "user", text, ts: now }]);
      run(text, historyFor(messagesRef.current), "Thinking…", confirm);
    },
    [run, update],
  );

  const retry = () => {
    if (busyRef.current) return;
    const ms = messagesRef.current;
    const i = lastUserIndex(ms);
    if (i < 0) return;
    const text = (ms[i].text ?? "").trim();
    const history = historyBefore(ms, i);
    update((all) => all.slice(0, i + 1));
    run(text, history, "Retrying…");
  };

  const openWizard = useCallback(
    (type: WizardType, initial?: Record<string, unknown> | null) => {
      if (busyRef.current || !wizardFor(type)) return;
      const now = Date.now();
      update((ms) => [...ms, { id: now, role: "assistant", wizard: type, initial: initial ?? null, ts: now }]);
    },
    [update],
  );

  useWindowEvent("zavro-open-wizard", (d) => {
    if (d && typeof d === "object") openWizard(d.type, d.initial ?? null);
  });

  // An ask from the shell waits until the column is free.
  const waiting = useRef<{ text: string; nonce: number } | null>(null);
  const askNonce = ask?.nonce;
  useEffect(() => {
    if (ask && askNonce !== undefined) waiting.current = ask;
    // Only the nonce marks a new ask.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [askNonce]);
  useEffect(() => {
    if (busy || !waiting.current) return;
    const next = waiting.current;
    waiting.current = null;
    send(next.text);
  }, [busy, askNonce, send]);

  const seedNonce = seed?.nonce;
  useEffect(() => {
    if (!seed || seedNonce === undefined) return;
    const now = Date.now();
    update((ms) => [...ms, { id: now, role: "assistant", text: seed.text, provider: latest.current.provider, ts: now }]);
    inputRef.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [seedNonce]);

  const closeChart = useCallback((id: number) => setClosedCharts((s) => new Set(s).add(id)), []);
  const configured = PROVIDERS.some((p) => keyStatus[p] === true);
  const sender: Sender = { busy, send, openWizard };
  const userIndex = lastUserIndex(messages);
  const newest = messages[messages.length - 1];
  const failed = newest?.error === true;

  return (
    <div className="chat-stub">
      <header className="chat-head">
        <ModelPicker value={provider} onChange={(p) => {
            chosen.current = true;
            setProvider(p);
          }} keyStatus={keyStatus} />
        {onAnalysisDepthChange && (
          <AnalysisDepthPicker value={analysisDepth ?? "high"} onChange={onAnalysisDepthChange} compact />
        )}
        <span className="chat-head-space" />
        <button type="button" className="btn-ghost btn-sm" onClick={() => update(() => [welcomeMessage(Date.now())])}>
          Clear
        </button>
        {onCollapse && (
          <button
            type="button"
            className="btn-ghost btn-sm chat-collapse"
            title="Collapse AI Chat"
            aria-label="Collapse AI Chat"
            onClick={onCollapse}
          >
            »
          </button>
        )}
      </header>
      <div className="chat-messages" role="log" aria-live="polite">
        {messages.map((m, i) => {
          if (m.wizard !== undefined) {
            const Wizard = wizardFor(m.wizard);
            if (!Wizard) return null;
            return (
              <div key={m.id} className="chat-msg chat-msg-assistant chat-msg-wizard">
                <Suspense fallback={<div className="chart-note">Loading…</div>}>
                <Wizard
                  keyStatus={keyStatus}
                  initial={m.initial ?? null}
                  onDone={(text) => {
                    update((ms) =>
                      ms.map((x) => (x.id === m.id ? { id: m.id, role: "assistant", provider: "system", text, ts: Date.now() } : x)),
                    );
                    latest.current.onAfterResponse?.();
                  }}
                  onCancel={() => update((ms) => ms.filter((x) => x.id !== m.id))}
                />
                </Suspense>
              </div>
            );
          }
          if (m.welcome)
            return (
              <Welcome key={m.id} configured={configured} proven={aiKeysWorking[provider] === true} sender={sender} />
            );
          return (
            <MessageView
              key={m.id}
              m={m}
              newest={i === messages.length - 1}
              busy={busy}
              chartClosed={closedCharts.has(m.id)}
              onSend={send}
              onCloseChart={closeChart}
            />
          );
        })}
        {busy && (
          <div className="chat-msg chat-msg-assistant chat-busy">
            <span className="chat-dots" aria-hidden="true">
              <i />
              <i />
              <i />
            </span>
            <span className="chat-progress">{progress}</span>
          </div>
        )}
        {!busy && userIndex >= 0 && (
          <div className={failed ? "chat-retry-row failed" : "chat-retry-row"}>
            <button type="button" className="btn-ghost btn-sm" title="Resend your last message" aria-label="Resend your last message" onClick={retry}>
              ↻ Retry
            </button>
          </div>
        )}
        <div ref={endRef} />
      </div>
      <footer className="chat-foot">
        {paused ? (
          <div className="chat-paused">AI is paused. Click Resume to re-enable.</div>
        ) : !configured ? (
          <button
            type="button"
            className="btn-link"
            title="Open Settings → AI Providers"
            onClick={() => dispatchWindowEvent("zavro-open-settings", { section: "ai-providers" })}
          >
            Add an AI key in Settings to enable chat.
          </button>
        ) : (
          <form
            className="chat-input-row"
            onSubmit={(e) => {
              e.preventDefault();
              if (busyRef.current || !input.trim()) return;
              const text = input;
              setInput("");
              send(text);
            }}
          >
            <input
              ref={inputRef}
              className="chat-input"
              placeholder="Ask to Trade, Alert or Automate"
              value={input}
              disabled={busy}
              onChange={(e) => setInput(e.target.value)}
            />
            <button type="submit" className="btn-primary chat-send" disabled={busy || !input.trim()}>
              {busy ? "…" : "Send"}
            </button>
          </form>
        )}
      </footer>
    </div>
  );
}
