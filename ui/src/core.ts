// The page's two doors to the core: invoke(cmd, args) calls a command and
// settles with its result or its error text; listen(event, cb) receives the
// events the core pushes. The window shell injects window.__HELIX__ before any
// page script runs; this module only gives it types. The names and shapes
// are those of CommandMap and EventMap.

import type { ArgsParam, CommandName, CommandResult } from "./commandMap";
import type { EventMap, EventName } from "./eventMap";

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

export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<CommandResult<K>> {
  return bridge().invoke(cmd, args[0] ?? {}) as Promise<CommandResult<K>>;
}

export function listen<K extends EventName>(
  event: K,
  handler: (event: HelixEvent<EventMap[K]>) => void,
): Promise<UnlistenFn> {
  return bridge().listen(event, handler as (event: HelixEvent<unknown>) => void);
}

// The text of a rejected call: the core rejects with its message as a plain
// string; anything else thrown on the way is shown by its message.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}

// A background call that failed: written to the console as the command's
// name followed by "failed:", and otherwise ignored.
export function logFailure(cmd: CommandName): (e: unknown) => void {
  return (e) => console.error(`${cmd} failed:`, e);
}
