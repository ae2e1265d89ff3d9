// The two flows of the Exchanges section that change what the keychain
// holds: saving a key set (send it, check it with the venue, take it out
// again when the check fails) and removing a venue (its keys, its
// sign-in, its switch). Each step runs whatever the one before did, and the
// outcome says what is left, so a keychain failure never leaves the section
// showing a state it is not in.

import { errorText, invoke } from "../../core";
import { isDataOnly, type EnabledMap, type KeyStatus, type Venue } from "../../venues/catalogue";
import { formKeys, withoutEntry } from "./accountRules";
import { keyCheckOutcome, keyFieldProblem, type KeyCheckOutcome } from "./keyErrors";

export interface Verification {
  state: "checking" | "ok" | "failed";
  msg: string;
}

export interface AccountDeps {
  // Checks the stored keys with the venue and shows the check on its row.
  verify: (v: Venue) => Promise<Verification>;
  // Reads the keychain's presence map and the accounts' values again.
  reload: () => Promise<unknown>;
  // Writes the venues' switches.
  setEnabled: (enabled: EnabledMap) => void;
}

export type SaveOutcome =
  // Nothing was sent: a field is missing or malformed.
  | { kind: "invalid"; error: string }
  // The core did not take the keys, or the section could not be read again.
  | { kind: "failed"; error: string }
  // The venue's check failed. The keys were taken out of the keychain,
  // except those in `stuck`, which are still there.
  | { kind: "refused"; check: KeyCheckOutcome; stuck: string[]; error: string }
  | { kind: "saved" };

// Clears each key, carrying on past a failure; the failures, as
// "label: error".
async function clearKeys(v: Venue, ids: readonly string[]): Promise<string[]> {
  const failures: string[] = [];
  for (const id of ids) {
    try {
      await invoke("clear_key", { account: id });
    } catch (e) {
      failures.push(`${v.fields.find((f) => f.id === id)?.label ?? id}: ${errorText(e)}`);
    }
  }
  return failures;
}

const stuckText = (v: Venue, stuck: readonly string[]) =>
  `${v.label}'s key could not be taken out of the keychain (${stuck.join("; ")}).`;

// `sent` runs as soon as the core holds the keys, so the typed secrets can
// leave the form's state at once.
export async function saveAccount(
  v: Venue,
  inputs: Record<string, string>,
  enabled: EnabledMap,
  deps: AccountDeps & { sent: (keys: Record<string, string>) => void },
): Promise<SaveOutcome> {
  const built = formKeys(v, inputs);
  if ("missing" in built) return { kind: "invalid", error: `Missing ${built.missing}` };
  const spaced = keyFieldProblem(v, inputs);
  if (spaced) return { kind: "invalid", error: spaced };
  try {
    await invoke("save_keys", { keys: built.keys });
    deps.sent(built.keys);
    if (!isDataOnly(v)) {
      const checked = await deps.verify(v);
      if (checked.state === "failed") {
        // A key set that did not pass its check never stays in the keychain.
        const stuck = await clearKeys(v, v.fields.map((f) => f.id));
        await deps.reload();
        return { kind: "refused", check: keyCheckOutcome(v, checked.msg), stuck, error: stuck.length ? stuckText(v, stuck) : "" };
      }
    }
    if (isDataOnly(v) && !Object.prototype.hasOwnProperty.call(enabled, v.id)) deps.setEnabled({ ...enabled, [v.id]: true });
    await deps.reload();
    return { kind: "saved" };
  } catch (e) {
    return { kind: "failed", error: errorText(e) };
  }
}

export interface RemoveOutcome {
  // Nothing of the venue's access is left: its row's checks can go.
  removed: boolean;
  // What could not be undone, or "".
  error: string;
}

// Removes a venue: every stored key, then its sign-in, then its switch. A
// key that cannot be cleared does not stop the others, and the switch of a
// venue whose key is still there stays, so the row still shows it.
export async function removeAccount(
  v: Venue,
  keys: KeyStatus,
  signedIn: Record<string, boolean>,
  enabled: EnabledMap,
  deps: AccountDeps,
): Promise<RemoveOutcome> {
  const problems = await clearKeys(
    v,
    v.fields.filter((f) => keys[f.id] === true).map((f) => f.id),
  );
  const keysGone = problems.length === 0;
  if (!isDataOnly(v) && v.oauth && signedIn[v.id]) {
    try {
      await invoke("oauth_disconnect", { platform: v.id });
    } catch (e) {
      problems.push(`sign-in: ${errorText(e)}`);
    }
  }
  const hasEntry = Object.prototype.hasOwnProperty.call(enabled, v.id);
  if (keysGone && hasEntry && (isDataOnly(v) || v.publicData)) deps.setEnabled(withoutEntry(enabled, v.id));
  const removed = problems.length === 0;
  let error = removed ? "" : `${v.label} was not fully removed (${problems.join("; ")}).`;
  try {
    if (!isDataOnly(v) || v.fields.length > 0) await deps.reload();
  } catch (e) {
    error = [error, errorText(e)].filter(Boolean).join(" ");
  }
  return { removed, error };
}
