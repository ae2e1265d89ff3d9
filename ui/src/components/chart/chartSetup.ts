// Shared looks of the charts and the indicator series drawn on them.

import {
  HistogramSeries,
  LineSeries,
  LineStyle,
  type DeepPartial,
  type ChartOptions,
  type IChartApi,
  type ISeriesApi,
  type LineData,
  type SeriesType,
  type Time,
} from "lightweight-charts";

import { crosshairTimeFormatter, tickMarkText } from "./timeLabels";
import { bollinger, emaPoints, indicatorTable, macd, MACD_DOWN, MACD_UP, rsi, sma, type Candle, type IndicatorKey } from "./indicators";
import { pageLocale } from "../format";

// The chart's dates follow the page's language (see pageLocale).
export const chartLocale = pageLocale;

export function chartOptions(text: string, extra: DeepPartial<ChartOptions> = {}): DeepPartial<ChartOptions> {
  const locale = chartLocale();
  const options: DeepPartial<ChartOptions> = {
    localization: { locale },
    layout: { background: { color: "transparent" }, textColor: text, fontSize: 10, attributionLogo: false },
    grid: { vertLines: { color: "rgba(255,255,255,0.04)" }, horzLines: { color: "rgba(255,255,255,0.04)" } },
    leftPriceScale: { visible: false },
    rightPriceScale: { visible: true, borderVisible: false },
    timeScale: { timeVisible: true, secondsVisible: false, minBarSpacing: 0.05, borderVisible: false },
    handleScroll: { mouseWheel: true, pressedMouseMove: true, horzTouchDrag: true, vertTouchDrag: false },
    handleScale: { mouseWheel: true, pinch: true, axisPressedMouseMove: true },
    autoSize: true,
    ...extra,
  };
  // The same texts as the chart's own, from formatters made once.
  const { timeScale = {}, localization = {} } = options;
  return {
    ...options,
    localization: {
      timeFormatter: crosshairTimeFormatter({
        locale: localization.locale,
        dateFormat: localization.dateFormat,
        timeVisible: timeScale.timeVisible,
        secondsVisible: timeScale.secondsVisible,
      }),
      ...localization,
    },
    timeScale: { tickMarkFormatter: tickMarkText, ...timeScale },
  };
}

export type IndicatorSeries = Partial<Record<IndicatorKey, ISeriesApi<SeriesType>[]>>;

const quiet = { priceLineVisible: false, lastValueVisible: false } as const;
const t = (x: number) => x as Time;
// Indicator points already have the chart's shape: handed over without a copy.
const linePoints = (pts: { time: number; value: number }[]) => pts as unknown as LineData<Time>[];

// Replaces the previous indicator series with the active set, overlays first,
// oscillators each in a pane of their own below the price.
export function applyIndicators(
  chart: IChartApi,
  active: Iterable<string>,
  candles: Candle[],
  previous: IndicatorSeries,
  baseHeight: number,
  setHeight?: (h: number) => void,
): IndicatorSeries {
  for (const list of Object.values(previous)) {
    for (const s of list ?? []) {
      try {
        chart.removeSeries(s);
      } catch {
        // already gone with its chart
      }
    }
  }
  const on = new Set(active);
  const rows = indicatorTable.filter((r) => on.has(r.key));
  const ordered = [...rows.filter((r) => r.type === "overlay"), ...rows.filter((r) => r.type === "oscillator")];
  const closes = candles.map((c) => c.close);
  const times = candles.map((c) => c.time);
  const out: IndicatorSeries = {};
  let pane = 0;
  for (const row of ordered) {
    if (row.key === "sma20" || row.key === "sma50" || row.key === "ema12" || row.key === "ema26") {
      const n = Number(row.key.slice(3));
      const pts = row.key.startsWith("sma") ? sma(closes, times, n) : emaPoints(closes, times, n);
      const s = chart.addSeries(LineSeries, { ...quiet, color: row.colour, lineWidth: 2 });
      s.setData(linePoints(pts));
      out[row.key] = [s];
    } else if (row.key === "bb") {
      const b = bollinger(closes, times, 20, 2);
      const mk = (pts: { time: number; value: number }[], dashed: boolean) => {
        const s = chart.addSeries(LineSeries, { ...quiet, color: row.colour, lineWidth: 1, lineStyle: dashed ? LineStyle.Dashed : LineStyle.Solid });
        s.setData(linePoints(pts));
        return s;
      };
      out.bb = [mk(b.upper, false), mk(b.middle, true), mk(b.lower, false)];
    } else if (row.key === "rsi") {
      pane += 1;
      const s = chart.addSeries(LineSeries, { ...quiet, color: row.colour, lineWidth: 2 }, pane);
      s.setData(linePoints(rsi(closes, times, 14)));
      for (const [price, color] of [
        [70, "rgba(239,68,68,0.4)"],
        [30, "rgba(16,185,129,0.4)"],
      ] as const) {
        s.createPriceLine({ price, color, lineWidth: 1, lineStyle: LineStyle.Dashed, axisLabelVisible: true, title: "" });
      }
      out.rsi = [s];
    } else {
      pane += 1;
      const pts = macd(closes, times, 12, 26, 9);
      const h = chart.addSeries(HistogramSeries, { ...quiet }, pane);
      h.setData(
        pts
          .filter((p) => p.histogram !== undefined)
          .map((p) => ({ time: t(p.time), value: p.histogram!, color: p.histogram! >= 0 ? MACD_UP : MACD_DOWN })),
      );
      const m = chart.addSeries(LineSeries, { ...quiet, color: row.colour, lineWidth: 1 }, pane);
      m.setData(pts.map((p) => ({ time: t(p.time), value: p.macd })));
      const sg = chart.addSeries(LineSeries, { ...quiet, color: "#F59E0B", lineWidth: 1 }, pane);
      sg.setData(pts.filter((p) => p.signal !== undefined).map((p) => ({ time: t(p.time), value: p.signal! })));
      out.macd = [h, m, sg];
    }
  }
  const panes = chart.panes();
  if (panes.length > 1) {
    panes[0].setStretchFactor(3);
    for (let i = 1; i < panes.length; i++) panes[i].setStretchFactor(1);
  }
  setHeight?.(baseHeight + 130 * pane);
  return out;
}
