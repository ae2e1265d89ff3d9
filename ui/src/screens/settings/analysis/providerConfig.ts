// The analysis providers' configuration edits: switching a provider on or
// off and giving it the primary or backup role of its data type.

import type { ProviderConfig } from "../../../commandMap";

export type DataType = "odds" | "stats";
type TypeConfig = ProviderConfig[DataType];
export type Role = "primary" | "backup";

function withType(config: ProviderConfig, type: DataType, next: TypeConfig): ProviderConfig {
  return { ...config, [type]: next };
}

// Off also drops the provider's role: a primary leaves its place to the
// backup, a backup leaves none.
export function setEnabled(config: ProviderConfig, type: DataType, id: string, on: boolean): ProviderConfig {
  const c = config[type];
  if (on) return c.enabled.includes(id) ? config : withType(config, type, { ...c, enabled: [...c.enabled, id] });
  const next: TypeConfig = { ...c, enabled: c.enabled.filter((x) => x !== id) };
  if (c.primary === id) {
    next.primary = c.backup;
    next.backup = null;
  } else if (c.backup === id) next.backup = null;
  return withType(config, type, next);
}

// Pressing the role a provider holds clears it; else the provider takes it
// and gives up the other one.
export function toggleRole(config: ProviderConfig, type: DataType, id: string, role: Role): ProviderConfig {
  const c = config[type];
  const other: Role = role === "primary" ? "backup" : "primary";
  const next: TypeConfig = { ...c };
  if (c[role] === id) next[role] = null;
  else {
    next[role] = id;
    if (c[other] === id) next[other] = null;
  }
  return withType(config, type, next);
}

// After the first key of a type without a primary: enabled and primary.
export function adoptFirst(config: ProviderConfig, type: DataType, id: string): ProviderConfig | null {
  const c = config[type];
  if (c.primary) return null;
  return withType(config, type, {
    ...c,
    enabled: c.enabled.includes(id) ? c.enabled : [...c.enabled, id],
    primary: id,
  });
}

const SPORTS: Record<string, string> = { nba: "NBA", mlb: "MLB" };
export function sportsText(sports: readonly string[]): string {
  return sports.map((s) => SPORTS[s] ?? s.toUpperCase()).join(" · ");
}
