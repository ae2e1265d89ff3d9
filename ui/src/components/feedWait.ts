// What a screen says when live data does not come: a feed that has not
// delivered within its own connect time-out is a venue that cannot be
// reached, said once for all the venues; and many failures of one kind are
// one sentence with the details behind it, not a list of raw errors.

import { useEffect, useState } from "react";

import { venueLabel } from "../venues/catalogue";

// The core's market-data feeds give up a connection attempt after 15 s.
export const FEED_TIMEOUT_MS = 15_000;

export function listText(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

export function bookWaitText(venues: readonly string[], waitedMs: number): string {
  if (waitedMs < FEED_TIMEOUT_MS || venues.length === 0) return "Waiting for order books…";
  const names = listText(venues.map(venueLabel));
  const many = venues.length > 1;
  return `${names} can't be reached: no order book arrived in ${FEED_TIMEOUT_MS / 1000} seconds. ${many ? "They keep" : "It keeps"} trying.`;
}

// A build-time variable is the developer's business: on screen it becomes
// what it means for the user.
const BUILD_VARIABLE = /\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b/;

// A variable holding a credential means the venue was built without it; any
// other names an address the build left out.
const CREDENTIAL = /KEY|SECRET|TOKEN|PASS/;

export function readableError(name: string, text: string): string {
  const variable = BUILD_VARIABLE.exec(text)?.[0];
  if (!variable) return text;
  return CREDENTIAL.test(variable) ? `${name} isn't set up in this build.` : `No address is configured for reaching ${name}.`;
}

export function priceWaitText(venues: readonly string[], waitedMs: number): string {
  if (waitedMs < FEED_TIMEOUT_MS || venues.length === 0) return "";
  const many = venues.length > 1;
  return `${listText(venues.map(venueLabel))} can't be reached: no price arrived in ${FEED_TIMEOUT_MS / 1000} seconds. ${many ? "They keep" : "It keeps"} trying.`;
}

export interface GroupedErrors {
  sentence: string;
  details: { name: string; text: string }[];
}

// `errors` are [name, message] pairs; `noun` names one of them ("network").
// `verb` is what failed ("be read", "be quoted").
export function groupErrors(errors: readonly (readonly [string, string])[], noun: string, verb = "be read"): GroupedErrors {
  const details = errors.map(([name, text]) => ({ name, text: readableError(name, text) }));
  if (details.length === 0) return { sentence: "", details };
  if (details.length === 1) return { sentence: `${details[0].name} can't ${verb} right now.`, details };
  return {
    sentence: `${details.length} ${noun}s can't ${verb} right now (${listText(details.map((d) => d.name))}).`,
    details,
  };
}

// How long `waiting` has held, in steps that matter: 0 until the feed's
// time-out has passed, then the time-out. Starts again whenever it clears.
export function useWaited(waiting: boolean, key: string): number {
  const [past, setPast] = useState<string | null>(null);
  useEffect(() => {
    if (!waiting) return;
    const t = setTimeout(() => setPast(key), FEED_TIMEOUT_MS);
    return () => clearTimeout(t);
  }, [waiting, key]);
  return waiting && past === key ? FEED_TIMEOUT_MS : 0;
}
