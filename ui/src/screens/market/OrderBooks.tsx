// The live books of the Spot and Perps tabs: one consolidated ladder over all
// venues, the per-venue cards, the crossed-spread panel and the row that
// scrolls the cards.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { dispatchWindowEvent, listenWindowEvent, useWindowEvent } from "../../eventMap";
import { ErrorBoundary } from "../../components/ErrorBoundary";
import type { Flash } from "../../data/notifications";
import { readStored, writeStored } from "../../data/storage";
import { isWalletSwapVenue, venueLabel } from "../../venues/catalogue";
import { tradeAvailability } from "../../venues/pairs";
import { VenueLogo } from "../../venues/widgets";
import {
  barScale,
  baseOfPair,
  bookTop,
  closestWithin,
  crossedSpreadWalk,
  cumulative,
  flashSides,
  highlightApplies,
  isPerpPair,
  levels,
  mergeBooks,
  replayable,
  type LiveBook,
  type Opportunity,
} from "./books";
import { costText, fixed, group2, num } from "../../components/format";
import { bookWaitText, useWaited } from "../../components/feedWait";
import { tradeOn, useTrade } from "./trade";

export const VENUE_BOOKS_KEY = "zavro.showVenueBooks";
const FLASH_MS = 6_000;

export function useVenueBooksSwitch(): [boolean, () => void] {
  const [open, setOpen] = useState(() => readStored(VENUE_BOOKS_KEY) === "1");
  useEffect(() => listenWindowEvent("zavro-venue-books", (on) => setOpen(Boolean(on))), []);
  const toggle = useCallback(() => {
    const next = readStored(VENUE_BOOKS_KEY) !== "1";
    writeStored(VENUE_BOOKS_KEY, next ? "1" : "0");
    dispatchWindowEvent("zavro-venue-books", next);
  }, []);
  return [open, toggle];
}

// A mark that clears itself after 6 s; a new mark restarts the 6 s.
function useFlashMark<T>(): [T | null, (v: T) => void] {
  const [mark, setMark] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const set = useCallback((v: T) => {
    clearTimeout(timer.current);
    setMark(v);
    timer.current = setTimeout(() => setMark(null), FLASH_MS);
  }, []);
  return [mark, set];
}

function lockedHint(venue: string, pair: string, keys: Record<string, boolean>): string | undefined {
  return tradeAvailability(venue, pair, keys).hint;
}

export function VenueBookCard({
  platformId,
  book,
  error,
  depth = 4,
  headerExtra,
  pair,
}: {
  platformId: string;
  book?: LiveBook;
  error?: string;
  depth?: number;
  headerExtra?: ReactNode;
  pair: string;
}) {
  const trade = useTrade();
  const label = venueLabel(platformId);
  const top = bookTop(book);
  const asks = cumulative(levels(book?.asks).slice(0, depth));
  const bids = cumulative(levels(book?.bids).slice(0, depth));
  const scale = barScale(asks, bids);
  const avail = tradeAvailability(platformId, pair, trade.keyStatus);
  const tradable = avail.ok;
  const locked = !avail.ok && avail.symbol !== undefined;
  const [flash, setFlash] = useFlashMark<{ bid: boolean; ask: boolean }>();
  // The flash this card has already shown, by its time: one that arrived by
  // event is not shown again by the replay when the book changes.
  const handled = useRef<number | undefined>(undefined);
  const { bestBid, bestAsk } = top;
  const apply = useCallback(
    (f: Flash | undefined) => {
      if (!f || !Array.isArray(f.highlights)) return;
      handled.current = f.ts;
      const sides = flashSides(f.highlights, platformId, pair, { bestBid, bestAsk });
      if (sides.bid || sides.ask) setFlash(sides);
    },
    [platformId, pair, bestBid, bestAsk, setFlash],
  );
  useWindowEvent("zavro-ob-flash", apply);
  useEffect(() => {
    if (!book) return;
    const last = window.__zavroLastFlash;
    if (last && replayable(last.ts, Date.now(), handled.current)) apply(last);
  }, [book, apply]);

  const act = (side: "buy" | "sell") => {
    const price = side === "buy" ? top.bestAsk : top.bestBid;
    tradeOn(trade, platformId, pair, side, { refPrice: price, bestBid: top.bestBid, bestAsk: top.bestAsk });
  };
  const blockClass = (kind: string) => `orderbook-block ${kind}${tradable ? " tradable" : locked ? " locked" : ""}`;
  const hint = locked ? lockedHint(platformId, pair, trade.keyStatus) : undefined;
  const showHint = hint && !hint.endsWith("market data only.");

  let content: ReactNode;
  if (error) content = <div className="orderbook-card-error">{error}</div>;
  else if (!book) content = <div className="orderbook-card-waiting">Waiting for stream…</div>;
  else
    content = (
      <>
        <div className={blockClass("asks")}>
          {[...asks].reverse().map((l, i) => (
            <div key={`a${i}`} className={flash?.ask && i === asks.length - 1 ? "orderbook-row ask flash" : "orderbook-row ask"}>
              <span className="orderbook-bar ask" style={{ width: `${(l.cum / scale) * 100}%` }} />
              <span className="orderbook-price">{l.price.toFixed(2)}</span>
              <span className="orderbook-size">{l.qty.toFixed(4)}</span>
            </div>
          ))}
          {tradable && top.bestAsk !== undefined && (
            <button type="button" className="ob-trade-btn buy" onClick={() => act("buy")}>
              BUY
            </button>
          )}
        </div>
        <div className="orderbook-spread">
          <span>{fixed(top.bestBid, 2)}</span>
          <span className={top.spread !== undefined && top.spread < 0 ? "orderbook-spread-label negative" : "orderbook-spread-label"}>
            spread {fixed(top.spread, 2)}
          </span>
        </div>
        <div className={blockClass("bids")}>
          {bids.map((l, i) => (
            <div key={`b${i}`} className={flash?.bid && i === 0 ? "orderbook-row bid flash" : "orderbook-row bid"}>
              <span className="orderbook-bar bid" style={{ width: `${(l.cum / scale) * 100}%` }} />
              <span className="orderbook-price">{l.price.toFixed(2)}</span>
              <span className="orderbook-size">{l.qty.toFixed(4)}</span>
            </div>
          ))}
          {tradable && top.bestBid !== undefined && (
            <button type="button" className="ob-trade-btn sell" onClick={() => act("sell")}>
              SELL
            </button>
          )}
        </div>
        {showHint && <div className="ob-locked-hint">{hint}</div>}
      </>
    );
  return (
    <div className="orderbook-card" data-venue={platformId}>
      <header className="orderbook-card-head">
        <VenueLogo platformId={platformId} size={24} />
        <span className="orderbook-card-label">{label}</span>
        {headerExtra}
      </header>
      {content}
    </div>
  );
}

export function OrderBooksRow({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  const track = useRef<HTMLDivElement>(null);
  const [nav, setNav] = useState({ overflow: false, atStart: true, atEnd: true });
  const measure = useCallback(() => {
    const t = track.current;
    if (!t) return;
    const max = t.scrollWidth - t.clientWidth;
    const next = { overflow: max > 1, atStart: t.scrollLeft <= 1, atEnd: t.scrollLeft >= max - 1 };
    setNav((prev) =>
      prev.overflow === next.overflow && prev.atStart === next.atStart && prev.atEnd === next.atEnd ? prev : next,
    );
  }, []);
  useLayoutEffect(measure);
  useEffect(() => {
    const t = track.current;
    if (!t) return;
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(t);
    return () => ro?.disconnect();
  }, [measure]);
  const stepBy = (dir: number) => {
    const t = track.current;
    if (!t) return;
    const first = t.firstElementChild as HTMLElement | null;
    const gap = parseFloat(getComputedStyle(t).columnGap) || 0;
    const step = first ? first.getBoundingClientRect().width + gap : t.clientWidth * 0.8;
    t.scrollBy({ left: dir * step, behavior: "smooth" });
  };
  return (
    <section className="orderbooks-row">
      <header className="orderbooks-row-head">
        <span className="orderbooks-row-title">Order books</span>
        {nav.overflow && (
          <>
            <button type="button" className="tf-btn" title="Back" disabled={nav.atStart} onClick={() => stepBy(-1)}>
              ‹
            </button>
            <button type="button" className="tf-btn" title="Forward" disabled={nav.atEnd} onClick={() => stepBy(1)}>
              ›
            </button>
          </>
        )}
        <button type="button" className="tf-btn" title="Close" onClick={onClose}>
          ✕
        </button>
      </header>
      <div className="orderbooks-track" ref={track} onScroll={measure}>
        {children}
      </div>
    </section>
  );
}

export function ConsolidatedBook({
  books,
  venues,
  pair,
  depth = 7,
  venueBooksOpen,
  onToggleVenueBooks,
}: {
  books: Record<string, LiveBook | undefined>;
  venues: string[];
  pair: string;
  depth?: number;
  venueBooksOpen?: boolean;
  onToggleVenueBooks?: () => void;
}) {
  const trade = useTrade();
  const merged = useMemo(() => mergeBooks(books, venues), [books, venues]);
  const asks = cumulative(merged.asks.slice(0, depth));
  const bids = cumulative(merged.bids.slice(0, depth));
  const scale = barScale(asks, bids);
  const noLevels = asks.length === 0 && bids.length === 0;
  const waited = useWaited(noLevels, [...venues].sort().join(","));
  const bestAsk = asks[0]?.price;
  const bestBid = bids[0]?.price;
  const both = bestAsk !== undefined && bestBid !== undefined;
  const mid = both ? (bestAsk + bestBid) / 2 : undefined;
  const spread = both ? bestAsk - bestBid : undefined;
  const bps = spread !== undefined && mid ? (spread / mid) * 10_000 : undefined;
  const crossed = spread !== undefined && spread < 0;
  const [panel, setPanel] = useState(false);
  // The flashed level by venue and price, so the mark stays on it while
  // the ladder above it moves.
  const [flash, setFlash] = useFlashMark<{ side: "ask" | "bid"; venue: string; price: number }>();

  useWindowEvent("zavro-ob-flash", (f) => {
    const h = f?.highlights?.find((x) => venues.includes(x.platform) && highlightApplies(x, x.platform, pair));
    if (!h) return;
    const side = h.side === "ask" || h.side === "sell" ? "ask" : "bid";
    const rows = side === "ask" ? asks : bids;
    const own = rows.filter((r) => r.venue === h.platform && r.price > 0);
    const k = closestWithin(own, num(h.price));
    if (k >= 0) setFlash({ side, venue: own[k].venue, price: own[k].price });
  });

  const row = (l: (typeof asks)[number], side: "ask" | "bid", i: number) => {
    const avail = tradeAvailability(l.venue, pair, trade.keyStatus);
    const label = venueLabel(l.venue);
    const act = () => {
      if (!avail.ok) return;
      const t = bookTop(books[l.venue]);
      tradeOn(trade, l.venue, pair, side === "ask" ? "buy" : "sell", {
        refPrice: l.price,
        refQty: l.qty,
        bestBid: t.bestBid,
        bestAsk: t.bestAsk,
      });
    };
    const title = avail.ok
      ? `${side === "ask" ? "Buy" : "Sell"} ${l.qty.toFixed(4)} at ${l.price.toFixed(2)} on ${label}${avail.walletSwap ? " (wallet swap)" : ""}`
      : avail.hint;
    const flashing = flash && flash.side === side && flash.venue === l.venue && flash.price === l.price;
    return (
      <div
        key={`${side}${i}`}
        className={`cob-row ${side} ${avail.ok ? "tradable" : "locked"}${flashing ? " flash" : ""}`}
        role={avail.ok ? "button" : undefined}
        tabIndex={avail.ok ? 0 : undefined}
        title={title}
        data-venue={l.venue}
        onClick={act}
        onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && act()}
      >
        <span className={`cob-bar ${side}`} style={{ width: `${(l.cum / scale) * 100}%` }} />
        <span className="cob-venue" title={label}>
          <VenueLogo platformId={l.venue} size={16} />
        </span>
        <span className="cob-price">{group2(l.price)}</span>
        <span className="cob-qty">{l.qty.toFixed(4)}</span>
        <span className="cob-cost">{costText(l.price * l.qty)}</span>
      </div>
    );
  };

  return (
    <section className="cob">
      <header className="cob-head">
        <span className="cob-title">Consolidated book</span>
        <button
          type="button"
          className="link-btn cob-venues"
          title="Manage venues in Settings → Exchanges"
          onClick={() => dispatchWindowEvent("zavro-open-settings", { section: "exchanges" })}
        >
          {venues.length} {venues.length === 1 ? "venue" : "venues"}
        </button>
        {onToggleVenueBooks && (
          <button
            type="button"
            className={venueBooksOpen ? "cob-expand open" : "cob-expand"}
            title={venueBooksOpen ? "Hide each venue's order book" : "Show each venue's order book"}
            onClick={onToggleVenueBooks}
          >
            {venueBooksOpen ? "Collapse" : "Expand"} <span className="caret">▾</span>
          </button>
        )}
      </header>
      {noLevels ? (
        <div className="cob-waiting">{bookWaitText(venues, waited)}</div>
      ) : (
        <>
          <div className="cob-cols">
            <span>Venue</span>
            <span>Price</span>
            <span>Quantity</span>
            <span>Cost</span>
          </div>
          <div className="cob-asks">{asks.map((l, i) => ({ l, i })).reverse().map(({ l, i }) => row(l, "ask", i))}</div>
          <div className="cob-mid">
            <span title="Mid price: halfway between the best bid and best ask">mid {fixed(mid, 2)}</span>
            <span
              className={crossed ? "cob-spread negative cob-spread-crossed" : "cob-spread"}
              title={crossed ? "Crossed market — click to see the venues and how to trade it" : "Spread: best ask minus best bid"}
              role={crossed ? "button" : undefined}
              tabIndex={crossed ? 0 : undefined}
              onClick={() => crossed && setPanel(true)}
              onKeyDown={(e) => crossed && (e.key === "Enter" || e.key === " ") && setPanel(true)}
            >
              {fixed(spread, 2)} {bps !== undefined ? `${bps.toFixed(1)} bps` : ""}
            </span>
          </div>
          <div className="cob-bids">{bids.map((l, i) => row(l, "bid", i))}</div>
        </>
      )}
      {panel && (
        <ErrorBoundary name="Crossed spread" className="boundary-modal" onClose={() => setPanel(false)}>
          <CrossedPanelLive books={books} venues={venues} pair={pair} onClose={() => setPanel(false)} />
        </ErrorBoundary>
      )}
    </section>
  );
}

function CrossedPanelLive({
  books,
  venues,
  pair,
  onClose,
}: {
  books: Record<string, LiveBook | undefined>;
  venues: string[];
  pair: string;
  onClose: () => void;
}) {
  const trade = useTrade();
  const opportunities = useMemo(() => crossedSpreadWalk(books, venues), [books, venues]);
  return (
    <CrossedSpreadPanel
      pair={pair}
      base={baseOfPair(pair)}
      opportunities={opportunities}
      tradeInfo={(venue) => tradeAvailability(venue, pair, trade.keyStatus)}
      onTradeLeg={(venue, side, price, qty) => {
        onClose();
        const t = bookTop(books[venue]);
        tradeOn(trade, venue, pair, side, { refPrice: price, refQty: qty, bestBid: t.bestBid, bestAsk: t.bestAsk });
      }}
      onAutomate={(o) => {
        onClose();
        dispatchWindowEvent("zavro-open-wizard", {
          type: "arb",
          initial: { market: isPerpPair(pair) ? "perp" : "spot", selected: [o.buy, o.sell], pair },
        });
      }}
      onClose={onClose}
    />
  );
}

const upTo6 = (n: number) => String(Number(n.toFixed(6)));

export function CrossedSpreadPanel({
  pair,
  base,
  opportunities,
  tradeInfo,
  onTradeLeg,
  onAutomate,
  onClose,
}: {
  pair: string;
  base: string;
  opportunities: Opportunity[];
  tradeInfo: (venue: string) => { ok: boolean; walletSwap: boolean; hint?: string };
  onTradeLeg: (venue: string, side: "buy" | "sell", price: number, qty: number) => void;
  onAutomate: (o: Opportunity) => void;
  onClose: () => void;
}) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  const shown = opportunities.slice(0, 3);
  const hidden = opportunities.length - shown.length;
  const where = (venue: string) => (isWalletSwapVenue(venue) ? "in your wallet" : `on ${venueLabel(venue)}`);
  const leg = (o: Opportunity, side: "buy" | "sell") => {
    const venue = side === "buy" ? o.buy : o.sell;
    const info = tradeInfo(venue);
    return (
      <button
        type="button"
        className={`btn-sm xs-leg-btn ${side}`}
        disabled={!info.ok}
        title={info.ok ? undefined : info.hint}
        onClick={() => onTradeLeg(venue, side, side === "buy" ? o.buyLimit : o.sellLimit, o.qty)}
      >
        {isWalletSwapVenue(venue) ? "Swap in wallet" : side === "buy" ? "Buy" : "Sell"}
      </button>
    );
  };
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal-card crossed-panel" role="dialog" aria-modal="true" aria-label={`Crossed spread · ${base}`}>
        <header className="modal-header">
          <h2>Crossed spread · {base}</h2>
          <button type="button" className="modal-close" onClick={onClose} aria-label="Close">
            ✕
          </button>
        </header>
        <p className="modal-text">One venue is bidding above another's ask — buy on the cheaper venue, sell on the dearer one.</p>
        {shown.length === 0 && <p className="xs-empty">The spread is no longer crossed. Prices moved before you opened this.</p>}
        {shown.map((o, i) => (
          <div key={`${o.buy}>${o.sell}`} className={i === 0 ? "xs-opp best" : "xs-opp"}>
            <div className="xs-route">
              <VenueLogo platformId={o.buy} size={16} /> {venueLabel(o.buy)} → <VenueLogo platformId={o.sell} size={16} /> {venueLabel(o.sell)}
              <span className="xs-profit">+${o.profit.toFixed(2)}</span>
              <span className="xs-bps">{o.bps.toFixed(1)} bps</span>
            </div>
            <div className="xs-leg">
              <span>1 · Buy on {venueLabel(o.buy)}</span>{" "}
              <span>
                {upTo6(o.qty)} {base} up to <b>{o.buyLimit.toFixed(2)}</b>
              </span>{" "}
              <span className="xs-avg">
                avg {o.avgBuy.toFixed(2)} · cost ${o.cost.toFixed(2)}
              </span>
              {leg(o, "buy")}
            </div>
            <div className="xs-leg">
              <span>2 · Sell on {venueLabel(o.sell)}</span>{" "}
              <span>
                {upTo6(o.qty)} {base} down to <b>{o.sellLimit.toFixed(2)}</b>
              </span>{" "}
              <span className="xs-avg">
                avg {o.avgSell.toFixed(2)} · gets ${(o.avgSell * o.qty).toFixed(2)}
              </span>
              {leg(o, "sell")}
            </div>
            <p className="xs-note">
              Profitable while combined fees on both legs stay under {o.bps.toFixed(1)} bps. You need ${o.cost.toFixed(2)} of cash{" "}
              {where(o.buy)} and {upTo6(o.qty)} {base} already {where(o.sell)} — this trades both sides at once, it doesn't move funds
              between venues. Place both legs quickly; the gap can close in seconds.
            </p>
            {i === 0 && (
              <button
                type="button"
                className="btn-ghost btn-sm xs-automate"
                title="Open the arb strategy builder in the chat for these two venues"
                onClick={() => onAutomate(o)}
              >
                Automate: watch {venueLabel(o.buy)} ↔ {venueLabel(o.sell)} with an arb rule →
              </button>
            )}
          </div>
        ))}
        {hidden > 0 && (
          <p className="xs-more">
            +{hidden} smaller crossing{hidden > 1 ? "s" : ""} not shown
          </p>
        )}
        <footer className="xs-foot">Live from each venue's streamed book · gross of fees and slippage · {pair.toUpperCase()}</footer>
      </div>
    </div>
  );
}
