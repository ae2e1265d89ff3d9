// What a screen says when live data does not come: a feed that has not
// delivered within its own connect time-out is a venue that cannot be
// reached, said once for all the venues; and many failures of one kind are
// one sentence with the details behind it, not a list of raw errors.

import { useEffect, useState } from "react";

import { errorText } from "../core";
import { venueLabel } from "../venues/catalogue";

import { FEED_TIMEOUT_MS } from "../data/venueHealth";

export { FEED_TIMEOUT_MS };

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

// What a candle chart with no rows says. While the venues' books have not
// arrived within the feed's time-out the venues can't be reached, and the
// chart says so in the book's own sentence: "no candle data" would claim
// the pair has none.
export function emptyCandlesText(bookDown: string): string {
  return bookDown || "No candle data for this pair";
}

// The book's sentence once its venues count as unreachable, else "".
export function bookDownText(venues: readonly string[], waitedMs: number): string {
  return waitedMs < FEED_TIMEOUT_MS || venues.length === 0 ? "" : bookWaitText(venues, waitedMs);
}

// The code the core puts on a failure of a service this build or deployment
// was not given what it needs (an application key, an address). The page
// goes by the code: a venue's own upper-case words (INSUFFICIENT_BALANCE)
// are its reason, shown as they are.
export const NOT_CONFIGURED = "not_configured";

export function readableError(name: string, text: string, code?: string | null): string {
  return code === NOT_CONFIGURED ? `${name} isn't set up in this build.` : text;
}

// The code of a rejected call, when the core answered it as an object.
export function errorCode(e: unknown): string | undefined {
  const code = e && typeof e === "object" ? (e as { code?: unknown }).code : undefined;
  return typeof code === "string" ? code : undefined;
}

// The transport failures of the core's HTTP client (a name that does not
// resolve, a refused or dropped connection, a time-out) and its retry limit:
// the service was never reached, so nothing is known of what it would say.
const UNREACHABLE = [
  /^error sending request to /i,
  /^error reading response from /i,
  /^request to \S+ timed out after /i,
  /didn't answer in time/i,
  /could not resolve|resolve host|host not found|name or service not known/i,
  /connection refused|network is unreachable|no route to host|connection reset/i,
];

export function isUnreachable(text: string): boolean {
  return UNREACHABLE.some((re) => re.test(text));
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

// `errors` are [name, message, code?] entries; `noun` names one of them
// ("network"). `verb` is what failed ("be read", "be quoted").
export function groupErrors(
  errors: readonly (readonly [string, string, (string | null)?])[],
  noun: string,
  verb = "be read",
): GroupedErrors {
  const details = errors.map(([name, text, code]) => ({ name, text: readableError(name, text, code) }));
  if (details.length === 0) return { sentence: "", details };
  if (details.length === 1) return { sentence: `${details[0].name} can't ${verb} right now.`, details };
  return {
    sentence: `${details.length} ${noun}s can't ${verb} right now (${listText(details.map((d) => d.name))}).`,
    details,
  };
}

// One service's failure (a rejected call or its text): a service that could
// not be reached says so in a sentence with the transport's words behind
// it; anything else is the service's own answer, shown as it came.
export function serviceFailure(name: string, failure: unknown): GroupedErrors {
  const text = errorText(failure);
  if (!text) return { sentence: "", details: [] };
  if (errorCode(failure) === NOT_CONFIGURED) return { sentence: readableError(name, text, NOT_CONFIGURED), details: [] };
  if (isUnreachable(text)) return { sentence: `${name} can't be reached right now.`, details: [{ name, text }] };
  return { sentence: text, details: [] };
}

interface VenueFailure {
  venue_name: string;
  error: string;
  error_code?: string | null;
}

function venueFailures(e: unknown): VenueFailure[] | null {
  const failures = e && typeof e === "object" ? (e as { failures?: unknown }).failures : undefined;
  if (!Array.isArray(failures)) return null;
  return failures.filter(
    (f): f is VenueFailure => !!f && typeof f === "object" && typeof f.venue_name === "string" && typeof f.error === "string",
  );
}

const NO_QUOTE = "No venue could quote this swap.";

// A swap quote that failed: when no venue could quote, one sentence (those
// that cannot be reached named, when nothing else went wrong) and each
// venue's failure behind it; any other refusal is shown as it came.
export function noQuoteGroup(e: unknown): GroupedErrors {
  const failures = venueFailures(e);
  if (!failures) return { sentence: errorText(e), details: [] };
  const details = failures.map((f) => ({ name: f.venue_name, text: readableError(f.venue_name, f.error, f.error_code) }));
  const offline = failures.filter((f) => f.error_code !== NOT_CONFIGURED && isUnreachable(f.error)).map((f) => f.venue_name);
  const other = failures.filter((f) => f.error_code !== NOT_CONFIGURED && !isUnreachable(f.error));
  if (offline.length > 0 && other.length === 0) {
    return { sentence: `No venue could quote this swap: ${listText(offline)} can't be reached right now.`, details };
  }
  return { sentence: NO_QUOTE, details };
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
