// The page's two doors to the core: invoke(cmd, args) calls a command and
// settles with its result or its error text; listen(event, cb) receives the
// events the core pushes. The window shell injects window.__HELIX__ before any
// page script runs; this module only gives it types.

export interface HelixEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

interface HelixBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: HelixEvent<unknown>) => void): Promise<UnlistenFn>;
}

declare global {
  interface Window {
    __HELIX__?: HelixBridge;
  }
}

function bridge(): HelixBridge {
  const b = window.__HELIX__;
  if (!b) throw new Error("not running inside the ZAVRO Helix window");
  return b;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke(cmd, args ?? {}) as Promise<T>;
}

export function listen<T = unknown>(
  event: string,
  handler: (event: HelixEvent<T>) => void,
): Promise<UnlistenFn> {
  return bridge().listen(event, handler as (event: HelixEvent<unknown>) => void);
}
