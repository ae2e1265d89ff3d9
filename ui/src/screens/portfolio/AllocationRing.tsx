// The doughnut of an allocation: one arc per segment over a full background
// ring, clockwise from the top in the order given.

import { memo, useMemo } from "react";

import { num } from "../../components/format";
import { assetColour, donutTotal, ringArcs } from "./model";

function Ring({ arcs, children, size }: { arcs: ReturnType<typeof ringArcs>; children?: React.ReactNode; size?: number }) {
  return (
    <svg className="donut" viewBox="0 0 36 36" width={size} height={size} role="img">
      <circle cx="18" cy="18" r="15.915" fill="none" stroke="var(--elevated)" strokeWidth="4" />
      {arcs.map((a, i) => (
        <circle
          key={`${a.symbol}-${i}`}
          cx="18"
          cy="18"
          r="15.915"
          fill="none"
          stroke={a.colour}
          strokeWidth="4"
          strokeDasharray={a.dash}
          strokeDashoffset={a.offset}
          transform="rotate(-90 18 18)"
          data-symbol={a.symbol}
        />
      ))}
      {children}
    </svg>
  );
}

export function AllocationRing({ segments, size }: { segments: readonly { symbol: string; value: number }[]; size?: number }) {
  return <Ring arcs={ringArcs(segments, assetColour)} size={size} />;
}

// The card's doughnut is one element painted by a conic gradient (a card can
// hold dozens of holdings, and an arc element each would cost more than the
// card's list), with the same shares, colours and clockwise order as the ring.
export const AllocationDonut = memo(function AllocationDonut({
  segments,
  total,
  colour,
}: {
  segments: readonly { currency: string; value: number }[];
  total: number;
  colour: (currency: string) => string;
}) {
  const background = useMemo(() => {
    // The same shares as the ring's arcs, summed straight into the stops.
    const shown = total > 0 ? segments.filter((s) => num(s.value) > 0) : [];
    const sum = shown.reduce((t, s) => t + num(s.value), 0);
    if (sum <= 0) return "var(--elevated)";
    let at = 0;
    const stops = shown.map((s) => {
      const share = Number(((num(s.value) / sum) * 100).toFixed(2));
      const stop = `${colour(s.currency)} ${at.toFixed(2)}% ${(at + share).toFixed(2)}%`;
      at += share;
      return stop;
    });
    return `conic-gradient(${stops.join(", ")}, var(--elevated) ${at.toFixed(2)}% 100%)`;
  }, [segments, total, colour]);
  return (
    <div className="donut-wrap">
      <div className="donut donut-fill" role="img" style={{ background }} data-arcs={total > 0 ? segments.filter((s) => s.value > 0).length : 0} />
      <div className="donut-center">
        <div className="donut-total">{donutTotal(total)}</div>
        <div className="donut-label">Total</div>
      </div>
    </div>
  );
});
