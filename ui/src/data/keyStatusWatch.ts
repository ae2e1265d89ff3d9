// The credential status: one pending "key_status" call shared by everyone
// who asks while it runs, asked afresh when a venue's trading access or
// keys change. The shell store holds the resolved map for every screen
// (useShell().keyStatus); nothing else keeps a copy.

import { invoke } from "../core";
import type { KeyStatus } from "../venues/catalogue";

let pending: Promise<KeyStatus> | null = null;

function call(): Promise<KeyStatus> {
  const p = invoke("key_status").then((keys) => (keys && typeof keys === "object" ? keys : {}));
  // A failed call is not kept: the next ask tries again.
  p.catch(() => {
    if (pending === p) pending = null;
  });
  return p;
}

// Rejects with the core's message when the call fails.
export function keyStatus(fresh = false): Promise<KeyStatus> {
  if (fresh || !pending) pending = call();
  return pending;
}
