// The quote of every venue asked, the chosen one ticked, shown under a swap
// quote and under each leg of a wallet rebalance when more than one venue
// answered.

import { readableError } from "./feedWait";
import { isKnownVenue, netText } from "./walletText";
import { VenueIcon } from "../venues/widgets";
import type { AltQuote } from "../wire";

export function VenueQuoteTable({ alternatives, symbolOut }: { alternatives: AltQuote[]; symbolOut: string }) {
  if (alternatives.length < 2) return null;
  return (
    <div className="swap-venues">
      {alternatives.map((a) => (
        <div key={a.venue} className={`swap-venue-row${a.chosen ? " chosen" : ""}${a.error ? " failed" : ""}`}>
          <span className="swap-venue-name">
            {a.chosen ? "✓ " : ""}
            {isKnownVenue(a.venue) ? <VenueIcon venue={a.venue} /> : a.venue_name}
          </span>
          {a.error ? (
            <span className="swap-venue-err" title={readableError(a.venue_name, a.error, a.error_code)}>
              no quote
            </span>
          ) : (
            <span className="mono swap-venue-net">
              {a.amount_out} {symbolOut}
              {typeof a.net_usd === "number" ? ` ${netText(a.net_usd)}` : ""}
            </span>
          )}
        </div>
      ))}
    </div>
  );
}
