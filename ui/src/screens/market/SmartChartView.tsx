// The market pane while a Smart Chart is open: its own pair, venue and
// timeframe, the candle loaders of the market chart, and "Save as" for
// named chart tabs.

import { useCallback, useEffect, useRef, useState } from "react";

import { SmartChart } from "../../components/chart/SmartChart";
import type { Candle as ChartCandle } from "../../components/chart/indicators";
import { invoke } from "../../core";
import { fetchCandles } from "../../data/queries";
import { dispatchWindowEvent } from "../../eventMap";
import { pairLabel, venueSymbol } from "../../venues/pairs";
import { PairPicker, VenueLogo, VenuePicker } from "../../venues/widgets";
import { candleSize, fillHistory, loadOlderPage, mergedCandles, rangeStart, timeframeRow, timeframeTable } from "./history";
import type { SavedChart } from "./MarketChart";
import "../../components/ticket.css";

const POLL_MS = 20_000;

export interface SmartChartState {
  pair: string;
  platform: string;
  timeframe: string;
}

export function SaveChartDialog({ initial, onSave, onClose }: { initial: string; onSave: (name: string) => void; onClose: () => void }) {
  const [name, setName] = useState(initial);
  const ok = name.trim() !== "";
  useEffect(() => {
    const on = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", on);
    return () => window.removeEventListener("keydown", on);
  }, [onClose]);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal-card save-chart" role="dialog" aria-modal="true" aria-label="Save chart as…">
        <h2>Save chart as…</h2>
        <input
          autoFocus
          className="ticket-input"
          placeholder="Chart name"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && ok && onSave(name.trim())}
        />
        <div className="ticket-actions">
          <button type="button" className="btn-ghost btn-sm" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary btn-sm" disabled={!ok} onClick={() => onSave(name.trim())}>
            Save
          </button>
        </div>
      </div>
    </div>
  );
}

export async function saveNamedChart(entry: Omit<SavedChart, "id">): Promise<void> {
  try {
    const list = await invoke("load_charts");
    const rest = (Array.isArray(list) ? (list as SavedChart[]) : []).filter((c) => c.name !== entry.name);
    rest.push({ id: `${entry.name}::${entry.pair}::${entry.platform}`, ...entry });
    await invoke("save_charts", { charts: rest });
    dispatchWindowEvent("zavro-charts-updated");
  } catch {
    // a failed save leaves the list as it was
  }
}

export function SmartChartView({
  pair: pairIn,
  platform: platformIn,
  timeframe,
  name,
  pairs,
  platforms,
  onAskChat,
  onStateChange,
  onClose,
}: {
  pair: string;
  platform: string;
  timeframe?: string;
  name?: string;
  pairs: string[];
  platforms: string[];
  onAskChat: (text: string) => void;
  onStateChange: (s: SmartChartState) => void;
  onClose: () => void;
}) {
  const [pair, setPair] = useState(pairIn);
  const [platform, setPlatform] = useState(platformIn);
  const [label, setLabel] = useState(timeframe ?? "1D");
  const [saving, setSaving] = useState(false);
  useEffect(() => setPair(pairIn), [pairIn]);
  useEffect(() => setPlatform(platformIn), [platformIn]);
  const report = useRef(onStateChange);
  report.current = onStateChange;
  useEffect(() => report.current({ pair, platform, timeframe: label }), [pair, platform, label]);

  const loadCandles = useCallback(
    async (l: string): Promise<ChartCandle[]> => {
      const row = timeframeRow(l);
      const symbol = venueSymbol(pair, platform);
      if (!symbol) return [];
      const map = { [platform]: symbol };
      const result = await fetchCandles(map, row.tf);
      const latest = Array.isArray(result[platform]) ? result[platform] : [];
      if (row.fill) await fillHistory(map, row.tf, rangeStart(row, Math.floor(Date.now() / 1000)), () => latest);
      return mergedCandles(row.tf, platform, symbol, latest).map(([time, open, high, low, close]) => ({ time, open, high, low, close }));
    },
    [pair, platform],
  );
  const loadOlder = useCallback(
    (l: string, before: number) => {
      const symbol = venueSymbol(pair, platform);
      if (!symbol) return Promise.resolve(false);
      return loadOlderPage({ [platform]: symbol }, timeframeRow(l).tf, { [platform]: before });
    },
    [pair, platform],
  );
  const visibleWindowSec = useCallback((l: string) => timeframeRow(l).range, []);

  return (
    <div className="smart-chart-view">
      <header className="smart-chart-view-head">
        <VenueLogo platformId={platform} size={20} />
        <PairPicker pairs={pairs} value={pair} onChange={setPair} />
        <VenuePicker platforms={platforms} value={platform} onChange={setPlatform} title="Venue" />
        <button type="button" className="tf-btn" title="Save this chart as a named tab" onClick={() => setSaving(true)}>
          Save as
        </button>
        <h2 className="smart-chart-view-title">
          Smart Chart{name ? ` · ${name}` : ""} · {pairLabel(pair)}
        </h2>
        <button type="button" className="tf-btn" title="Back to the order book and market chart" onClick={onClose}>
          ← Market view
        </button>
      </header>
      <SmartChart
        key={`${pair}|${platform}`}
        pair={pair}
        timeframe={label}
        embedded
        timeframes={timeframeTable.map((r) => r.label)}
        loadCandles={loadCandles}
        loadOlder={loadOlder}
        visibleWindowSec={visibleWindowSec}
        pollMs={POLL_MS}
        onTimeframeChange={setLabel}
        onClose={onClose}
        onCreateRule={({ text }) => {
          const size = candleSize[timeframeRow(label).tf];
          const parts = [text, `The chart uses ${size} candles.`];
          if (platform) parts.push(`It is showing ${platform} prices.`);
          onAskChat(parts.join(" "));
        }}
      />
      {saving && (
        <SaveChartDialog
          initial={name ?? ""}
          onClose={() => setSaving(false)}
          onSave={(n) => {
            setSaving(false);
            void saveNamedChart({ name: n, pair, platform, timeframe: label });
          }}
        />
      )}
    </div>
  );
}
