// Small shared widgets: a venue's logo, a pair picker and a venue picker.

import { useEffect, useRef, useState } from "react";

import { venueColour, venueLabel } from "./catalogue";
import { venueLogos } from "./logos";
import { pairLabel } from "./pairs";

export function VenueLogo({
  platformId,
  size = 24,
  className,
}: {
  platformId: string;
  size?: number;
  className?: string;
}) {
  const src = venueLogos[platformId];
  if (src) {
    return (
      <img
        src={src}
        alt={venueLabel(platformId)}
        className={className ? `platform-logo ${className}` : "platform-logo"}
        width={size}
        height={size}
      />
    );
  }
  const dot = Math.max(7, Math.round(size * 0.55));
  return (
    <span
      className={className ? `platform-dot ${className}` : "platform-dot"}
      style={{ width: dot, height: dot, background: venueColour(platformId) }}
    />
  );
}

export function VenueIcon({ venue, size = 16 }: { venue: string; size?: number }) {
  const label = venueLabel(venue);
  if (!venueLogos[venue]) return <span className="venue-icon-text">{label}</span>;
  return (
    <span className="venue-icon" title={label}>
      <VenueLogo platformId={venue} size={size} />
    </span>
  );
}

// Compares pairs without their separators: "btc-usd", "BTC/USD" and "btcusd"
// all match the query "btcusd".
export function pairMatches(pair: string, query: string): boolean {
  const strip = (s: string) => s.toLowerCase().replace(/[-/_\s]/g, "");
  const q = strip(query.trim());
  return strip(pair).includes(q);
}

// Closes a menu on a mouse press outside `ref`.
function useClickAway(ref: React.RefObject<HTMLElement | null>, open: boolean, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) close();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [ref, open, close]);
}

export function PairPicker({
  pairs,
  value,
  onChange,
}: {
  pairs: string[];
  value: string;
  onChange: (pair: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const root = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const close = useRef(() => setOpen(false)).current;
  useClickAway(root, open, close);
  const searchable = pairs.length > 12;
  useEffect(() => {
    if (open && searchable) search.current?.focus();
  }, [open, searchable]);
  const shown = searchable && query.trim() ? pairs.filter((p) => pairMatches(p, query)) : pairs;
  return (
    <div className="pair-dropdown" ref={root}>
      <button
        type="button"
        className="pair-dropdown-trigger"
        onClick={() => {
          setQuery("");
          setOpen(!open);
        }}
      >
        {pairLabel(value)} <span className="caret">{open ? "▲" : "▾"}</span>
      </button>
      {open && (
        <div className="pair-dropdown-menu">
          {searchable && (
            <input
              ref={search}
              className="pair-dropdown-search"
              placeholder="Search…"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
          )}
          {shown.length === 0 && <div className="pair-dropdown-empty">No match</div>}
          {shown.map((p) => (
            <button
              type="button"
              key={p}
              className={p === value ? "pair-dropdown-item active" : "pair-dropdown-item"}
              onClick={() => {
                setOpen(false);
                onChange(p);
              }}
            >
              {pairLabel(p)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function VenuePicker({
  platforms,
  value,
  onChange,
  label = "",
  title,
}: {
  platforms: string[];
  value: string;
  onChange: (platform: string) => void;
  label?: string;
  title?: string;
}) {
  const [open, setOpen] = useState(false);
  const chosen = platforms.includes(value) ? venueLabel(value) : "Platform";
  return (
    <span className="venue-picker">
      <button type="button" className="tf-btn indicator-trigger" title={title} onClick={() => setOpen(!open)}>
        {label}
        {chosen} ▾
      </button>
      {open && (
        <>
          <div className="venue-picker-backdrop" onClick={() => setOpen(false)} />
          <div className="venue-picker-menu">
            {platforms.map((p) => (
              <button
                type="button"
                key={p}
                className={p === value ? "venue-picker-item active" : "venue-picker-item"}
                onClick={() => {
                  setOpen(false);
                  onChange(p);
                }}
              >
                <VenueLogo platformId={p} size={16} /> {venueLabel(p)}
              </button>
            ))}
          </div>
        </>
      )}
    </span>
  );
}
