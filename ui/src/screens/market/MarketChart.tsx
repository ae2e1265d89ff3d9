// The chart beside the consolidated book: a pair on every venue at once as
// coloured candles or closing lines, or the depth picture. Pages older
// history in on scrolling left, follows the live price, and marks open
// orders and limit-swap rules.

import { InlineIcon, PencilIcon, ResetIcon } from "../../components/icons";
import {
  CandlestickSeries,
  createChart,
  LineSeries,
  LineStyle,
  type IChartApi,
  type IPriceLine,
  type ISeriesApi,
  type MouseEventParams,
  type SeriesType,
  type Time,
} from "lightweight-charts";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";

import { applyIndicators, chartOptions, type IndicatorSeries } from "../../components/chart/chartSetup";
import { fitRange } from "../../components/chart/fitRange";
import { IndicatorLegend, IndicatorMenu } from "../../components/chart/IndicatorMenu";
import type { IndicatorKey } from "../../components/chart/indicators";
import { ErrorGroup } from "../../components/ErrorGroup";
import { emptyCandlesText, listText, serviceFailure, type GroupedErrors } from "../../components/feedWait";
import { invoke } from "../../core";
import { useLiveLastPrice } from "../../data/liveMarketStore";
import {
  cachedCandles,
  chartMarksQuery,
  fetchCandles,
  savedChartsQuery,
  type Candle,
  type CandleMap,
  type PairMap,
} from "../../data/queries";
import { dispatchWindowEvent, useWindowEvent } from "../../eventMap";
import { venueColour, venueLabel } from "../../venues/catalogue";
import { venueSymbol } from "../../venues/pairs";
import { VenuePicker } from "../../venues/widgets";
import {
  chartTimes,
  convertReusing,
  fillHistory,
  firstRowAt,
  loadOlderPage,
  mergedCandles,
  nextTask,
  rangeStart,
  recentPart,
  timeframeRow,
  timeframeTable,
  type TimeframeRow,
} from "./history";
import { MarketDepthChart } from "./MarketDepthChart";
import { marksFrom, placeMarks, type OrderMark } from "./marks";

const POLL_MS = 20_000;
const SCROLL_EDGE_BARS = 15;
const INDICATOR_BASE_HEIGHT = 300;
// A first drawing over long history starts with the rows from this many bars
// left of the view, when at least this many older ones can wait a task.
const RECENT_MARGIN_BARS = 500;
const RECENT_LEAST_BARS = 2_000;

export interface SavedChart {
  id: string;
  name: string;
  pair: string;
  platform: string;
  timeframe: string;
}

export function pairMapOf(pair: string, platforms: string[]): PairMap {
  const map: PairMap = {};
  for (const p of platforms) {
    const s = venueSymbol(pair, p);
    if (s) map[p] = s;
  }
  return map;
}

const nowSec = () => Math.floor(Date.now() / 1000);

// The library's points of a merged row list, made once per list: the
// conversion can then run in a task before the one that draws. A point reads
// through to its row rather than copying five numbers out of it, so a
// drawing of 20,000 rows makes 20,000 small objects instead of 120,000
// (each copied number is an object of its own to the garbage collector).
class Bar {
  constructor(private readonly row: Candle) {}
  get time(): Time {
    return this.row[0] as Time;
  }
  get open(): number {
    return this.row[1];
  }
  get high(): number {
    return this.row[2];
  }
  get low(): number {
    return this.row[3];
  }
  get close(): number {
    return this.row[4];
  }
}
class Point {
  constructor(private readonly row: Candle) {}
  get time(): Time {
    return this.row[0] as Time;
  }
  get value(): number {
    return this.row[4];
  }
}
const barCache = new WeakMap<Candle[], Bar[]>();
const pointCache = new WeakMap<Candle[], Point[]>();
const toBar = (c: Candle) => new Bar(c);
const toPoint = (c: Candle) => new Point(c);
// `drawn`: the rows drawn before, whose items the same rows take over.
function barsOf(rows: Candle[], drawn?: Candle[]): Bar[] {
  let bars = barCache.get(rows);
  if (!bars) barCache.set(rows, (bars = convertReusing(rows, drawn, drawn && barCache.get(drawn), toBar)));
  return bars;
}
function pointsOf(rows: Candle[], drawn?: Candle[]): Point[] {
  let points = pointCache.get(rows);
  if (!points) pointCache.set(rows, (points = convertReusing(rows, drawn, drawn && pointCache.get(drawn), toPoint)));
  return points;
}
const filledOnce = new Set<string>();

const afterPaint = () => new Promise<void>((resolve) => requestAnimationFrame(() => void nextTask().then(resolve)));

const noMarks: OrderMark[] = [];

function useOpenOrderMarks(): OrderMark[] {
  const client = useQueryClient();
  const q = useQuery(chartMarksQuery());
  useWindowEvent("zavro-rules-changed", () => void client.invalidateQueries({ queryKey: chartMarksQuery().queryKey }));
  return useMemo(() => (q.data ? marksFrom(q.data[0], q.data[1]) : noMarks), [q.data]);
}

interface VenueChartProps {
  mode: "candles" | "compare";
  pair: string;
  platforms: string[];
  openOrders: OrderMark[];
  timeframe: TimeframeRow;
  resetNonce: number;
  focusId?: string;
  indicators?: Set<IndicatorKey>;
  // The book's sentence when its venues can't be reached, for a chart with no rows.
  bookDown?: string;
}

type Readout = Record<string, { value?: number; o?: number; h?: number; l?: number; c?: number }>;

function VenueChart({ mode, pair, platforms, openOrders, timeframe, resetNonce, focusId, indicators, bookDown = "" }: VenueChartProps) {
  const host = useRef<HTMLDivElement>(null);
  const chartRef = useRef<IChartApi | null>(null);
  const series = useRef(new Map<string, ISeriesApi<SeriesType>>());
  const lastRows = useRef<Record<string, Candle[]>>({});
  const lastBar = useRef(new Map<string, Candle>());
  const priceLines = useRef<{ s: ISeriesApi<SeriesType>; line: IPriceLine }[]>([]);
  const indicatorSeries = useRef<IndicatorSeries>({});
  const needsFit = useRef(true);
  // Venues whose series do not show all their rows yet, and the drawing in
  // later tasks that will (with the view it then fits, if any).
  const partial = useRef(new Set<string>());
  const pendingFull = useRef<{ fitted: { from: number; to: number } | null } | null>(null);
  const loadingOlder = useRef(false);
  const [olderNote, setOlderNote] = useState(false);
  const [noRows, setNoRows] = useState(false);
  const note = noRows ? emptyCandlesText(bookDown) : "";
  // Candles that could not be fetched: said as such, never as an empty pair.
  const [failure, setFailure] = useState<GroupedErrors | null>(null);
  const [dataNonce, setDataNonce] = useState(0);
  const [chartNonce, setChartNonce] = useState(0);
  // Where the crosshair stands, and whether it is taken off while rows are set.
  const crosshairAt = useRef<{ time: Time; y: number } | null>(null);
  const crosshairHeld = useRef(false);
  const [readout, setReadout] = useState<Readout>({});
  // 300 px and 130 more for each oscillator pane below the price.
  const [bodyHeight, setBodyHeight] = useState(INDICATOR_BASE_HEIGHT);
  const pairs = useMemo(() => pairMapOf(pair, platforms), [pair, platforms]);
  const pairsKey = JSON.stringify(pairs);
  const tf = timeframe.tf;
  const tfRef = useRef(tf);
  tfRef.current = tf;
  const shownTf = useRef<string | null>(null);

  // The chart is made after the frame that lays the new pane out: the size
  // it reads is then known, rather than a layout of the whole view forced
  // into the task that mounted it.
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    let chart: IChartApi | null = null;
    let gone = false;
    const shown = series.current;
    const onMove = (p: MouseEventParams<Time>) => {
      if (crosshairHeld.current) return;
      crosshairAt.current = p.point && p.time !== undefined ? { time: p.time, y: p.point.y } : null;
      const r: Readout = {};
      for (const [venue, s] of series.current) {
        const d = p.seriesData.get(s) as { value?: number; open?: number; high?: number; low?: number; close?: number } | undefined;
        if (!d) continue;
        r[venue] = d.value !== undefined ? { value: d.value } : { value: d.close, o: d.open, h: d.high, l: d.low, c: d.close };
      }
      setReadout(r);
    };
    void afterPaint().then(() => {
      if (gone) return;
      chart = createChart(el, chartOptions("#A1A1AA"));
      chartRef.current = chart;
      chart.subscribeCrosshairMove(onMove);
      setChartNonce((n) => n + 1);
    });
    return () => {
      gone = true;
      if (!chart) return;
      chart.unsubscribeCrosshairMove(onMove);
      chart.remove();
      chartRef.current = null;
      shown.clear();
      priceLines.current = [];
      indicatorSeries.current = {};
    };
  }, [mode]);

  // A crosshair over the pane makes every setData hit-test all bars of every
  // series within the task that sets them, a third of that task for a long
  // history. The crosshair is taken off while the rows are set and put back
  // at the same time and price in the next frame, before the chart paints:
  // that work then joins the paint that needs it anyway, and no frame is
  // drawn without the crosshair.
  const setRows = (chart: IChartApi, s: ISeriesApi<SeriesType>, data: Parameters<ISeriesApi<SeriesType>["setData"]>[0]) => {
    const at = crosshairAt.current;
    const anchor = series.current.values().next().value;
    const price = at && anchor && !crosshairHeld.current ? anchor.coordinateToPrice(at.y) : null;
    if (at && anchor && price !== null) {
      crosshairHeld.current = true;
      requestAnimationFrame(() => {
        crosshairHeld.current = false;
        if (chartRef.current !== chart || ![...series.current.values()].includes(anchor)) return;
        chart.setCrosshairPosition(price, at.time, anchor);
      });
      chart.clearCrosshairPosition();
    }
    s.setData(data);
  };

  // Applies the latest rows of every venue merged with the older pages. A
  // venue whose merged rows are the very array already drawn is left alone,
  // so a poll served from the cache redraws nothing and the pane does not
  // re-render.
  const apply = useCallback(
    (result: CandleMap | undefined, fit: boolean) => {
      const chart = chartRef.current;
      if (!chart || !result) return;
      const rows: Record<string, Candle[]> = {};
      for (const [venue, symbol] of Object.entries(pairs)) {
        const latest = Array.isArray(result[venue]) ? result[venue] : [];
        const merged = mergedCandles(tf, venue, symbol, latest);
        if (merged.length) rows[venue] = merged;
      }
      // A view not yet settled by a drawing of all rows is fitted again.
      const fitNow = fit || needsFit.current || (pendingFull.current?.fitted ?? null) !== null;
      pendingFull.current = null;
      let changed = false;
      for (const [venue, s] of [...series.current]) {
        if (!rows[venue]) {
          chart.removeSeries(s);
          series.current.delete(venue);
          changed = true;
        }
      }
      const redraw = Object.keys(rows).filter((venue) => !series.current.has(venue) || lastRows.current[venue] !== rows[venue] || partial.current.has(venue));
      partial.current.clear();
      const times = fitNow ? chartTimes(Object.values(rows)) : [];
      const fitted = times.length ? fitRange(times, rangeStart(timeframe, nowSec()), timeframe.range === null) : null;
      // Every venue drawn afresh with much history left of the view: the
      // recent part first, all of it after that has been painted. Without a
      // fit, each venue after the first draws in a task of its own.
      const recent = fitted && redraw.length === Object.keys(rows).length ? recentPart(times, fitted, RECENT_MARGIN_BARS, RECENT_LEAST_BARS) : null;
      const later = recent ? redraw : fitted ? [] : redraw.slice(1);
      for (const venue of redraw) {
        const r = rows[venue];
        let s = series.current.get(venue);
        const colour = venueColour(venue);
        if (!s) {
          s =
            mode === "compare"
              ? chart.addSeries(LineSeries, { color: colour, lineWidth: 2, lastValueVisible: true, priceLineVisible: false })
              : chart.addSeries(CandlestickSeries, {
                  upColor: colour,
                  downColor: "transparent",
                  borderUpColor: colour,
                  borderDownColor: colour,
                  wickUpColor: colour,
                  wickDownColor: colour,
                  lastValueVisible: true,
                  priceLineVisible: false,
                });
          series.current.set(venue, s);
        }
        const data = mode === "compare" ? pointsOf(r) : barsOf(r);
        if (recent) setRows(chart, s, data.slice(firstRowAt(r, recent.time)));
        else if (!later.includes(venue)) setRows(chart, s, data);
        const l = r[r.length - 1];
        lastBar.current.set(venue, l);
        changed = true;
      }
      lastRows.current = rows;
      shownTf.current = tf;
      setNoRows(mode === "candles" && Object.keys(rows).length === 0);
      setFailure(null);
      if (fitted) {
        chart.timeScale().setVisibleLogicalRange(recent ? recent.view : fitted);
        needsFit.current = false;
      }
      if (later.length > 0) {
        for (const venue of later) partial.current.add(venue);
        const pending = { fitted: recent ? fitted : null };
        pendingFull.current = pending;
        void (async () => {
          if (recent) await afterPaint();
          for (const [i, venue] of later.entries()) {
            if (!recent || i > 0) await nextTask();
            if (pendingFull.current !== pending || chartRef.current !== chart) return;
            const s = series.current.get(venue);
            const r = rows[venue];
            if (s && r) setRows(chart, s, mode === "compare" ? pointsOf(r) : barsOf(r));
            partial.current.delete(venue);
          }
          pendingFull.current = null;
          if (pending.fitted) chart.timeScale().setVisibleLogicalRange(pending.fitted);
          setDataNonce((n) => n + 1);
        })();
      } else if (changed) setDataNonce((n) => n + 1);
    },
    // `pairs` is keyed by its text (pairsKey): a new map of the same venues must not rebuild the drawing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [pairsKey, tf, mode, timeframe],
  );

  // Merges and converts ahead of `apply`, which then finds both made.
  const prepare = useCallback(
    (result: CandleMap | undefined) => {
      if (!result) return;
      for (const [venue, symbol] of Object.entries(pairs)) {
        const merged = mergedCandles(tf, venue, symbol, Array.isArray(result[venue]) ? result[venue] : []);
        if (merged.length === 0 || merged === lastRows.current[venue]) continue;
        if (mode === "compare") pointsOf(merged, lastRows.current[venue]);
        else barsOf(merged, lastRows.current[venue]);
      }
    },
    // `pairs` is keyed by its text (pairsKey), as for `apply`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [pairsKey, tf, mode],
  );

  const latestResult = useRef<CandleMap | undefined>(undefined);

  // Loading, every 20 s, and the long-range fill once per pair and label.
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart) return;
    needsFit.current = true;
    for (const s of series.current.values()) chart.removeSeries(s);
    series.current.clear();
    lastRows.current = {};
    if (Object.keys(pairs).length === 0) return;
    let live = true;
    const load = async () => {
      const cached = cachedCandles(pairs, tf);
      if (cached) {
        latestResult.current = cached;
        apply(cached, false);
      }
      try {
        const result = await fetchCandles(pairs, tf);
        await nextTask();
        if (!live) return;
        prepare(result);
        await nextTask();
        if (!live) return;
        latestResult.current = result;
        apply(result, false);
        const fillKey = `${pair}|${timeframe.label}`;
        if (timeframe.fill && !filledOnce.has(fillKey)) {
          filledOnce.add(fillKey);
          await fillHistory(pairs, tf, rangeStart(timeframe, nowSec()), (v) => (Array.isArray(result[v]) ? result[v] : []));
          if (live) apply(latestResult.current, true);
        }
      } catch (e) {
        if (live && !cached) {
          setNoRows(false);
          setFailure(serviceFailure(listText(Object.keys(pairs).map(venueLabel)), e));
        }
      }
    };
    void load();
    const id = setInterval(load, POLL_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
    // Keyed by the pair map's text and the timeframe's label; `pairs` and `timeframe` are read as they are then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pairsKey, tf, timeframe.label, mode, apply, prepare, chartNonce]);

  useEffect(() => {
    if (resetNonce === 0) return;
    const chart = chartRef.current;
    if (!chart) return;
    chart.priceScale("right").applyOptions({ autoScale: true });
    const times = chartTimes(Object.values(lastRows.current));
    chart.timeScale().setVisibleLogicalRange(fitRange(times, rangeStart(timeframe, nowSec()), timeframe.range === null));
    // Only a press of Reset re-fits; a new timeframe is fitted by the loading effect.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [resetNonce]);

  // Older pages when the left edge comes within 15 bars.
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart) return;
    const ts = chart.timeScale();
    const on = (r: { from: number } | null) => {
      if (!r || r.from >= SCROLL_EDGE_BARS || loadingOlder.current || shownTf.current !== tfRef.current) return;
      const before: Record<string, number> = {};
      for (const [venue, rows] of Object.entries(lastRows.current)) if (rows.length) before[venue] = rows[0][0];
      if (Object.keys(before).length === 0) return;
      loadingOlder.current = true;
      setOlderNote(true);
      loadOlderPage(pairs, tfRef.current, before)
        .then(async (added) => {
          if (!added) return;
          await nextTask();
          prepare(latestResult.current);
          await nextTask();
          apply(latestResult.current, false);
        })
        .finally(() => {
          loadingOlder.current = false;
          setOlderNote(false);
        });
    };
    ts.subscribeVisibleLogicalRangeChange(on);
    return () => ts.unsubscribeVisibleLogicalRangeChange(on);
    // Keyed by the pair map's text; the handler reads `pairs` as it is when the chart is made.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pairsKey, apply, prepare, chartNonce]);

  // The newest point follows the live price.
  useLiveLastPrice(pairs, (venue, price) => {
    const s = series.current.get(venue);
    const bar = lastBar.current.get(venue);
    if (!s || !bar || shownTf.current !== tfRef.current) return;
    if (mode === "compare") {
      s.update({ time: bar[0] as Time, value: price });
    } else {
      const next: Candle = [bar[0], bar[1], Math.max(bar[2], price), Math.min(bar[3], price), price];
      lastBar.current.set(venue, next);
      s.update({ time: next[0] as Time, open: next[1], high: next[2], low: next[3], close: next[4] });
    }
  });

  // Indicators on the focus venue's candles.
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart || mode !== "candles") return;
    const active = indicators ?? new Set<IndicatorKey>();
    // Nothing on and nothing to take down: no need to copy the candles.
    if (active.size === 0 && Object.keys(indicatorSeries.current).length === 0) return;
    const rows = (active.size > 0 && focusId && lastRows.current[focusId]) || [];
    const candles = rows.map(([time, open, high, low, close]) => ({ time, open, high, low, close }));
    indicatorSeries.current = applyIndicators(
      chart,
      candles.length ? (indicators ?? []) : [],
      candles,
      indicatorSeries.current,
      INDICATOR_BASE_HEIGHT,
      setBodyHeight,
    );
  }, [indicators, focusId, dataNonce, mode, chartNonce]);

  // Open orders and limit rules as price lines.
  useEffect(() => {
    for (const { s, line } of priceLines.current) {
      try {
        s.removePriceLine(line);
      } catch {
        // its series is gone
      }
    }
    priceLines.current = [];
    const venues = [...series.current.keys()];
    for (const p of placeMarks(openOrders, pair, venues)) {
      const s = p.onVenue ? series.current.get(p.onVenue) : series.current.values().next().value;
      if (!s) continue;
      const line = s.createPriceLine({
        price: p.mark.price!,
        color: venueColour(p.mark.platform),
        lineWidth: p.mark.limitRule ? 2 : 1,
        lineStyle: p.mark.limitRule ? LineStyle.Dashed : LineStyle.Dotted,
        axisLabelVisible: true,
        title: p.title,
      });
      priceLines.current.push({ s, line });
    }
  }, [openOrders, pair, dataNonce]);

  const venues = Object.keys(pairs);
  return (
    <div className="venue-chart" data-mode={mode} data-series={[...series.current.keys()].join(",")} data-nonce={dataNonce}>
      <div className="venue-chart-body" style={{ "--chart-body-h": `${bodyHeight}px` } as CSSProperties} data-height={bodyHeight}>
        <div className="chart-host" ref={host} />
        {note && <div className="chart-note">{note}</div>}
        {failure && <ErrorGroup className="chart-note chart-failure" group={failure} />}
        {olderNote && <div className="chart-note chart-note-older">Loading older history…</div>}
      </div>
      <div className="chart-readout">
        {venues.map((v) => {
          const r = readout[v];
          const rising = r?.c !== undefined && r.o !== undefined ? r.c >= r.o : true;
          return (
            <span key={v} className="chart-readout-item">
              <span className="indicator-dot" style={{ background: venueColour(v) }} />{" "}
              {mode === "candles" && v === focusId ? <b>{venueLabel(v)}</b> : venueLabel(v)}{" "}
              {r?.value !== undefined ? `$${r.value.toFixed(2)}` : ""}
              {mode === "candles" && v === focusId && r?.o !== undefined && (
                <span className={rising ? "mint" : "red"}>
                  {" "}
                  O {r.o.toFixed(2)} H {r.h!.toFixed(2)} L {r.l!.toFixed(2)} C {r.c!.toFixed(2)}
                </span>
              )}
            </span>
          );
        })}
      </div>
    </div>
  );
}

export function CandleChart(props: Omit<VenueChartProps, "mode">) {
  return <VenueChart mode="candles" {...props} />;
}

export function CompareChart(props: Omit<VenueChartProps, "mode" | "focusId" | "indicators">) {
  return <VenueChart mode="compare" {...props} />;
}

const noCharts: SavedChart[] = [];

function useSavedCharts(): SavedChart[] {
  const client = useQueryClient();
  const q = useQuery(savedChartsQuery());
  useWindowEvent("zavro-charts-updated", () => void client.invalidateQueries({ queryKey: savedChartsQuery().queryKey }));
  return Array.isArray(q.data) ? (q.data as SavedChart[]) : noCharts;
}

async function deleteSavedChart(id: string) {
  try {
    const list = await invoke("load_charts");
    const rest = (Array.isArray(list) ? (list as SavedChart[]) : []).filter((c) => c.id !== id);
    await invoke("save_charts", { charts: rest });
    dispatchWindowEvent("zavro-charts-updated");
  } catch {
    // a failed delete leaves the tab
  }
}

// Memoised: the section around it renders on every streamed book.
export const MarketChart = memo(function MarketChart({ pair, platforms, pairs, bookDown = "" }: { pair: string; platforms: string[]; pairs: string[]; bookDown?: string }) {
  const [mode, setMode] = useState<"candles" | "compare" | "depth">("candles");
  const [label, setLabel] = useState("1D");
  const [focus, setFocus] = useState(platforms[0] ?? "");
  const [indicators, setIndicators] = useState<Set<IndicatorKey>>(new Set());
  const [resetNonce, setResetNonce] = useState(0);
  const marks = useOpenOrderMarks();
  const saved = useSavedCharts();
  const row = timeframeRow(label);
  const focusId = platforms.includes(focus) ? focus : (platforms[0] ?? "");
  useEffect(() => {
    if (!platforms.includes(focus) && platforms[0]) setFocus(platforms[0]);
  }, [platforms, focus]);

  const openSmart = (c?: SavedChart) =>
    dispatchWindowEvent(
      "zavro-open-smart-chart",
      c
        ? { pair: c.pair, platform: c.platform, timeframe: c.timeframe, name: c.name, pairs, platforms }
        : { pair, platform: focusId, timeframe: label, name: undefined, pairs, platforms },
    );

  return (
    <div className="market-chart">
      <div className="market-chart-controls">
        {(
          [
            ["candles", "Candles"],
            ["compare", "Compare"],
            ["depth", "Market Depth"],
          ] as const
        ).map(([m, text]) => (
          <button key={m} type="button" className={mode === m ? "tf-btn active" : "tf-btn"} onClick={() => setMode(m)}>
            {text}
          </button>
        ))}
        {mode !== "depth" &&
          timeframeTable.map((r) => (
            <button key={r.label} type="button" className={r.label === label ? "tf-btn tf active" : "tf-btn tf"} onClick={() => setLabel(r.label)}>
              {r.label}
            </button>
          ))}
        {mode === "candles" && (
          <>
            <VenuePicker platforms={platforms} value={focusId} onChange={setFocus} label="Focus: " title="Which feed the indicators & Smart Chart apply to" />
            <IndicatorMenu
              active={indicators}
              onToggle={(k) =>
                setIndicators((prev) => {
                  const next = new Set(prev);
                  if (next.has(k)) next.delete(k);
                  else next.add(k);
                  return next;
                })
              }
            />
            <button
              type="button"
              className="tf-btn smart-chart-open"
              title="Open the Smart Chart to draw levels, ranges, trendlines & Fibs the AI can read"
              onClick={() => openSmart()}
            >
              <InlineIcon icon={PencilIcon} />
              Smart Chart
            </button>
            {saved.map((c) => (
              <span key={c.id} className="saved-chart-tab">
                <button type="button" className="tf-btn" title={`Open saved chart "${c.name}"`} onClick={() => openSmart(c)}>
                  {c.name}
                </button>
                <button type="button" className="tf-btn" title="Delete this saved chart" onClick={() => void deleteSavedChart(c.id)}>
                  ✕
                </button>
              </span>
            ))}
          </>
        )}
        <button
          type="button"
          className="tf-btn chart-reset"
          title={mode === "depth" ? "Reset zoom" : "Reset view — re-fit time range and price scale"}
          onClick={() => setResetNonce((n) => n + 1)}
        >
          <InlineIcon icon={ResetIcon} />
          Reset
        </button>
      </div>
      {mode === "candles" && <IndicatorLegend active={indicators} />}
      {mode === "depth" ? (
        <MarketDepthChart pair={pair} platforms={platforms} resetNonce={resetNonce} />
      ) : mode === "compare" ? (
        <CompareChart key="compare" pair={pair} platforms={platforms} openOrders={marks} timeframe={row} resetNonce={resetNonce} />
      ) : (
        <CandleChart
          key="candles"
          pair={pair}
          platforms={platforms}
          openOrders={marks}
          timeframe={row}
          resetNonce={resetNonce}
          focusId={focusId}
          indicators={indicators}
          bookDown={bookDown}
        />
      )}
    </div>
  );
});
