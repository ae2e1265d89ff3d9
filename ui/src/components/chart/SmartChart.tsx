// One venue's candle chart with indicators and drawings. What it shows is
// published to the core as a chart snapshot for the assistant, and any
// indicator or drawing can become a request to draft a rule.

import { BoltIcon, InlineIcon } from "../icons";
import { CandlestickSeries, createChart, LineStyle, type CandlestickData, type IChartApi, type IPriceLine, type ISeriesApi, type Time } from "lightweight-charts";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { errorText, invoke } from "../../core";
import { promptPrice, round } from "../format";
import { fitRange } from "./fitRange";
import { applyIndicators, chartOptions, type IndicatorSeries } from "./chartSetup";
import { drawingSummaries, drawingTools, type Drawing, type Tool } from "./drawings";
import { DrawingLayer } from "./DrawingLayer";
import { IndicatorLegend, IndicatorMenu } from "./IndicatorMenu";
import { indicatorSummary, indicatorTable, type Candle, type IndicatorKey } from "./indicators";

export interface PendingOrder {
  side: string;
  quantity: number;
  price?: number;
  currency_pair: string;
}

export interface SmartChartProps {
  pair: string;
  timeframe?: string;
  pendingOrder?: PendingOrder;
  onClose?: () => void;
  loadCandles?: (timeframe: string) => Promise<Candle[]>;
  timeframes?: string[];
  embedded?: boolean;
  onTimeframeChange?: (tf: string) => void;
  onCreateRule?: (req: { text: string }) => void;
  visibleWindowSec?: (tf: string) => number | null;
  loadOlder?: (tf: string, before: number) => Promise<boolean>;
  pollMs?: number;
}

declare global {
  interface Window {
    __zavroEmbeddedSmartCharts?: number;
  }
}

const SAVE_DELAY_MS = 400;

export function smartChartLabel(pair: string): string {
  return `${pair.replace("usd", "").toUpperCase()}/USD`;
}

type Subject = { kind: "indicator"; key: IndicatorKey } | { kind: "drawing"; id: string };

function subjectWords(s: Subject, drawings: Drawing[], candles: Candle[]): { short: string; noun: string; indicator: boolean } | null {
  if (s.kind === "indicator") {
    const row = indicatorTable.find((r) => r.key === s.key)!;
    return { short: row.label, noun: `${row.label} indicator`, indicator: true };
  }
  const d = drawings.find((x) => x.id === s.id);
  if (!d) return null;
  const b = d.b ?? d.a;
  const lo = promptPrice(Math.min(d.a.price, b.price));
  const hi = promptPrice(Math.max(d.a.price, b.price));
  switch (d.type) {
    case "hline":
      return { short: `Level ${promptPrice(d.a.price)}`, noun: `level at ${promptPrice(d.a.price)}`, indicator: false };
    case "range":
      return { short: `Range ${lo}–${hi}`, noun: `range ${lo}–${hi}`, indicator: false };
    case "rect":
      return { short: `Zone ${lo}–${hi}`, noun: `zone ${lo}–${hi}`, indicator: false };
    case "fib":
      return { short: `Fib ${lo}–${hi}`, noun: `Fibonacci retracement from ${lo} to ${hi}`, indicator: false };
    default: {
      const ta = d.a.time ?? 0;
      const tb = b.time ?? 0;
      const slope = tb === ta ? 0 : (b.price - d.a.price) / (tb - ta);
      const at = candles.length ? candles[candles.length - 1].time : tb;
      const value = promptPrice(d.a.price + slope * (at - ta));
      const dir = slope > 0 ? "rising" : slope < 0 ? "falling" : "flat";
      return { short: `Trendline ≈ ${value}`, noun: `${dir} trendline (now around ${value})`, indicator: false };
    }
  }
}

export function SmartChart({
  pair,
  timeframe = "1W",
  pendingOrder,
  onClose,
  loadCandles,
  timeframes,
  embedded = false,
  onTimeframeChange,
  onCreateRule,
  visibleWindowSec,
  loadOlder,
  pollMs = 0,
}: SmartChartProps) {
  const labels = timeframes ?? ["1D", "1W", "1M", "3M"];
  const [tf, setTf] = useState(timeframe);
  const [candles, setCandles] = useState<Candle[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [active, setActive] = useState<Set<IndicatorKey>>(new Set());
  const [tool, setTool] = useState<Tool>("cursor");
  const [subject, setSubject] = useState<Subject | null>(null);
  const [drawings, setDrawings] = useState<Drawing[]>([]);
  const expanded = embedded;
  const label = smartChartLabel(pair);
  const host = useRef<HTMLDivElement>(null);
  const chartRef = useRef<IChartApi | null>(null);
  const seriesRef = useRef<ISeriesApi<"Candlestick"> | null>(null);
  const layerRef = useRef<DrawingLayer | null>(null);
  const indicatorsRef = useRef<IndicatorSeries>({});
  const orderLine = useRef<IPriceLine | null>(null);
  const userDrew = useRef(false);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const tfRef = useRef(tf);
  tfRef.current = tf;
  const candlesRef = useRef(candles);
  candlesRef.current = candles;
  const drawingsRef = useRef(drawings);
  drawingsRef.current = drawings;
  const activeRef = useRef(active);
  activeRef.current = active;
  const olderBusy = useRef(false);
  const [height] = useState(() => (expanded ? Math.round(window.innerHeight * 0.7) : 220));
  // The base height plus 130 px for each oscillator pane.
  const [paneHeight, setPaneHeight] = useState(height);

  // Registered while shown, so compact charts elsewhere stay quiet.
  useEffect(() => {
    if (!embedded) return;
    window.__zavroEmbeddedSmartCharts = (window.__zavroEmbeddedSmartCharts ?? 0) + 1;
    return () => {
      window.__zavroEmbeddedSmartCharts = (window.__zavroEmbeddedSmartCharts ?? 1) - 1;
    };
  }, [embedded]);

  const windowCandles = useCallback((all: Candle[], t: string) => {
    const win = visibleWindowSec?.(t);
    if (win === undefined || win === null || all.length === 0) return all;
    const start = all[all.length - 1].time - win;
    const inside = all.filter((c) => c.time >= start);
    return inside.length >= 2 ? inside : all.slice(-2);
  }, [visibleWindowSec]);

  const publish = useCallback(() => {
    if (!embedded && (window.__zavroEmbeddedSmartCharts ?? 0) > 0) return;
    const all = candlesRef.current;
    const win = windowCandles(all, tfRef.current);
    const first = win[0];
    const last = win[win.length - 1];
    const snapshot = {
      pair,
      timeframe: tfRef.current,
      label,
      candles: {
        count: win.length,
        periodHigh: win.length ? Math.max(...win.map((c) => c.high)) : null,
        periodLow: win.length ? Math.min(...win.map((c) => c.low)) : null,
        firstOpen: first?.open ?? null,
        lastClose: last?.close ?? null,
        changePct: first && last && first.open ? Math.round(((last.close - first.open) / first.open) * 10_000) / 100 : null,
        lastTime: last?.time ?? null,
      },
      indicators: indicatorSummary(all, activeRef.current),
      drawings: drawingSummaries(drawingsRef.current, win),
    };
    invoke("publish_chart_snapshot", { snapshot }).catch(() => {});
  }, [embedded, pair, label, windowCandles]);

  // The chart and its layer, rebuilt with the pair.
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const chart = createChart(el, chartOptions("#8A8A93", { crosshair: { vertLine: { color: "#9499B5" }, horzLine: { color: "#9499B5" } } }));
    const series = chart.addSeries(CandlestickSeries, {
      upColor: "#22C55E",
      downColor: "#EF4444",
      borderUpColor: "#22C55E",
      borderDownColor: "#EF4444",
      wickUpColor: "#22C55E",
      wickDownColor: "#EF4444",
    });
    chartRef.current = chart;
    seriesRef.current = series;
    const layer = new DrawingLayer({
      container: el,
      chart,
      series,
      onChange: (ds) => {
        userDrew.current = true;
        setDrawings(ds);
        clearTimeout(saveTimer.current);
        saveTimer.current = setTimeout(() => invoke("save_drawings", { pair, drawings: ds }).catch(() => {}), SAVE_DELAY_MS);
      },
      onSelect: (id) => id && setSubject({ kind: "drawing", id }),
    });
    layerRef.current = layer;
    userDrew.current = false;
    invoke("load_drawings", { pair }).then(
      (ds) => {
        if (userDrew.current) return;
        layer.setDrawings(Array.isArray(ds) ? ds : []);
        setDrawings(layer.getDrawings());
      },
      () => {},
    );
    return () => {
      clearTimeout(saveTimer.current);
      layer.destroy();
      chart.remove();
      chartRef.current = null;
      seriesRef.current = null;
      layerRef.current = null;
      indicatorsRef.current = {};
      orderLine.current = null;
    };
  }, [pair]);

  useEffect(() => {
    layerRef.current?.setTool(expanded ? tool : "cursor");
  }, [tool, expanded]);

  const show = useCallback(
    (rows: Candle[], mode: "loud" | "silent", added = 0) => {
      const chart = chartRef.current;
      const series = seriesRef.current;
      if (!chart || !series) return;
      const ts = chart.timeScale();
      const before = ts.getVisibleLogicalRange();
      // The rows already have the chart's shape: handed over as they are,
      // without a copy of every candle.
      series.setData(rows as unknown as CandlestickData<Time>[]);
      if (mode === "loud") {
        const win = visibleWindowSec?.(tfRef.current);
        if (win !== undefined && rows.length) {
          const start = win === null ? 0 : rows[rows.length - 1].time - win;
          const r = fitRange(rows.map((c) => c.time), start, win === null);
          ts.setVisibleLogicalRange(r);
        } else ts.fitContent();
      } else if (before && added > 0) {
        ts.setVisibleLogicalRange({ from: before.from + added, to: before.to + added });
      }
    },
    [visibleWindowSec],
  );

  const load = useCallback(
    async (mode: "loud" | "silent") => {
      const t = tfRef.current;
      if (mode === "loud") {
        setLoading(true);
        setError("");
      }
      try {
        const rows = loadCandles
          ? await loadCandles(t)
          : ((await invoke("fetch_ohlcv", { pair, timeframe: t })) ?? []).map(
              ([time, open, high, low, close]) => ({ time, open, high, low, close }),
            );
        if (t !== tfRef.current) return;
        const prev = candlesRef.current;
        const added = prev.length && rows.length ? rows.filter((c) => c.time < prev[0].time).length : 0;
        candlesRef.current = rows;
        setCandles(rows);
        show(rows, mode, added);
        publish();
      } catch (e) {
        if (mode === "loud") setError(errorText(e));
      } finally {
        if (mode === "loud") setLoading(false);
      }
    },
    [loadCandles, pair, show, publish],
  );

  useEffect(() => {
    void load("loud");
  }, [tf, pair, load]);

  useEffect(() => {
    if (!(pollMs > 0)) return;
    const id = setInterval(() => void load("silent"), pollMs);
    return () => clearInterval(id);
  }, [pollMs, load]);

  // Older history when the view nears the first candle.
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart || !loadOlder) return;
    const ts = chart.timeScale();
    const on = (r: { from: number } | null) => {
      if (!r || r.from > 10 || olderBusy.current || candlesRef.current.length === 0) return;
      olderBusy.current = true;
      loadOlder(tfRef.current, candlesRef.current[0].time)
        .then((gained) => {
          if (gained) void load("silent");
        })
        .finally(() => {
          olderBusy.current = false;
        });
    };
    ts.subscribeVisibleLogicalRangeChange(on);
    return () => ts.unsubscribeVisibleLogicalRangeChange(on);
  }, [loadOlder, load, pair]);

  useEffect(() => {
    const chart = chartRef.current;
    if (!chart) return;
    indicatorsRef.current = applyIndicators(chart, active, candles, indicatorsRef.current, height, setPaneHeight);
  }, [active, candles, height]);

  useEffect(() => {
    publish();
  }, [active, drawings, publish]);

  useEffect(() => {
    const series = seriesRef.current;
    if (!series) return;
    if (orderLine.current) series.removePriceLine(orderLine.current);
    orderLine.current = null;
    if (pendingOrder && pendingOrder.price !== undefined) {
      const buy = pendingOrder.side.toLowerCase().includes("buy");
      const base = pendingOrder.currency_pair.replace(/usd/i, "").toUpperCase();
      orderLine.current = series.createPriceLine({
        price: pendingOrder.price,
        color: buy ? "#22C55E" : "#EF4444",
        lineWidth: 2,
        lineStyle: LineStyle.Dashed,
        axisLabelVisible: true,
        title: `${buy ? "BUY" : "SELL"} ${pendingOrder.quantity} ${base} @ $${pendingOrder.price}`,
      });
    }
  }, [pendingOrder, candles]);

  // Drawing keys while expanded.
  useEffect(() => {
    if (!expanded) return;
    const on = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable)) return;
      if (e.key === "Delete" || e.key === "Backspace") layerRef.current?.deleteSelected();
      else if (e.key === "Escape") setTool("cursor");
    };
    window.addEventListener("keydown", on);
    return () => window.removeEventListener("keydown", on);
  }, [expanded]);

  // A subject whose drawing is gone no longer prompts.
  useEffect(() => {
    if (subject?.kind === "drawing" && !drawings.some((d) => d.id === subject.id)) setSubject(null);
  }, [drawings, subject]);

  const toggle = (key: IndicatorKey) => {
    setActive((prev) => {
      const next = new Set(prev);
      if (next.has(key)) {
        next.delete(key);
        setSubject((s) => (s?.kind === "indicator" && s.key === key ? null : s));
      } else {
        next.add(key);
        setSubject({ kind: "indicator", key });
      }
      return next;
    });
  };

  const words = useMemo(() => (subject ? subjectWords(subject, drawings, candles) : null), [subject, drawings, candles]);
  const win = windowCandles(candles, tf);
  const lastClose = win.length ? win[win.length - 1].close : undefined;
  const change = win.length && win[0].open ? ((win[win.length - 1].close - win[0].open) / win[0].open) * 100 : undefined;

  return (
    <div className={expanded ? "smart-chart expanded" : "smart-chart compact"}>
      <header className="smart-chart-head">
        <span className="smart-chart-label">{label}</span>
        {lastClose !== undefined && <span className="smart-chart-last">${lastClose.toFixed(2)}</span>}
        {change !== undefined && (
          <span className={change >= 0 ? "smart-chart-change mint" : "smart-chart-change red"}>
            {change >= 0 ? "▲" : "▼"} {Math.abs(round(change, 2)).toFixed(2)}%
          </span>
        )}
        <span className="smart-chart-tfs">
          {labels.map((l) => (
            <button
              key={l}
              type="button"
              className={l === tf ? "tf-btn active" : "tf-btn"}
              onClick={() => {
                setTf(l);
                onTimeframeChange?.(l);
              }}
            >
              {l}
            </button>
          ))}
        </span>
        <IndicatorMenu active={active} onToggle={toggle} />
        {!expanded && onClose && (
          <button type="button" className="tf-btn" aria-label="Close chart" onClick={onClose}>
            ×
          </button>
        )}
      </header>
      {expanded && (
        <div className="draw-toolbar">
          {drawingTools.map((t) => (
            <button
              key={t.tool}
              type="button"
              className={t.tool === tool ? "tf-btn draw-tool active" : "tf-btn draw-tool"}
              data-tool={t.tool}
              onClick={() => setTool(t.tool)}
            >
              {t.icon} {t.label}
            </button>
          ))}
          <button type="button" className="tf-btn" title="Delete selected (Del)" onClick={() => layerRef.current?.deleteSelected()}>
            Delete
          </button>
          <button type="button" className="tf-btn" title="Clear all drawings" onClick={() => layerRef.current?.clearAll()}>
            Clear
          </button>
          <button type="button" className="tf-btn" title="Close Smart Chart" onClick={onClose}>
            Done
          </button>
        </div>
      )}
      <IndicatorLegend active={active} />
      {onCreateRule && words && (
        <div className="rule-prompt">
          Turn <b>{words.short}</b> into a rule?
          <button
            type="button"
            className="btn-primary btn-sm"
            title="Have the AI review this and draft a rule"
            onClick={() => {
              publish();
              onCreateRule({
                text: `Create a rule from ${words.indicator ? `the ${words.noun} I turned on` : `the ${words.noun} I drew`} on my ${label} ${tf} Smart Chart. Review how price is behaving around it first, then suggest the rule that fits best.`,
              });
              setSubject(null);
            }}
          >
            <InlineIcon icon={BoltIcon} />
            Create a Rule
          </button>
          <button type="button" className="tf-btn" title="Dismiss" onClick={() => setSubject(null)}>
            ×
          </button>
        </div>
      )}
      <div className="smart-chart-body" style={{ height: paneHeight }} data-candles={candles.length}>
        <div className="chart-host" ref={host} />
        {loading && <div className="chart-note">Loading…</div>}
        {error && <div className="chart-note">Chart data failed: {error}</div>}
      </div>
    </div>
  );
}
