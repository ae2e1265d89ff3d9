// The Predictions tab: open event contracts of Kalshi and Polymarket US, one
// contract's prices and details, buying one YES or NO contract after a
// confirmation, and the core's analysis of the selected contract.

import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";

import { errorText, invoke } from "../../core";
import { predictionMarketsQuery } from "../../data/queries";
import { ErrorGroup } from "../../components/ErrorGroup";
import { serviceFailure } from "../../components/feedWait";
import { group0 } from "../../components/format";
import { venueLabel } from "../../venues/catalogue";
import {
  buyRefusal,
  categories,
  centsText,
  closesAt,
  closingText,
  marketFilter,
  sidePrice,
  type Market,
  type Source,
} from "./predictions";
import { useContractAnalysis, type Loose } from "./contractAnalysis";
import "../../components/ticket.css";


export interface PredictionsSelection {
  category?: string;
  market?: string;
}

function ContractAnalysis({ market, platform }: { market: Market | null; platform: Source }) {
  const { state, run, dismiss } = useContractAnalysis(market?.id ?? null, platform || "kalshi");
  const o = state.outcome;
  const pct = (x: unknown) => (typeof x === "number" ? `${(x * 100).toFixed(1)}%` : "—");
  let view = null;
  if (o?.kind === "result") {
    const r = (o.result ?? {}) as Loose;
    const pc = (r.probability_comparison ?? {}) as Loose;
    const level = ["low", "medium", "high"].includes(r.confidence_level) ? r.confidence_level : "medium";
    const edge = typeof pc.edge === "number" ? pc.edge : undefined;
    view = (
      <div className="analysis-result">
        <span className={`analysis-badge ${level}`}>{r.confidence_level} confidence</span>
        {o.cached && <span className="analysis-cached">cached{typeof o.cache_age_minutes === "number" ? ` · ${o.cache_age_minutes}m old` : ""}</span>}
        <p>{r.contract_summary}</p>
        <div className="analysis-figures">
          <span>Kalshi implied {pct(pc.kalshi_implied_probability)}</span>
          <span>Model consensus {pct(pc.model_consensus_probability)}</span>
          <span className={edge !== undefined && edge > 0 ? "positive" : ""}>
            Edge {edge === undefined ? "—" : `${edge > 0 ? "+" : ""}${(edge * 100).toFixed(1)} pts`}
          </span>
        </div>
        {pc.edge_explanation && <p>{pc.edge_explanation}</p>}
        {r.synthesis_unavailable && <p>Narrative unavailable — showing computed numbers only.</p>}
        {Array.isArray(r.key_factors) && r.key_factors.length > 0 && (
          <>
            <h4>Key factors</h4>
            <ul>
              {r.key_factors.map((f: { factor?: string; detail?: string }, i: number) => (
                <li key={i}>
                  <b>{f.factor}</b> {f.detail}
                </li>
              ))}
            </ul>
          </>
        )}
        {Array.isArray(r.data_limitations) && r.data_limitations.length > 0 && (
          <>
            <h4>Data limitations</h4>
            <ul>
              {r.data_limitations.map((d: string, i: number) => (
                <li key={i}>{d}</li>
              ))}
            </ul>
          </>
        )}
        {r.disclaimer && <p className="analysis-disclaimer">{r.disclaimer}</p>}
      </div>
    );
  } else if (o?.kind === "unsupported" || o?.kind === "unavailable") {
    view = <p>{o.reason}</p>;
  } else if (o?.kind === "no_provider") {
    view = (
      <p>
        No {o.data_type} provider configured. Add one in <b>Settings → Analysis Data Providers</b>.
      </p>
    );
  } else if (o?.kind === "quota_exhausted") {
    view = (
      <div>
        <p>
          Your odds provider (<b>{o.provider_label}</b>) is out of free requests. {o.reset_label}.
        </p>
        {o.backup_label ? (
          <button type="button" className="btn-sm" onClick={() => run("backup")}>
            Use {o.backup_label}
          </button>
        ) : (
          <p>No backup configured — add one in Settings → Analysis Data Providers.</p>
        )}
        <button type="button" className="btn-sm" onClick={dismiss}>
          Wait until reset
        </button>
        {typeof o.cache_age_minutes === "number" && (
          <button type="button" className="btn-sm" onClick={() => run("cache")}>
            Use cached data ({o.cache_age_minutes}m)
          </button>
        )}
      </div>
    );
  }
  return (
    <div className="contract-analysis">
      <button type="button" className="btn-ghost btn-sm" disabled={!market || state.running} onClick={() => run(null)}>
        {state.running ? "Analyzing…" : o ? "Re-analyze" : "Analyze"}
      </button>
      {state.error && <p className="screen-error">{state.error}</p>}
      {view}
    </div>
  );
}

export function PredictionsView({
  kalshiConnected,
  polymarketConnected,
  onSelectionChange,
}: {
  kalshiConnected: boolean;
  polymarketConnected: boolean;
  onSelectionChange?: (s: PredictionsSelection) => void;
}) {
  const [source, setSource] = useState<Source>("kalshi");
  const [category, setCategory] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<Market | null>(null);
  const [pending, setPending] = useState<{ market: string; side: "yes" | "no"; price: number } | null>(null);
  const [placing, setPlacing] = useState<string | null>(null);
  const [result, setResult] = useState<Record<string, unknown> | null>(null);
  const [orderError, setOrderError] = useState("");
  const browsing = source === "polymarket_us" || kalshiConnected;
  const connected = source === "kalshi" ? kalshiConnected : polymarketConnected;

  const report = useRef(onSelectionChange);
  report.current = onSelectionChange;
  useEffect(() => {
    const s: PredictionsSelection = {};
    if (category) s.category = category;
    if (selected?.title) s.market = selected.title;
    report.current?.(s);
  }, [category, selected]);

  // Every 90 s while browsing; a new source, category or search is a new
  // key, so an answer to an older one never replaces the list.
  const filter = useMemo(() => marketFilter(source, category, search), [source, category, search]);
  const markets = useQuery(predictionMarketsQuery(source, filter, browsing));
  const rows = useMemo(() => (browsing && Array.isArray(markets.data) ? (markets.data as Market[]) : []), [browsing, markets.data]);
  const loading = markets.isFetching;
  // A failed fetch says only that; it never reads as a list with no markets.
  const failure = browsing && markets.error ? serviceFailure(venueLabel(source), markets.error) : null;
  const load = () => void markets.refetch();

  const switchSource = (s: Source) => {
    if (s === source) return;
    setSource(s);
    setSelected(null);
    setPending(null);
  };

  const buy = (side: "yes" | "no") => {
    if (!selected) return;
    const price = sidePrice(selected, side);
    const refusal = buyRefusal(source, connected, price, side);
    if (refusal) {
      setOrderError(refusal);
      return;
    }
    setOrderError("");
    setPending({ market: selected.id, side, price: price! });
  };

  const confirm = () => {
    if (!pending) return;
    setPlacing(pending.market);
    setOrderError("");
    invoke("place_order", {
      platform: source,
      params: { side: `buy_${pending.side}`, currency_pair: pending.market, quantity: 1, order_type: "limit", price: pending.price },
    }).then(
      (r) => {
        console.log("[Predictions] order placed", r);
        setResult(r && typeof r === "object" ? r : {});
        setPending(null);
        setPlacing(null);
        load();
      },
      (e) => {
        console.log("[Predictions] order failed", e);
        setOrderError(errorText(e));
        setPlacing(null);
      },
    );
  };

  const now = Date.now();
  let list;
  if (!browsing) list = <p className="predictions-empty">Connect Kalshi in Settings → Exchanges to browse its markets, or switch to Polymarket US above.</p>;
  else if (loading && rows.length === 0) list = <p className="predictions-empty">Loading markets…</p>;
  else if (failure && rows.length === 0) list = null;
  else if (rows.length === 0)
    list = (
      <p className="predictions-empty">
        {source === "polymarket_us" ? "No live NBA/MLB game markets on Polymarket US right now." : "No markets match."}
      </p>
    );
  else
    list = (
      <div className="predictions-list">
        {rows.map((m) => {
          const closing = closingText(m.close_time, now);
          return (
            <button
              key={m.id}
              type="button"
              className={selected?.id === m.id ? "prediction-row active" : "prediction-row"}
              onClick={() => {
                setSelected(m);
                setPending(null);
                setOrderError("");
                setResult(null);
              }}
            >
              <span className="prediction-title">{m.title}</span>
              {m.subtitle && <span className="prediction-sub">{m.subtitle}</span>}
              <span className="prediction-prices">
                <span className="mint">YES {centsText(sidePrice(m, "yes"))}</span> <span className="red">NO {centsText(sidePrice(m, "no"))}</span>
              </span>
              <span className="prediction-vol">
                vol {group0(Number(m.volume ?? 0))}
                {closing ? ` · ${closing}` : ""}
              </span>
            </button>
          );
        })}
      </div>
    );

  const title = connected ? "Buy 1 contract" : source === "polymarket_us" ? "Connect Polymarket US to trade" : "Connect Kalshi to trade";
  return (
    <section className="predictions">
      <div className="predictions-bar">
        <div className="ticket-toggle">
          {(
            [
              ["kalshi", "Kalshi"],
              ["polymarket_us", "Polymarket US"],
            ] as const
          ).map(([s, text]) => (
            <button key={s} type="button" className={source === s ? "tf-btn active" : "tf-btn"} onClick={() => switchSource(s)}>
              {text}
            </button>
          ))}
        </div>
        <input className="predictions-search" placeholder="Search markets…" value={search} onChange={(e) => setSearch(e.target.value)} />
        <button type="button" className="tf-btn" disabled={loading || !browsing} onClick={load}>
          {loading ? "…" : "Refresh"}
        </button>
      </div>
      {source === "kalshi" && (
        <div className="predictions-categories">
          {categories.map((c) => (
            <button key={c.label} type="button" className={category === c.id ? "tf-btn active" : "tf-btn"} onClick={() => setCategory(c.id)}>
              {c.label}
            </button>
          ))}
        </div>
      )}
      {failure && <ErrorGroup group={failure} />}
      {list}
      <div className="prediction-detail">
        {!selected ? (
          <p>Select a market to see details.</p>
        ) : (
          <>
            <h3>{selected.title}</h3>
            {selected.subtitle && <p className="prediction-sub">{selected.subtitle}</p>}
            <div className="prediction-buys">
              {(["yes", "no"] as const).map((side) => {
                const price = sidePrice(selected, side);
                return (
                  <button
                    key={side}
                    type="button"
                    className={`btn-sm prediction-buy ${side}`}
                    title={title}
                    disabled={!connected || price === undefined || placing !== null}
                    onClick={() => buy(side)}
                  >
                    Buy {side.toUpperCase()} {centsText(price)}
                  </button>
                );
              })}
            </div>
            {pending && pending.market === selected.id && (
              <div className="prediction-pending">
                Place order: <b>Buy 1 {pending.side.toUpperCase()}</b> at <b>{Math.round(pending.price * 100)}¢</b>?
                <button type="button" className="btn-ghost btn-sm" onClick={() => setPending(null)}>
                  Cancel
                </button>
                <button type="button" className="btn-primary btn-sm" disabled={placing !== null} onClick={confirm}>
                  {placing ? "Placing…" : "Confirm Order"}
                </button>
              </div>
            )}
            {result && (
              <p className="prediction-result">
                ✓ Order placed. {result.order_id ? `ID: ${String(result.order_id)}` : ""}
              </p>
            )}
            {orderError && <p className="screen-error">{orderError}</p>}
            <dl className="prediction-facts">
              {selected.volume != null && (
                <>
                  <dt>Volume: </dt>
                  <dd>{group0(Number(selected.volume))}</dd>
                </>
              )}
              {selected.volume_24h != null && (
                <>
                  <dt>24h: </dt>
                  <dd>{group0(Number(selected.volume_24h))}</dd>
                </>
              )}
              {selected.open_interest != null && (
                <>
                  <dt>Open interest: </dt>
                  <dd>{group0(Number(selected.open_interest))}</dd>
                </>
              )}
              {closesAt(selected.close_time) && (
                <>
                  <dt>Closes: </dt>
                  <dd>{closesAt(selected.close_time)}</dd>
                </>
              )}
            </dl>
            {selected.resolution_criteria && (
              <>
                <h4>Resolution criteria</h4>
                <p>{selected.resolution_criteria}</p>
              </>
            )}
            <ContractAnalysis market={selected} platform={source} />
          </>
        )}
      </div>
    </section>
  );
}
