// One exchange account valued at the venue's own spot prices: the doughnut
// with its total, the holdings with their share, the cash available, and a
// one-click BUY or SELL against USD through the order ticket.

import { InlineIcon, WarningIcon } from "../../components/icons";
import { useQuery } from "@tanstack/react-query";
import { memo, useCallback, useMemo, useState } from "react";

import { errorText } from "../../core";
import { balancesQuery, pricesQuery, venueInstrumentsQuery } from "../../data/queries";
import { venueLabel } from "../../venues/catalogue";
import { VenueLogo } from "../../venues/widgets";
import { venueLogos } from "../../venues/logos";
import { OrderTicket, type TicketRequest } from "../../components/OrderTicket";
import { AllocationDonut } from "./AllocationRing";
import { ageText, cardColour, cardFigures, isStable, money0, priceSymbols, spotMap, type CardRow } from "./model";
import "../../styles/forms.css";

// One holding's line; a line re-renders only when its own figures or its
// overlay change, not when another line's overlay opens.
const Holding = memo(function Holding({
  row,
  pct,
  open,
  onToggle,
  onClose,
  onTrade,
}: {
  row: CardRow;
  pct: number;
  open: boolean;
  onToggle: (currency: string) => void;
  onClose: () => void;
  onTrade: (currency: string, side: "buy" | "sell", price: number | undefined) => void;
}) {
  const tradable = !isStable(row.currency) && row.price !== undefined;
  const body = (
    <>
      <span className="dot" style={{ background: cardColour(row.currency) }} />
      <span className="portfolio-item-sym">{row.currency}</span>
      <span className="portfolio-item-pct">{`${pct.toFixed(1)}%`}</span>
      <span className="portfolio-item-value">{money0(row.value)}</span>
    </>
  );
  if (!tradable)
    return (
      <div className="portfolio-item" data-currency={row.currency}>
        {body}
      </div>
    );
  return (
    <div
      className="portfolio-item tradable"
      data-currency={row.currency}
      role="button"
      tabIndex={0}
      onClick={() => onToggle(row.currency)}
      onKeyDown={(e) => {
        // Escape closes the overlay from its own buttons too; Enter
        // and Space on those buttons are theirs.
        if (e.key === "Escape") onClose();
        else if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
          e.preventDefault();
          onToggle(row.currency);
        }
      }}
    >
      {body}
      {open && (
        <div className="portfolio-trade-overlay" onClick={(e) => e.stopPropagation()}>
          <span className="portfolio-trade-pair">{row.currency}/USD</span>
          <button type="button" className="portfolio-buy" onClick={() => onTrade(row.currency, "buy", row.price)}>
            BUY
          </button>
          <button type="button" className="portfolio-sell" onClick={() => onTrade(row.currency, "sell", row.price)}>
            SELL
          </button>
        </div>
      )}
    </div>
  );
});

// The fetch state lives in these two small parts: the card reads none of it,
// so a refetch on every visit to the tab (it starts and ends with the same
// figures) repaints a button and not the card with its holdings.
function RefreshButton({ platform, onRefresh }: { platform: string; onRefresh: () => void }) {
  const { isFetching } = useQuery(balancesQuery(platform));
  return (
    <button type="button" className="btn-ghost-sm" disabled={isFetching} onClick={onRefresh}>
      {isFetching ? "…" : "Refresh"}
    </button>
  );
}

function NoBalances({ platform }: { platform: string }) {
  const { isFetching } = useQuery(balancesQuery(platform));
  return isFetching ? null : <div className="empty">No balances.</div>;
}

// A card re-renders only when its own venue's data changes: the screen
// above it re-renders with the shell, and nine cards of holdings each
// would otherwise follow.
export const ExchangePortfolioCard = memo(function ExchangePortfolioCard({ platform, now = Date.now() }: { platform: string; now?: number }) {
  const balances = useQuery(balancesQuery(platform));
  const instruments = useQuery(venueInstrumentsQuery(platform));
  const spot = useMemo(() => spotMap(instruments.data ?? []), [instruments.data]);
  const symbols = useMemo(() => priceSymbols(balances.data ?? [], spot), [balances.data, spot]);
  const prices = useQuery({ ...pricesQuery(platform, symbols), enabled: symbols.length > 0 });
  const figures = useMemo(() => cardFigures(balances.data ?? [], spot, prices.data), [balances.data, spot, prices.data]);
  const [overlay, setOverlay] = useState<string | null>(null);
  const [ticket, setTicket] = useState<TicketRequest | null>(null);

  const loaded = balances.data !== undefined;
  const stale = loaded && balances.isError;
  const refresh = () => {
    void balances.refetch();
    if (symbols.length > 0) void prices.refetch();
  };
  const trade = useCallback(
    (currency: string, side: "buy" | "sell", price: number | undefined) => {
      setTicket({ platformId: platform, pair: `${currency.toLowerCase()}usd`, side, refPrice: price });
      setOverlay(null);
    },
    [platform],
  );
  const toggle = useCallback((currency: string) => setOverlay((o) => (o === currency ? null : currency)), []);
  const close = useCallback(() => setOverlay(null), []);

  return (
    <div className="exchange-portfolio-card" data-venue={platform}>
      <div className="exchange-portfolio-card-header">
        <div className="exchange-portfolio-card-title">
          {venueLogos[platform] && <VenueLogo platformId={platform} size={20} />}
          <span>{venueLabel(platform)}</span>
        </div>
        <div className="exchange-portfolio-card-actions">
          {stale && (
            <span className="portfolio-stale" title="Last refresh failed — showing cached data">
              <InlineIcon icon={WarningIcon} />
              {"stale · "}
              {ageText(balances.dataUpdatedAt, now)}
            </span>
          )}
          <RefreshButton platform={platform} onRefresh={refresh} />
        </div>
      </div>
      {!loaded && balances.isError && <div className="screen-error">{errorText(balances.error)}</div>}
      <div className="portfolio-top">
        <AllocationDonut segments={figures.rows} total={figures.total} colour={cardColour} />
        <div className="portfolio-total">
          <div className="portfolio-total-label">Total Value</div>
          <div className="portfolio-total-value">{money0(figures.total)}</div>
        </div>
      </div>
      <div className="portfolio-list">
        {figures.rows.map((r) => (
          <Holding
            key={r.currency}
            row={r}
            pct={figures.total > 0 ? (r.value / figures.total) * 100 : 0}
            open={overlay === r.currency}
            onToggle={toggle}
            onClose={close}
            onTrade={trade}
          />
        ))}
        {figures.rows.length === 0 && <NoBalances platform={platform} />}
      </div>
      {ticket && <OrderTicket {...ticket} onClose={() => setTicket(null)} />}
      {figures.cash && (
        <div className="portfolio-cash">
          <div className="portfolio-cash-label">Available Cash</div>
          <div className="portfolio-cash-value">
            {money0(figures.cash.value)} {figures.cash.currency}
          </div>
          <div className="portfolio-cash-pct">{figures.cashPct.toFixed(1)}% of portfolio</div>
        </div>
      )}
    </div>
  );
});
