// The answers of "Trade the News" as the user moves through its steps, and
// the venues a rule is built for. A trade is only ever armed on an
// exchange account that lists the pair: a venue picked for an alert (a DEX
// venue, say) never carries over into a trade when the user goes back and
// changes the reaction.

import { enabledVenues, tradableVenues, type EnabledMap, type KeyStatus, type Venue } from "../../../venues/catalogue";
import { venueSymbol } from "../../../venues/pairs";
import type { Market, SizeUnit } from "./build";

export type NewsStep = "event" | "outcome" | "reaction" | "template" | "market" | "pair" | "order" | "venues" | "review";
export type Reaction = "alert" | "trade" | "rebalance";

export interface NewsState {
  step: NewsStep;
  event: string;
  outcome: string;
  reaction: Reaction | null;
  templateId: string | null;
  market: Market | null;
  pair: string | null;
  side: "buy" | "sell";
  amount: string;
  unit: SizeUnit;
  venues: string[]; // in the order picked
}

export const initialNewsState: NewsState = {
  step: "event",
  event: "",
  outcome: "",
  reaction: null,
  templateId: null,
  market: null,
  pair: null,
  side: "buy",
  amount: "",
  unit: "asset",
  venues: [],
};

export type NewsAction =
  | { type: "go"; step: NewsStep }
  | { type: "event"; value: string }
  | { type: "outcome"; value: string }
  | { type: "reaction"; value: Reaction }
  | { type: "template"; id: string }
  | { type: "market"; value: Market }
  | { type: "pair"; value: string }
  | { type: "side"; value: "buy" | "sell" }
  | { type: "amount"; value: string }
  | { type: "unit"; value: SizeUnit }
  | { type: "venue"; id: string };

export function newsReducer(s: NewsState, a: NewsAction): NewsState {
  switch (a.type) {
    case "go":
      return { ...s, step: a.step };
    case "event":
      return { ...s, event: a.value };
    case "outcome":
      return { ...s, outcome: a.value };
    case "reaction":
      // Alert and trade venues are different lists: a new reaction starts
      // with none picked.
      return a.value === s.reaction ? s : { ...s, reaction: a.value, venues: [] };
    case "template":
      return { ...s, templateId: a.id };
    case "market":
      return { ...s, market: a.value, pair: null, venues: [], step: "pair" };
    case "pair":
      return { ...s, pair: a.value, venues: [], step: "order" };
    case "side":
      return { ...s, side: a.value };
    case "amount":
      return { ...s, amount: a.value };
    case "unit":
      return { ...s, unit: a.value };
    case "venue":
      return { ...s, venues: s.venues.includes(a.id) ? s.venues.filter((x) => x !== a.id) : [...s.venues, a.id] };
  }
}

// The venues offered: for a trade the exchange accounts (credentials, not
// switched off) on which the chosen pair maps; for an alert, and before a
// reaction is chosen, every enabled venue.
export function newsCandidates(s: NewsState, keyStatus: KeyStatus, enabled: EnabledMap): Venue[] {
  return s.reaction === "trade"
    ? tradableVenues(keyStatus).filter((v) => enabled[v.id] !== false && (!s.pair || venueSymbol(s.pair, v.id)))
    : enabledVenues(keyStatus, enabled);
}

// The picked venues that are on offer now, in the order picked: the only
// ones shown on the review step and built into rules.
export function newsVenues(s: NewsState, candidates: readonly Venue[]): string[] {
  const offered = new Set<string>(candidates.map((v) => v.id));
  return s.venues.filter((id) => offered.has(id));
}
