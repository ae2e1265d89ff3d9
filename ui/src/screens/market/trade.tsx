// What the market screens share: the credential status that decides who can
// trade, and the one order ticket of the pane.

import { createContext, useContext } from "react";

import type { KeyStatus } from "../../venues/catalogue";
import { actOnTrade } from "../../venues/pairs";
import type { TicketRequest } from "../../components/OrderTicket";

export interface TradeApi {
  keyStatus: KeyStatus;
  openTicket: (req: TicketRequest) => void;
}

export const TradeContext = createContext<TradeApi>({ keyStatus: {}, openTicket: () => {} });

export function useTrade(): TradeApi {
  return useContext(TradeContext);
}

// A trade on one venue: the wallet swap for swap venues, else the ticket.
export function tradeOn(
  api: TradeApi,
  venue: string,
  pair: string,
  side: "buy" | "sell",
  extra: Omit<TicketRequest, "platformId" | "pair" | "side">,
): boolean {
  return actOnTrade(venue, pair, side, api.keyStatus, (v, s) => api.openTicket({ platformId: v, pair, side: s, ...extra }));
}
