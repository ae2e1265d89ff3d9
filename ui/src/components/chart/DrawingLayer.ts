// A transparent canvas over a chart on which levels, ranges, trendlines,
// zones and Fibonacci retracements are drawn, selected and dragged. It takes
// the pointer only while a drawing tool is active or a drawing is selected.

import type { IChartApi, ISeriesApi, SeriesType, Time } from "lightweight-charts";

import {
  copyDrawings,
  DEFAULT_COLOUR,
  drawingPriceText,
  FIB_LEVELS,
  isTimeAnchored,
  nextDrawingId,
  normaliseDrawings,
  SELECTED_COLOUR,
  type Anchor,
  type Drawing,
  type Tool,
} from "./drawings";

const TOLERANCE = 7;
const HANDLE_HALF = 5;
const HANDLE_RADIUS = HANDLE_HALF + 3;
const EDGE_HANDLE = 14;
const MIN_PIXELS = 4;

type Handle = "a" | "b" | "body";

interface Options {
  container: HTMLElement;
  chart: IChartApi;
  series: ISeriesApi<SeriesType>;
  onChange?: (drawings: Drawing[]) => void;
  onSelect?: (id: string | null) => void;
}

function distToSegment(px: number, py: number, x1: number, y1: number, x2: number, y2: number): number {
  const dx = x2 - x1;
  const dy = y2 - y1;
  const len = dx * dx + dy * dy;
  const k = len === 0 ? 0 : Math.max(0, Math.min(1, ((px - x1) * dx + (py - y1) * dy) / len));
  return Math.hypot(px - (x1 + k * dx), py - (y1 + k * dy));
}

export class DrawingLayer {
  readonly canvas: HTMLCanvasElement;
  private drawings: Drawing[] = [];
  private tool: Tool = "cursor";
  private selected: string | null = null;
  private pending: Drawing | null = null;
  private drag: { id: string; handle: Handle; start: Anchor; orig: Drawing } | null = null;
  private colour = DEFAULT_COLOUR;
  private readonly o: Options;
  private readonly ro: ResizeObserver | null;
  private readonly repaint = () => this.paint();

  constructor(o: Options) {
    this.o = o;
    const c = document.createElement("canvas");
    c.className = "chart-draw-overlay";
    Object.assign(c.style, { position: "absolute", inset: "0", zIndex: "5", pointerEvents: "none" });
    if (getComputedStyle(o.container).position === "static") o.container.style.position = "relative";
    o.container.appendChild(c);
    this.canvas = c;
    c.addEventListener("pointerdown", this.down);
    c.addEventListener("pointermove", this.move);
    window.addEventListener("pointerup", this.up);
    o.chart.timeScale().subscribeVisibleTimeRangeChange(this.repaint);
    o.chart.timeScale().subscribeVisibleLogicalRangeChange(this.repaint);
    o.chart.subscribeClick(this.chartClick);
    this.ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(() => this.resize()) : null;
    this.ro?.observe(o.container);
    this.resize();
  }

  setTool(tool: Tool) {
    this.tool = tool;
    this.pending = null;
    this.updatePointer();
  }

  setDrawings(ds: unknown) {
    this.drawings = normaliseDrawings(ds);
    this.selected = null;
    this.updatePointer();
    this.paint();
  }

  getDrawings(): Drawing[] {
    return copyDrawings(this.drawings);
  }

  deleteSelected() {
    if (!this.selected) return;
    this.drawings = this.drawings.filter((d) => d.id !== this.selected);
    this.select(null);
    this.changed();
  }

  clearAll() {
    this.drawings = [];
    this.select(null);
    this.changed();
  }

  setColor(color: string) {
    this.colour = color;
    const d = this.drawings.find((x) => x.id === this.selected);
    if (d) {
      d.color = color;
      this.changed();
    }
  }

  resize() {
    const r = this.o.container.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    this.canvas.width = Math.max(1, Math.round(r.width * dpr));
    this.canvas.height = Math.max(1, Math.round(r.height * dpr));
    this.canvas.style.width = `${r.width}px`;
    this.canvas.style.height = `${r.height}px`;
    this.paint();
  }

  destroy() {
    this.canvas.removeEventListener("pointerdown", this.down);
    this.canvas.removeEventListener("pointermove", this.move);
    window.removeEventListener("pointerup", this.up);
    try {
      this.o.chart.timeScale().unsubscribeVisibleTimeRangeChange(this.repaint);
      this.o.chart.timeScale().unsubscribeVisibleLogicalRangeChange(this.repaint);
      this.o.chart.unsubscribeClick(this.chartClick);
    } catch {
      // the chart went first
    }
    this.ro?.disconnect();
    this.canvas.remove();
  }

  // ----- coordinates

  private x(time: number | undefined): number | null {
    if (time === undefined) return null;
    const v = this.o.chart.timeScale().timeToCoordinate(time as Time);
    return v === null ? null : v;
  }

  private y(price: number): number | null {
    const v = this.o.series.priceToCoordinate(price);
    return v === null ? null : v;
  }

  private at(e: PointerEvent | { x: number; y: number }): { px: number; py: number; price: number | null; time: number | undefined } {
    let px: number;
    let py: number;
    if ("clientX" in e) {
      const r = this.canvas.getBoundingClientRect();
      px = e.clientX - r.left;
      py = e.clientY - r.top;
    } else {
      px = e.x;
      py = e.y;
    }
    const price = this.o.series.coordinateToPrice(py);
    const time = this.o.chart.timeScale().coordinateToTime(px);
    return { px, py, price: price === null ? null : Number(price), time: time === null ? undefined : Number(time) };
  }

  private width(): number {
    return this.canvas.width / (window.devicePixelRatio || 1);
  }

  // ----- pointer

  private updatePointer() {
    const catching = this.tool !== "cursor" || this.selected !== null;
    this.canvas.style.pointerEvents = catching ? "auto" : "none";
    this.canvas.style.cursor = this.tool !== "cursor" ? "crosshair" : "default";
  }

  private select(id: string | null) {
    this.selected = id;
    this.updatePointer();
    this.paint();
    this.o.onSelect?.(id);
  }

  private changed() {
    this.paint();
    this.o.onChange?.(this.getDrawings());
  }

  private readonly chartClick = (p: { point?: { x: number; y: number } }) => {
    if (this.tool !== "cursor" || this.selected !== null || !p.point) return;
    const hit = this.hitTest(p.point.x, p.point.y);
    if (hit) this.select(hit.id);
  };

  private readonly down = (e: PointerEvent) => {
    const p = this.at(e);
    if (this.tool === "cursor") {
      const hit = this.hitTest(p.px, p.py);
      if (!hit) {
        this.select(null);
        return;
      }
      const d = this.drawings.find((x) => x.id === hit.id)!;
      this.drag = { id: d.id, handle: hit.handle, start: { price: p.price ?? d.a.price, time: p.time }, orig: copyDrawings([d])[0] };
      this.select(d.id);
      e.preventDefault();
      return;
    }
    if (p.price === null) return;
    if (this.tool === "hline") {
      const d: Drawing = { id: nextDrawingId(), type: "hline", color: this.colour, a: { price: p.price } };
      this.drawings.push(d);
      this.select(d.id);
      this.changed();
      return;
    }
    const timed = isTimeAnchored(this.tool);
    if (timed && p.time === undefined) return;
    const a: Anchor = timed ? { price: p.price, time: p.time } : { price: p.price };
    this.pending = { id: "", type: this.tool, color: this.colour, a, b: { ...a } };
    e.preventDefault();
  };

  private readonly move = (e: PointerEvent) => {
    const p = this.at(e);
    if (this.pending) {
      if (p.price === null) return;
      const timed = isTimeAnchored(this.pending.type);
      this.pending.b = timed ? { price: p.price, time: p.time ?? this.pending.b?.time } : { price: p.price };
      this.paint();
      return;
    }
    if (!this.drag || p.price === null) return;
    const d = this.drawings.find((x) => x.id === this.drag!.id);
    if (!d) return;
    const o = this.drag.orig;
    const timed = isTimeAnchored(d.type);
    if (this.drag.handle === "body") {
      const dp = p.price - this.drag.start.price;
      const dt = timed && p.time !== undefined && this.drag.start.time !== undefined ? p.time - this.drag.start.time : 0;
      d.a = { ...o.a, price: o.a.price + dp, ...(o.a.time !== undefined ? { time: o.a.time + dt } : {}) };
      if (o.b) d.b = { ...o.b, price: o.b.price + dp, ...(o.b.time !== undefined ? { time: o.b.time + dt } : {}) };
    } else {
      const k = this.drag.handle;
      const prev = (k === "a" ? d.a : d.b) ?? d.a;
      const next: Anchor = { ...prev, price: p.price };
      if (timed && p.time !== undefined) next.time = p.time;
      if (k === "a") d.a = next;
      else d.b = next;
    }
    this.paint();
  };

  private readonly up = () => {
    if (this.pending) {
      const d = this.pending;
      this.pending = null;
      if (!this.trivial(d)) {
        d.id = nextDrawingId();
        this.drawings.push(d);
        this.select(d.id);
        this.changed();
      } else this.paint();
      return;
    }
    if (this.drag) {
      this.drag = null;
      this.changed();
    }
  };

  private trivial(d: Drawing): boolean {
    const b = d.b ?? d.a;
    if (d.type === "range") return !(Math.abs(d.a.price - b.price) > 1e-9);
    const ax = this.x(d.a.time);
    const bx = this.x(b.time);
    const ay = this.y(d.a.price);
    const by = this.y(b.price);
    if (ax === null || bx === null || ay === null || by === null) return false;
    return Math.hypot(ax - bx, ay - by) <= MIN_PIXELS;
  }

  // ----- hit testing

  hitTest(px: number, py: number): { id: string; handle: Handle } | null {
    const w = this.width();
    const near = (x: number | null, y: number | null) => x !== null && y !== null && Math.hypot(px - x, py - y) <= HANDLE_RADIUS;
    for (let i = this.drawings.length - 1; i >= 0; i--) {
      const d = this.drawings[i];
      const b = d.b ?? d.a;
      const ya = this.y(d.a.price);
      const yb = this.y(b.price);
      if (d.type === "hline") {
        if (ya !== null && Math.abs(py - ya) <= TOLERANCE) return { id: d.id, handle: "a" };
        continue;
      }
      if (d.type === "range" || d.type === "fib") {
        if (near(w - EDGE_HANDLE, ya)) return { id: d.id, handle: "a" };
        if (near(w - EDGE_HANDLE, yb)) return { id: d.id, handle: "b" };
        if (ya !== null && Math.abs(py - ya) <= TOLERANCE) return { id: d.id, handle: "a" };
        if (yb !== null && Math.abs(py - yb) <= TOLERANCE) return { id: d.id, handle: "b" };
        if (d.type === "range" && ya !== null && yb !== null && py >= Math.min(ya, yb) && py <= Math.max(ya, yb))
          return { id: d.id, handle: "body" };
        continue;
      }
      const xa = this.x(d.a.time);
      const xb = this.x(b.time);
      if (near(xa, ya)) return { id: d.id, handle: "a" };
      if (near(xb, yb)) return { id: d.id, handle: "b" };
      if (xa === null || xb === null || ya === null || yb === null) continue;
      if (d.type === "rect") {
        if (px >= Math.min(xa, xb) && px <= Math.max(xa, xb) && py >= Math.min(ya, yb) && py <= Math.max(ya, yb))
          return { id: d.id, handle: "body" };
      } else if (distToSegment(px, py, xa, ya, xb, yb) <= TOLERANCE) return { id: d.id, handle: "body" };
    }
    return null;
  }

  // ----- painting

  paint() {
    const ctx = this.canvas.getContext("2d");
    if (!ctx) return;
    const dpr = window.devicePixelRatio || 1;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    const all = this.pending ? [...this.drawings, this.pending] : this.drawings;
    for (const d of all) this.paintOne(ctx, d, d.id !== "" && d.id === this.selected);
  }

  private label(ctx: CanvasRenderingContext2D, y: number, text: string, colour: string) {
    ctx.font = "10px ui-monospace, monospace";
    const w = ctx.measureText(text).width + 8;
    const x = this.width() - w;
    ctx.globalAlpha = 0.9;
    ctx.fillStyle = colour;
    ctx.fillRect(x, y - 7, w, 14);
    ctx.globalAlpha = 1;
    ctx.fillStyle = "#fff";
    ctx.fillText(text, x + 4, y + 3.5);
  }

  private handle(ctx: CanvasRenderingContext2D, x: number | null, y: number | null, colour: string) {
    if (x === null || y === null) return;
    ctx.fillStyle = "#fff";
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1.5;
    ctx.fillRect(x - HANDLE_HALF, y - HANDLE_HALF, HANDLE_HALF * 2, HANDLE_HALF * 2);
    ctx.strokeRect(x - HANDLE_HALF, y - HANDLE_HALF, HANDLE_HALF * 2, HANDLE_HALF * 2);
  }

  private paintOne(ctx: CanvasRenderingContext2D, d: Drawing, selected: boolean) {
    const colour = selected ? SELECTED_COLOUR : d.color;
    const w = this.width();
    const b = d.b ?? d.a;
    const ya = this.y(d.a.price);
    const yb = this.y(b.price);
    ctx.strokeStyle = colour;
    ctx.fillStyle = colour;
    ctx.lineWidth = selected ? 2 : 1.5;
    ctx.globalAlpha = 1;
    const hline = (y: number | null, alpha = 1) => {
      if (y === null) return;
      ctx.globalAlpha = alpha;
      ctx.beginPath();
      ctx.moveTo(0, y);
      ctx.lineTo(w, y);
      ctx.stroke();
      ctx.globalAlpha = 1;
    };
    if (d.type === "hline") {
      hline(ya);
      if (ya !== null) this.label(ctx, ya, drawingPriceText(d.a.price), colour);
      if (selected) this.handle(ctx, w - EDGE_HANDLE, ya, colour);
      return;
    }
    if (d.type === "range") {
      if (ya !== null && yb !== null) {
        ctx.globalAlpha = 0.08;
        ctx.fillRect(0, Math.min(ya, yb), w, Math.abs(yb - ya));
        ctx.globalAlpha = 1;
      }
      hline(ya);
      hline(yb);
      if (ya !== null) this.label(ctx, ya, drawingPriceText(d.a.price), colour);
      if (yb !== null) this.label(ctx, yb, drawingPriceText(b.price), colour);
      if (selected) {
        this.handle(ctx, w - EDGE_HANDLE, ya, colour);
        this.handle(ctx, w - EDGE_HANDLE, yb, colour);
      }
      return;
    }
    if (d.type === "fib") {
      for (const level of FIB_LEVELS) {
        const price = d.a.price + (b.price - d.a.price) * level;
        const y = this.y(price);
        hline(y, level === 0 || level === 1 ? 1 : 0.6);
        if (y !== null) this.label(ctx, y, `${(level * 100).toFixed(1)}% ${drawingPriceText(price)}`, colour);
      }
      if (selected) {
        this.handle(ctx, w - EDGE_HANDLE, ya, colour);
        this.handle(ctx, w - EDGE_HANDLE, yb, colour);
      }
      return;
    }
    const xa = this.x(d.a.time);
    const xb = this.x(b.time);
    if (xa === null || xb === null || ya === null || yb === null) return;
    if (d.type === "rect") {
      ctx.globalAlpha = 0.08;
      ctx.fillRect(Math.min(xa, xb), Math.min(ya, yb), Math.abs(xb - xa), Math.abs(yb - ya));
      ctx.globalAlpha = 1;
      ctx.strokeRect(Math.min(xa, xb), Math.min(ya, yb), Math.abs(xb - xa), Math.abs(yb - ya));
    } else {
      // A trendline runs on through b to the chart's right edge.
      let ex = xb;
      let ey = yb;
      if (xb !== xa) {
        const slope = (yb - ya) / (xb - xa);
        ex = xb > xa ? w : 0;
        ey = ya + slope * (ex - xa);
      }
      ctx.beginPath();
      ctx.moveTo(xa, ya);
      ctx.lineTo(ex, ey);
      ctx.stroke();
    }
    if (selected) {
      this.handle(ctx, xa, ya, colour);
      this.handle(ctx, xb, yb, colour);
    }
  }
}
