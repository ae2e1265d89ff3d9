// The program's one WalletConnect client. The core never talks to the
// wallet: this module pairs, renews and ends sessions, sends the wallet its
// requests, and tells the core about every session change and the relay's
// state, so that the core can keep the session and push the health back
// ("wallet-session-changed"). The session's topic and keys stay in the sign
// client's own store; the core only ever sees the `WalletSession` record.

import { errorText, invoke } from "../core";
import type { WalletSession } from "../wire";

export const WALLET_CHAINS = [1, 42161, 8453, 137, 43114] as const;
export const WALLET_METHODS = [
  "eth_sendTransaction",
  "eth_signTypedData_v4",
  "personal_sign",
  "wallet_switchEthereumChain",
  "wallet_getCapabilities",
  "wallet_sendCalls",
  "wallet_getCallsStatus",
] as const;
export const WALLET_EVENTS = ["accountsChanged", "chainChanged"] as const;

export const RENEW_THRESHOLD_S = 24 * 3600;
export const RENEW_CHECK_MS = 900_000;
export const RENEW_ACK_MS = 120_000;
export const PAIRING_TIMEOUT_MS = 20_000;

export const CLIENT_METADATA = {
  name: "ZAVRO Helix",
  description: "ZAVRO Helix trading desktop",
  url: "https://zavro.app",
  icons: [] as string[],
};

const REPLACED = { code: 6000, message: "Replaced by a new wallet." };
const USER_DISCONNECTED = { code: 6000, message: "User disconnected." };

// The operations of the sign client this module uses, and nothing more.
export interface ClientSession {
  topic: string;
  expiry: number;
  namespaces?: Record<string, { accounts?: string[] } | undefined>;
  peer?: { metadata?: { name?: string; url?: string; icons?: string[] } };
}

export interface SignClientLike {
  session: { getAll(): ClientSession[] };
  connect(params: {
    optionalNamespaces: Record<string, { chains: string[]; methods: string[]; events: string[] }>;
  }): Promise<{ uri?: string; approval: () => Promise<ClientSession> }>;
  extend(params: { topic: string }): Promise<{ acknowledged: () => Promise<unknown> }>;
  request<T>(params: { topic: string; chainId: string; request: { method: string; params: unknown } }): Promise<T>;
  disconnect(params: { topic: string; reason: { code: number; message: string } }): Promise<void>;
  on(event: string, handler: (e: unknown) => void): unknown;
  core: { relayer: { connected: boolean; on(event: string, handler: (e: unknown) => void): unknown } };
}

export interface ClientOptions {
  projectId: string;
  metadata: typeof CLIENT_METADATA;
}

declare global {
  interface Window {
    // A sign client put in place of the published one by the window's test
    // runs; the relay is never reached then.
    __HELIX_SIGN_CLIENT__?: (options: ClientOptions) => Promise<SignClientLike> | SignClientLike;
  }
}

let client: SignClientLike | null = null;
let starting: Promise<SignClientLike> | null = null;
let relayError: string | null = null;

async function loadClient(options: ClientOptions): Promise<SignClientLike> {
  const standIn = window.__HELIX_SIGN_CLIENT__;
  if (standIn) return standIn(options);
  // Its own chunk: the frame never waits for the relay code.
  const { SignClient } = await import("@walletconnect/sign-client");
  return (await SignClient.init(options)) as unknown as SignClientLike;
}

function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

export function toWalletSession(session: ClientSession | null | undefined): WalletSession | null {
  if (!session) return null;
  const accounts = session.namespaces?.eip155?.accounts ?? [];
  const parts = accounts.map((a) => a.split(":")).filter((p) => p.length === 3);
  if (parts.length === 0) return null;
  const chains: number[] = [];
  for (const [, chain] of parts) {
    const id = Number(chain);
    if (!chains.includes(id)) chains.push(id);
  }
  const meta = session.peer?.metadata;
  return {
    topic: session.topic,
    address: parts[0][2],
    chains,
    peer_name: meta?.name || "Wallet",
    peer_url: meta?.url || "",
    peer_icon: meta?.icons?.[0] ?? null,
    expiry: session.expiry,
  };
}

// The session that counts: the eip155 one with the latest expiry.
export function currentWalletSession(): ClientSession | null {
  if (!client) return null;
  let best: ClientSession | null = null;
  for (const s of client.session.getAll()) {
    if (!s.namespaces?.eip155) continue;
    if (!best || s.expiry > best.expiry) best = s;
  }
  return best;
}

function sessionOf(topic: unknown): ClientSession | null {
  if (!client || typeof topic !== "string") return null;
  return client.session.getAll().find((s) => s.topic === topic) ?? null;
}

export async function reportWalletSession(session: ClientSession | null, reason: string): Promise<void> {
  try {
    await invoke("wallet_report_session", { session: toWalletSession(session), reason });
  } catch (e) {
    console.error("wallet_report_session failed:", e);
  }
}

function reportRelay(connected: boolean) {
  invoke("wallet_report_relay", { connected }).catch((e) => console.error("wallet_report_relay failed:", e));
}

function topicOf(e: unknown): unknown {
  return e && typeof e === "object" ? (e as { topic?: unknown }).topic : undefined;
}

function wire(c: SignClientLike) {
  c.on("session_update", (e) => void reportWalletSession(sessionOf(topicOf(e)), "updated"));
  c.on("session_event", (e) => {
    const name = (e as { params?: { event?: { name?: string } } } | null)?.params?.event?.name;
    if (name === "accountsChanged") void reportWalletSession(sessionOf(topicOf(e)), "updated");
  });
  c.on("session_extend", (e) => void reportWalletSession(sessionOf(topicOf(e)), "extended"));
  c.on("session_delete", () => void reportWalletSession(currentWalletSession(), "deleted"));
  c.on("session_expire", () => void reportWalletSession(currentWalletSession(), "expired"));
  c.core.relayer.on("relayer_connect", () => {
    relayError = null;
    reportRelay(true);
  });
  c.core.relayer.on("relayer_error", (e) => {
    relayError = errorText(e);
  });
  c.core.relayer.on("relayer_disconnect", () => reportRelay(false));
}

export function initWalletConnect(projectId: string): Promise<SignClientLike> {
  if (starting) return starting;
  starting = (async () => {
    const c = await loadClient({ projectId, metadata: CLIENT_METADATA });
    wire(c);
    reportRelay(Boolean(c.core.relayer.connected));
    client = c;
    const stored = currentWalletSession();
    await reportWalletSession(stored, stored ? "restored" : "restore_missing");
    void renewWalletSessionIfDue();
    setInterval(() => void renewWalletSessionIfDue(), RENEW_CHECK_MS);
    return c;
  })();
  starting.catch(() => {
    starting = null;
    client = null;
  });
  return starting;
}

export async function renewWalletSessionIfDue(): Promise<void> {
  const session = currentWalletSession();
  if (!client || !session) return;
  if (session.expiry > Math.floor(Date.now() / 1000) + RENEW_THRESHOLD_S) return;
  try {
    const { acknowledged } = await client.extend({ topic: session.topic });
    await withTimeout(Promise.resolve(acknowledged()), RENEW_ACK_MS, "wallet did not acknowledge renewal");
    await reportWalletSession(sessionOf(session.topic), "extended");
  } catch (e) {
    invoke("wallet_report_extend_failed", { error: errorText(e) }).catch(() => {});
  }
}

function relayReason(): string {
  if (relayError?.includes("Project not found"))
    return "ZAVRO's WalletConnect registration was rejected. Please contact ZAVRO support.";
  return relayError || "check your network connection.";
}

export interface Pairing {
  uri: string;
  approval: Promise<WalletSession | null>;
}

export async function connectWallet(): Promise<Pairing> {
  const c = client;
  if (!c) throw new Error("WalletConnect is not initialised");
  const previous = currentWalletSession();
  let answer: Awaited<ReturnType<SignClientLike["connect"]>>;
  try {
    answer = await withTimeout(
      c.connect({
        optionalNamespaces: {
          eip155: {
            chains: WALLET_CHAINS.map((id) => `eip155:${id}`),
            methods: [...WALLET_METHODS],
            events: [...WALLET_EVENTS],
          },
        },
      }),
      PAIRING_TIMEOUT_MS,
      "pairing timed out",
    );
  } catch {
    throw new Error(`Couldn't reach the WalletConnect relay: ${relayReason()}`);
  }
  const approval = (async () => {
    const session = await answer.approval();
    if (previous && previous.topic !== session.topic) {
      await c.disconnect({ topic: previous.topic, reason: REPLACED }).catch(() => {});
    }
    await reportWalletSession(session, "connected");
    return toWalletSession(session);
  })();
  return { uri: answer.uri ?? "", approval };
}

function isRefusal(e: unknown): boolean {
  const code = e && typeof e === "object" ? (e as { code?: unknown }).code : undefined;
  if (code === 4001 || code === 5000) return true;
  return /reject|denied|cancel/i.test(errorText(e));
}

export async function walletRequest<T = unknown>(chainId: number, method: string, params: unknown): Promise<T> {
  const session = currentWalletSession();
  if (!client || !session) throw new Error("No wallet connected.");
  try {
    return await client.request<T>({
      topic: session.topic,
      chainId: `eip155:${chainId}`,
      request: { method, params },
    });
  } catch (e) {
    if (isRefusal(e)) throw new Error("Request rejected in your wallet.");
    throw e instanceof Error ? e : new Error(errorText(e));
  }
}

export async function disconnectWallet(): Promise<void> {
  const session = currentWalletSession();
  if (client && session) {
    try {
      await client.disconnect({ topic: session.topic, reason: USER_DISCONNECTED });
    } catch (e) {
      console.warn("WalletConnect disconnect:", e);
    }
  }
  await reportWalletSession(null, "user_disconnect");
}
