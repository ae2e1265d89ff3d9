// The credential status, asked once for every screen that needs it and asked
// afresh when a venue's trading access changes.

import { useEffect, useState } from "react";

import { invoke } from "../core";
import type { KeyStatus } from "../venues/catalogue";

let pending: Promise<KeyStatus> | null = null;

function call(): Promise<KeyStatus> {
  return invoke<KeyStatus>("key_status").then(
    (keys) => (keys && typeof keys === "object" ? keys : {}),
    () => ({}),
  );
}

export function keyStatus(fresh = false): Promise<KeyStatus> {
  if (fresh || !pending) pending = call();
  return pending;
}

// Each user holds the resolved map: empty until it resolves, empty on failure.
export function useKeyStatusWatch(): KeyStatus {
  const [keys, setKeys] = useState<KeyStatus>({});
  useEffect(() => {
    let live = true;
    const take = (p: Promise<KeyStatus>) => p.then((k) => live && setKeys(k));
    take(keyStatus());
    const onChange = () => take(keyStatus(true));
    window.addEventListener("zavro-trading-changed", onChange);
    return () => {
      live = false;
      window.removeEventListener("zavro-trading-changed", onChange);
    };
  }, []);
  return keys;
}
