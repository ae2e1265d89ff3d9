// The market pane of the "Chat & Trade" tab: Spot, Perps and Predictions
// (or the open Smart Chart), the venue price chips, the books, the chart,
// the open orders, and the context the assistant is told about.

import { InlineIcon, PencilIcon, SortIcon } from "../../components/icons";
import "./market.css";

import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";

import { errorText, invoke } from "../../core";
import { useLiveMarkets, type Ticker } from "../../data/liveMarketStore";
import type { FundingRate } from "../../commandMap";
import { allInstrumentsQuery, fundingRatesQuery, ordersQuery, type Order, type PairMap } from "../../data/queries";
import { invalidatePrefix } from "../../data/requestCache";
import { ErrorBoundary } from "../../components/ErrorBoundary";
import { useShell, useShellActions } from "../../data/ShellStore";
import { readStored, writeStored } from "../../data/storage";
import { venueLabel, type EnabledMap } from "../../venues/catalogue";
import { tradeAvailability, venueSymbol } from "../../venues/pairs";
import { PairPicker, VenueLogo } from "../../venues/widgets";
import { ConsolidatedBook, OrderBooksRow, useVenueBooksSwitch, VenueBookCard } from "./OrderBooks";
import { MarketChart } from "./MarketChart";
import { OrderTicket, type TicketRequest } from "../../components/OrderTicket";
import { chipPrice, fundingNextText, fundingRateText, orderSource, PERP_PAIRS, predictionConnections, shownVenues, sortChips, spotPairList } from "./pane";
import { PredictionsView, type PredictionsSelection } from "./PredictionsView";
import { SmartChartView, type SmartChartState } from "./SmartChartView";
import { TradeContext, tradeOn, useTrade, type TradeApi } from "./trade";
import { group2, maybeNum } from "../../components/format";
import { switchedOffText } from "../../data/places";
import { bookDownText, priceWaitText, useWaited } from "../../components/feedWait";
import { levels } from "./books";
import "../../styles/forms.css";

export const CHIP_SORT_KEY = "zavro.priceChipSort";

export interface SmartChartOpen {
  pair?: string;
  platform?: string;
  timeframe?: string;
  name?: string;
  pairs?: unknown;
  platforms?: unknown;
}

export type { FundingRate } from "../../commandMap";

export function FundingBadge({ funding }: { funding?: FundingRate }) {
  const rate = maybeNum(funding?.rate);
  const next = fundingNextText(maybeNum(funding?.next_funding_time), Date.now());
  return (
    <span className="orderbook-card-funding" title="Funding rate · next settlement">
      <span className={`orderbook-card-funding-rate ${rate !== undefined && rate < 0 ? "red" : "mint"}`}>{fundingRateText(rate)}</span>
      {next && <span className="orderbook-card-funding-next"> {next}</span>}
    </span>
  );
}

export function PriceChips({ platforms, tickers, pair }: { platforms: string[]; tickers: Record<string, Ticker>; pair: string }) {
  const trade = useTrade();
  const [desc, setDesc] = useState(() => readStored(CHIP_SORT_KEY) === "desc");
  const order = sortChips(platforms, (v) => chipPrice(tickers[v]), desc);
  const silent = platforms.filter((v) => chipPrice(tickers[v]) === undefined);
  const waited = useWaited(silent.length > 0, `${pair}|${[...silent].sort().join(",")}`);
  const waitText = priceWaitText(silent, waited);
  return (
    <div className="price-chips">
      {order.map((v) => {
        const t = tickers[v];
        const price = chipPrice(t);
        const avail = tradeAvailability(v, pair, trade.keyStatus);
        const label = venueLabel(v);
        const title = avail.ok ? (avail.walletSwap ? `Swap on ${label}` : `Trade on ${label}`) : avail.symbol ? avail.hint : label;
        return (
          <button
            key={v}
            type="button"
            className={avail.ok ? "price-chip clickable" : "price-chip"}
            title={title}
            data-venue={v}
            onClick={() => {
              if (!avail.ok) return;
              tradeOn(trade, v, pair, "buy", {
                refPrice: maybeNum(t?.ask) ?? maybeNum(t?.last),
                bestBid: maybeNum(t?.bid),
                bestAsk: maybeNum(t?.ask),
              });
            }}
          >
            <VenueLogo platformId={v} size={24} />
            <span className="price-chip-price">{price !== undefined ? `$${group2(price)}` : "—"}</span>
          </button>
        );
      })}
      <button
        type="button"
        className="price-chip price-chip-sort"
        title={desc ? "Sorted by price, high to low (click for low to high)" : "Sorted by price, low to high (click for high to low)"}
        aria-label={desc ? "Sort prices low to high" : "Sort prices high to low"}
        onClick={() => {
          const next = !desc;
          setDesc(next);
          writeStored(CHIP_SORT_KEY, next ? "desc" : "asc");
        }}
      >
        <span className="sort-icon"><SortIcon /></span> {desc ? "High → Low" : "Low → High"}
      </button>
      {waitText && <div className="price-wait">{waitText}</div>}
    </div>
  );
}

export function OpenOrdersPanel({ focusedPlatform }: { focusedPlatform: string | null }) {
  const q = useQuery(ordersQuery("open", focusedPlatform ?? undefined));
  const [cancelling, setCancelling] = useState<string | null>(null);
  const [cancelError, setCancelError] = useState("");
  const rows = Array.isArray(q.data) ? q.data : [];
  const error = cancelError || (q.error ? errorText(q.error) : "");
  const cancel = (o: Order) => {
    setCancelling(o.id);
    setCancelError("");
    invoke("cancel_order", { platform: o.platform, id: o.id }).then(
      () => {
        setCancelling(null);
        void invalidatePrefix(["orders"]);
      },
      (e) => {
        setCancelling(null);
        setCancelError(`Cancel failed: ${errorText(e)}`);
      },
    );
  };
  return (
    <section className="open-orders card">
      <header className="open-orders-head">
        <span className="section-label">Open Orders</span>
        <button type="button" className="tf-btn" disabled={q.isFetching} onClick={() => void q.refetch()}>
          {q.isFetching ? "…" : "Refresh"}
        </button>
      </header>
      {error && <div className="screen-error">{error}</div>}
      {q.isLoading && rows.length === 0 ? (
        <p className="open-orders-empty">Loading…</p>
      ) : rows.length === 0 ? (
        <p className="open-orders-empty">No open orders.</p>
      ) : (
        <table className="data-table">
          <thead>
            <tr>
              {["Source", "Side", "Pair", "Quantity", "Price", "Filled", "Status", ""].map((h) => (
                <th key={h}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((o) => {
              const status = String(o.status || "open");
              const filled = maybeNum(o.filled);
              return (
                <tr key={`${o.platform}-${o.id}`}>
                  <td>{orderSource(o.platform)}</td>
                  <td>
                    <span className={`tag-side ${o.side}`}>{String(o.side).toUpperCase()}</span>
                  </td>
                  <td>{o.currency_pair}</td>
                  <td>{Number(o.quantity).toFixed(6)}</td>
                  <td>${group2(Number(o.price))}</td>
                  <td>{filled === undefined ? "—" : filled.toFixed(6)}</td>
                  <td>
                    <span className="tag">{status.charAt(0).toUpperCase() + status.slice(1)}</span>
                  </td>
                  <td>
                    <button type="button" className="btn-danger-sm" disabled={cancelling === o.id} onClick={() => cancel(o)}>
                      {cancelling === o.id ? "Cancelling…" : "Cancel"}
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}

interface SectionProps {
  pair: string;
  onPairChange: (p: string) => void;
  pairs: string[];
  platforms: string[];
}

function MarketSection({ pair, onPairChange, pairs, platforms, perps }: SectionProps & { perps: boolean }) {
  const pairMap = useMemo(() => {
    const m: PairMap = {};
    for (const p of platforms) {
      const s = venueSymbol(pair, p);
      if (s) m[p] = s;
    }
    return m;
  }, [pair, platforms]);
  const live = useLiveMarkets(pairMap);
  const [venueBooks, toggleVenueBooks] = useVenueBooksSwitch();
  const taking = useMemo(() => Object.keys(pairMap), [pairMap]);
  const chartVenues = perps ? taking : platforms;
  // The book's venues that sent no level yet: once past the feed's time-out,
  // the chart says what the book says.
  const bookless = taking.every((v) => levels(live.books[v]?.bids).length === 0 && levels(live.books[v]?.asks).length === 0);
  const bookWaited = useWaited(bookless, [...taking].sort().join(","));
  const bookDown = bookDownText(taking, bookWaited);
  const fundingQuery = useQuery(fundingRatesQuery(pairMap, perps));
  const funding: Record<string, FundingRate> = (perps && fundingQuery.data) || {};

  if (platforms.length === 0) return <p className="market-empty">{switchedOffText(0)}</p>;
  if (perps && taking.length === 0)
    return (
      <>
        <div className="market-price-row">
          <PairPicker pairs={pairs} value={pair} onChange={onPairChange} />
        </div>
        <p className="market-empty">
          None of the enabled exchanges support perpetual swaps for this pair yet. Perps are available on OKX, Crypto.com, Hyperliquid and Kalshi Perps.
        </p>
      </>
    );
  return (
    <>
      <div className="market-price-row">
        <PairPicker pairs={pairs} value={pair} onChange={onPairChange} />
        <PriceChips platforms={chartVenues} tickers={live.tickers} pair={pair} />
      </div>
      <div className="chart-with-book">
        <ConsolidatedBook books={live.books} venues={taking} pair={pair} venueBooksOpen={venueBooks} onToggleVenueBooks={toggleVenueBooks} />
        <MarketChart pair={pair} platforms={chartVenues} pairs={pairs} bookDown={bookDown} />
      </div>
      {venueBooks && (
        <OrderBooksRow onClose={toggleVenueBooks}>
          {taking.map((v) => (
            <VenueBookCard
              key={v}
              platformId={v}
              pair={pair}
              book={live.books[v]}
              headerExtra={perps ? <FundingBadge funding={funding[v]} /> : undefined}
            />
          ))}
        </OrderBooksRow>
      )}
    </>
  );
}

export function SpotSection(props: SectionProps) {
  return <MarketSection {...props} perps={false} />;
}

export function PerpsSection(props: SectionProps) {
  return <MarketSection {...props} perps />;
}

type MarketTab = "spot" | "perps" | "predictions";

export function ChatTradeView() {
  const { focusedPlatform, keyStatus, settings, smartChart } = useShell();
  const shell = useShellActions();
  const enabledMap: EnabledMap = useMemo(() => settings.exchanges_enabled ?? {}, [settings.exchanges_enabled]);
  const onCloseSmartChart = () => shell.openSmartChart(null);
  const [tab, setTab] = useState<MarketTab>("spot");
  const [spotPair, setSpotPair] = useState("btcusd");
  const [perpPair, setPerpPair] = useState("BTC-USDT-SWAP");
  const [selection, setSelection] = useState<PredictionsSelection>({});
  const [ticket, setTicket] = useState<TicketRequest | null>(null);
  const client = useQueryClient();
  const instruments = useQuery(allInstrumentsQuery());
  const spotPairs = useMemo(() => spotPairList(Array.isArray(instruments.data) ? instruments.data : []), [instruments.data]);
  const platforms = useMemo(() => shownVenues(focusedPlatform, keyStatus, enabledMap), [focusedPlatform, keyStatus, enabledMap]);
  const connections = predictionConnections(keyStatus, enabledMap);
  const api: TradeApi = useMemo(() => ({ keyStatus, openTicket: setTicket }), [keyStatus]);

  const keysSeen = useRef(false);
  useEffect(() => {
    if (!keysSeen.current) {
      keysSeen.current = true;
      return;
    }
    void client.invalidateQueries({ queryKey: ["instruments"] });
  }, [keyStatus, client]);

  useEffect(() => {
    if (tab === "predictions") shell.setMarketContext({ marketTab: tab, ...selection });
    else shell.setMarketContext({ marketTab: tab, pair: tab === "spot" ? spotPair : perpPair });
  }, [tab, spotPair, perpPair, selection, shell]);

  const choose = (t: MarketTab) => {
    setTab(t);
    if (smartChart) onCloseSmartChart();
  };

  const tabs: [MarketTab, string][] = [
    ["spot", "Spot"],
    ["perps", "Perps"],
    ["predictions", "Predictions"],
  ];
  const list = (x: unknown, fallback: string[]) => (Array.isArray(x) ? (x as string[]) : fallback);
  return (
    <TradeContext.Provider value={api}>
      <aside className="market-overview">
        <nav className="market-tabs">
          {tabs.map(([t, text]) => (
            <button
              key={t}
              type="button"
              className={!smartChart && tab === t ? "market-tab active" : "market-tab"}
              aria-current={!smartChart && tab === t ? "page" : undefined}
              onClick={() => choose(t)}
            >
              {text}
            </button>
          ))}
          {smartChart && (
            <button type="button" className="market-tab active" aria-current="page">
              <InlineIcon icon={PencilIcon} />
              Smart Chart
            </button>
          )}
        </nav>
        {smartChart ? (
          <div className="market-body market-body-smart">
            <SmartChartView
              pair={smartChart.pair ?? spotPair}
              platform={smartChart.platform ?? platforms[0] ?? ""}
              timeframe={smartChart.timeframe}
              name={smartChart.name}
              pairs={list(smartChart.pairs, spotPairs)}
              platforms={list(smartChart.platforms, platforms)}
              onAskChat={shell.askChat}
              onStateChange={(s: SmartChartState) => shell.mergeSmartChart({ ...s })}
              onClose={onCloseSmartChart}
            />
          </div>
        ) : (
          <div className="market-body">
            {tab === "spot" && <SpotSection pair={spotPair} onPairChange={setSpotPair} pairs={spotPairs} platforms={platforms} />}
            {tab === "perps" && <PerpsSection pair={perpPair} onPairChange={setPerpPair} pairs={PERP_PAIRS} platforms={platforms} />}
            {tab === "predictions" && (
              <PredictionsView kalshiConnected={connections.kalshi} polymarketConnected={connections.polymarket} onSelectionChange={setSelection} />
            )}
            <OpenOrdersPanel focusedPlatform={focusedPlatform} />
          </div>
        )}
      </aside>
      {ticket && (
        <ErrorBoundary name="Order ticket" className="boundary-modal" onClose={() => setTicket(null)}>
          <OrderTicket {...ticket} onClose={() => setTicket(null)} />
        </ErrorBoundary>
      )}
    </TradeContext.Provider>
  );
}

export default ChatTradeView;
