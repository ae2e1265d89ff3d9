// Cumulative depth of every venue for one pair on one price axis, with the
// band of a crossed market and a readout under the mouse. Polls the books
// through the request cache.

import { useQueries } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";

import { depthBookQuery } from "../../data/queries";
import { venueColour, venueLabel } from "../../venues/catalogue";
import { venueSymbol } from "../../venues/pairs";
import type { LiveBook } from "./books";
import {
  askDepth,
  axisPriceText,
  bidDepth,
  crossing,
  depthSet,
  depthText,
  mapper,
  MARGIN,
  priceWindow,
  samples,
  smoothPath,
  zoomIn,
  zoomOut,
  ZOOM_START,
  type DepthSet,
} from "./depth";
import { group2 } from "../../components/format";


function priceText(p: number): string {
  return p >= 1 ? group2(p).replace(/\.00$/, "") : p.toFixed(6);
}

export function MarketDepthChart({ pair, platforms, resetNonce }: { pair: string; platforms: string[]; resetNonce: number }) {
  const [zoom, setZoom] = useState(ZOOM_START);
  const [box, setBox] = useState({ width: 600, height: 300 });
  const [cursor, setCursor] = useState<number | null>(null);
  const host = useRef<HTMLDivElement>(null);
  // Every 4 s, one query per venue: a venue seen by the chart twice, or by
  // two charts, is asked once.
  const asked = useMemo(
    () => platforms.flatMap((p) => {
      const sym = venueSymbol(pair, p);
      return sym ? [{ p, sym }] : [];
    }),
    [pair, platforms],
  );
  const results = useQueries({ queries: asked.map(({ p, sym }) => depthBookQuery(p, sym)) });
  const answers = results.map((r) => r.data);
  const answersKey = results.map((r) => r.dataUpdatedAt).join(",");
  const books = useMemo(() => {
    const next: Record<string, LiveBook> = {};
    asked.forEach(({ p }, i) => {
      const b = answers[i];
      if (b) next[p] = b as LiveBook;
    });
    return next;
    // The answers are new arrays on every render; their update times say
    // when any of them changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asked, answersKey]);

  useEffect(() => setZoom(ZOOM_START), [resetNonce]);


  useEffect(() => {
    const el = host.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      const r = el.getBoundingClientRect();
      setBox({ width: r.width || 600, height: Math.max(r.height || 300, 160) });
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const sets = useMemo(
    () => platforms.map((p) => (books[p] ? depthSet(p, books[p]) : null)).filter((s): s is DepthSet => s !== null),
    [books, platforms],
  );
  const win = priceWindow(sets, zoom);
  const cross = crossing(sets);

  let picture = null;
  let readout = null;
  if (win) {
    const m = mapper(box, win);
    const middle = (win.low + win.high) / 2;
    const curve = (a: number, b: number, f: (p: number) => number) => {
      if (!(b > a)) return null;
      const pts = samples(a, b, f).map(([p, d]) => [m.x(p), m.y(d)] as [number, number]);
      const line = smoothPath(pts);
      const area = `${line}L${pts[pts.length - 1][0].toFixed(2)},${m.baseline}L${pts[0][0].toFixed(2)},${m.baseline}Z`;
      return { line, area };
    };
    const els: React.ReactNode[] = [];
    for (const f of [0.25, 0.5, 0.75, 1]) {
      const y = m.y(win.scale * f);
      els.push(
        <g key={`g${f}`}>
          <line x1={MARGIN.left} x2={box.width - MARGIN.right} y1={y} y2={y} stroke="rgba(255,255,255,0.06)" />
          <text x={MARGIN.left + 2} y={y - 2} className="depth-axis">
            {depthText(win.scale * f)}
          </text>
        </g>,
      );
    }
    for (const s of sets) {
      const colour = venueColour(s.venue);
      const bid = curve(win.low, middle, (p) => bidDepth(s, p));
      const ask = curve(middle, win.high, (p) => askDepth(s, p));
      for (const [k, c] of [
        ["b", bid],
        ["a", ask],
      ] as const) {
        if (!c) continue;
        els.push(<path key={`${s.venue}${k}f`} d={c.area} fill={colour} opacity={0.08} />);
        els.push(<path key={`${s.venue}${k}l`} d={c.line} fill="none" stroke={colour} strokeWidth={1.6} opacity={0.9} />);
      }
      if (s.mid !== undefined) {
        const x = m.x(s.mid);
        els.push(<line key={`${s.venue}mid`} x1={x} x2={x} y1={MARGIN.top} y2={m.baseline} stroke={colour} strokeDasharray="3 3" opacity={0.4} />);
      }
    }
    if (cross) {
      const lo = Math.max(cross.lowAsk, win.low);
      const hi = Math.min(cross.highBid, win.high);
      if (hi > lo) {
        for (const s of sets) {
          const colour = venueColour(s.venue);
          if (s.bestBid !== undefined) {
            const b = curve(lo, Math.min(hi, s.bestBid), (p) => bidDepth(s, p));
            if (b) els.push(<path key={`${s.venue}xb`} d={b.area} fill={colour} opacity={0.28} />);
          }
          if (s.bestAsk !== undefined) {
            const a = curve(Math.max(lo, s.bestAsk), hi, (p) => askDepth(s, p));
            if (a) els.push(<path key={`${s.venue}xa`} d={a.area} fill={colour} opacity={0.28} />);
          }
        }
        let x1 = m.x(lo);
        let x2 = m.x(hi);
        if (x2 - x1 < 3) {
          const c = (x1 + x2) / 2;
          x1 = c - 1.5;
          x2 = c + 1.5;
        }
        els.push(<line key="xl" x1={x1} x2={x1} y1={MARGIN.top} y2={m.baseline} stroke={venueColour(cross.askVenue)} strokeWidth={2} />);
        els.push(<line key="xh" x1={x2} x2={x2} y1={MARGIN.top} y2={m.baseline} stroke={venueColour(cross.bidVenue)} strokeWidth={2} />);
        els.push(
          <text key="xt" x={(x1 + x2) / 2} y={MARGIN.top + 10} textAnchor="middle" className="depth-arb">
            ARB +{cross.pct.toFixed(2)}%
          </text>,
        );
      }
    }
    const labelX = (x: number) => Math.min(Math.max(x, MARGIN.left + 12), box.width - MARGIN.right - 12);
    for (const [k, p] of [
      ["l", win.low],
      ["m", middle],
      ["h", win.high],
    ] as const) {
      els.push(
        <text key={`p${k}`} x={labelX(m.x(p))} y={box.height - 8} textAnchor="middle" className="depth-axis">
          {axisPriceText(p)}
        </text>,
      );
    }
    const readings: { venue: string; value: number; side: "bid" | "ask" }[] = [];
    if (cursor !== null) {
      const cx = Math.min(Math.max(cursor, MARGIN.left), MARGIN.left + m.pw);
      const price = m.price(cx);
      els.push(<line key="cur" x1={cx} x2={cx} y1={MARGIN.top} y2={m.baseline} stroke="rgba(255,255,255,0.3)" />);
      for (const s of sets) {
        const b = bidDepth(s, price);
        const a = askDepth(s, price);
        const r = b > 0 ? { value: b, side: "bid" as const } : a > 0 ? { value: a, side: "ask" as const } : null;
        if (!r) continue;
        readings.push({ venue: s.venue, ...r });
        els.push(<circle key={`dot${s.venue}`} cx={cx} cy={m.y(r.value)} r={3} fill={venueColour(s.venue)} />);
      }
      readout = (
        <div className="depth-readout">
          {cross && (
            <span className="depth-arb-text">
              ARB +{cross.pct.toFixed(2)}% · buy {venueLabel(cross.askVenue)} / sell {venueLabel(cross.bidVenue)}
            </span>
          )}
          <span>${priceText(price)}</span>
          {readings.map((r) => (
            <span key={r.venue} className="depth-reading">
              <span className="indicator-dot" style={{ background: venueColour(r.venue) }} /> {venueLabel(r.venue)}{" "}
              <span className={r.side === "bid" ? "mint" : "red"}>{depthText(r.value)}</span>
            </span>
          ))}
        </div>
      );
    } else if (cross) {
      readout = (
        <div className="depth-readout">
          <span className="depth-arb-text">
            ARB +{cross.pct.toFixed(2)}% · buy {venueLabel(cross.askVenue)} / sell {venueLabel(cross.bidVenue)}
          </span>
        </div>
      );
    }
    picture = (
      <svg
        className="depth-svg"
        width={box.width}
        height={box.height}
        onMouseMove={(e) => setCursor(e.clientX - e.currentTarget.getBoundingClientRect().left)}
        onMouseLeave={() => setCursor(null)}
      >
        {els}
      </svg>
    );
  }

  return (
    <div className="market-depth">
      <div className="depth-zoom">
        <button type="button" className="tf-btn" onClick={() => setZoom(zoomOut)}>
          Zoom out
        </button>
        <button type="button" className="tf-btn" onClick={() => setZoom(zoomIn)}>
          Zoom in
        </button>
        <button type="button" className="tf-btn" onClick={() => setZoom(ZOOM_START)}>
          Reset zoom
        </button>
      </div>
      <div className="depth-host" ref={host} data-venues={sets.map((s) => s.venue).join(",")}>
        {picture ?? <div className="chart-note">Waiting for order book streams…</div>}
      </div>
      {readout}
    </div>
  );
}
