// A core behind window.__HELIX__ for unit tests: records every call, answers
// from a table of handlers and pushes events to the page's listeners.

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeCore {
  calls: Call[];
  handle(cmd: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Call[];
}

export function installFakeCore(): FakeCore {
  const handlers = new Map<string, Handler>();
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const calls: Call[] = [];
  const bridge = {
    invoke(cmd: string, args?: unknown) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      const h = handlers.get(cmd);
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(h(a));
      } catch (e) {
        return Promise.reject(String(e));
      }
    },
    listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return Promise.resolve(() => set!.delete(handler));
    },
  };
  Object.defineProperty(window, "__HELIX__", { value: bridge, configurable: true, writable: true });
  return {
    calls,
    handle: (cmd, handler) => void handlers.set(cmd, handler),
    emit(event, payload) {
      for (const l of [...(listeners.get(event) ?? [])]) l({ event, payload });
    },
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
  };
}
