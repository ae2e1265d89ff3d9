// A sign client for unit tests, installed where the published one would be
// loaded: it holds sessions, records every request it is sent and answers
// them from a handler, and raises the client's and the relay's events.

import type { ClientSession, SignClientLike } from "../data/walletConnect";

export interface SentRequest {
  topic: string;
  chainId: string;
  method: string;
  params: unknown;
}

export interface StandInWallet {
  client: SignClientLike;
  sessions: ClientSession[];
  requests: SentRequest[];
  disconnects: { topic: string; reason: { code: number; message: string } }[];
  extends: string[];
  connectParams: unknown[];
  relayConnected: boolean;
  // What the wallet answers; throw to refuse.
  answer: (method: string, params: unknown, chainId: string) => unknown;
  // What connect() does: a pairing whose approval settles when told.
  connect: () => Promise<{ uri?: string; approval: () => Promise<ClientSession> }>;
  acknowledge: () => Promise<unknown>;
  emit(event: string, payload?: unknown): void;
  emitRelay(event: string, payload?: unknown): void;
}

export function session(topic: string, expiry: number, accounts: string[], name = "Rainbow"): ClientSession {
  return {
    topic,
    expiry,
    namespaces: { eip155: { accounts } },
    peer: { metadata: { name, url: "https://rainbow.me", icons: ["https://rainbow.me/icon.png"] } },
  };
}

export function installStandInWallet(initial: ClientSession[] = []): StandInWallet {
  const handlers = new Map<string, ((e: unknown) => void)[]>();
  const relayHandlers = new Map<string, ((e: unknown) => void)[]>();
  const w: StandInWallet = {
    sessions: [...initial],
    requests: [],
    disconnects: [],
    extends: [],
    connectParams: [],
    relayConnected: true,
    answer: () => null,
    connect: () => new Promise(() => {}),
    acknowledge: () => Promise.resolve(),
    emit(event, payload) {
      for (const h of handlers.get(event) ?? []) h(payload);
    },
    emitRelay(event, payload) {
      for (const h of relayHandlers.get(event) ?? []) h(payload);
    },
    client: undefined as unknown as SignClientLike,
  };
  w.client = {
    session: { getAll: () => w.sessions },
    connect: (params) => {
      w.connectParams.push(params);
      return w.connect();
    },
    extend: async ({ topic }) => {
      w.extends.push(topic);
      return { acknowledged: () => w.acknowledge() };
    },
    request: async <T,>({ topic, chainId, request }: { topic: string; chainId: string; request: { method: string; params: unknown } }) => {
      w.requests.push({ topic, chainId, method: request.method, params: request.params });
      return (await w.answer(request.method, request.params, chainId)) as T;
    },
    disconnect: async ({ topic, reason }) => {
      w.disconnects.push({ topic, reason });
      w.sessions = w.sessions.filter((s) => s.topic !== topic);
    },
    on: (event, handler) => handlers.set(event, [...(handlers.get(event) ?? []), handler]),
    core: {
      relayer: {
        get connected() {
          return w.relayConnected;
        },
        on: (event: string, handler: (e: unknown) => void) =>
          relayHandlers.set(event, [...(relayHandlers.get(event) ?? []), handler]),
      },
    },
  };
  window.__HELIX_SIGN_CLIENT__ = () => w.client;
  return w;
}
