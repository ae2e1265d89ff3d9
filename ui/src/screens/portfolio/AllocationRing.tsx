// The doughnut of an allocation: one arc per segment over a full background
// ring, clockwise from the top in the order given.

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

export function AllocationDonut({
  segments,
  total,
  colour,
}: {
  segments: readonly { currency: string; value: number }[];
  total: number;
  colour: (currency: string) => string;
}) {
  const arcs = total > 0 ? ringArcs(segments.map((s) => ({ symbol: s.currency, value: s.value })), colour) : [];
  return (
    <div className="donut-wrap">
      <Ring arcs={arcs} />
      <div className="donut-center">
        <div className="donut-total">{donutTotal(total)}</div>
        <div className="donut-label">Total</div>
      </div>
    </div>
  );
}
