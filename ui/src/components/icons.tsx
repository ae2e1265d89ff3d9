// Line icons of the frame and the screens, drawn on a 16-pixel grid.

import type { ReactElement } from "react";

const base = {
  width: 16,
  height: 16,
  viewBox: "0 0 16 16",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.5,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
  "aria-hidden": true,
};

export const ChatIcon = () => (
  <svg {...base}>
    <path d="M2.5 3.5h11v7h-6l-3 2.5v-2.5h-2z" />
  </svg>
);
export const WalletIcon = () => (
  <svg {...base}>
    <rect x="2" y="4" width="12" height="9" rx="1.5" />
    <path d="M2 6.5h9.5M10.5 9.5h1.5M4 4l6.5-2 .8 2" />
  </svg>
);
export const BoltIcon = () => (
  <svg {...base}>
    <path d="M9 1.5 3.5 9H8l-1 5.5L12.5 7H8z" />
  </svg>
);
export const ListIcon = () => (
  <svg {...base}>
    <path d="M6 4h8M6 8h8M6 12h8" />
    <circle cx="2.75" cy="4" r=".6" fill="currentColor" />
    <circle cx="2.75" cy="8" r=".6" fill="currentColor" />
    <circle cx="2.75" cy="12" r=".6" fill="currentColor" />
  </svg>
);
export const GearIcon = () => (
  <svg {...base}>
    <circle cx="8" cy="8" r="2.2" />
    <path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" />
  </svg>
);
export const ChevronLeftIcon = () => (
  <svg {...base}>
    <path d="M10 3.5 5.5 8l4.5 4.5" />
  </svg>
);

// Icons that stand in for symbols a font may not have: the page ships these,
// so they draw the same wherever no emoji font is installed.
export const NewsIcon = () => (
  <svg {...base}>
    <rect x="2" y="3" width="10" height="10" rx="1" />
    <path d="M12 6h2v6a1 1 0 0 1-2 0M4.5 5.5h5M4.5 8h5M4.5 10.5h3" />
  </svg>
);
export const StealthIcon = () => (
  <svg {...base}>
    <path d="M1.5 8s2.5-4 6.5-4 6.5 4 6.5 4-2.5 4-6.5 4-6.5-4-6.5-4z" />
    <path d="M2.5 13.5 13.5 2.5" />
  </svg>
);
export const GlobeIcon = () => (
  <svg {...base}>
    <circle cx="8" cy="8" r="6" />
    <path d="M2 8h12M8 2c2 2.2 2 9.8 0 12M8 2c-2 2.2-2 9.8 0 12" />
  </svg>
);
export const ChartIcon = () => (
  <svg {...base}>
    <path d="M2 13.5h12M4 11V7M7 11V4M10 11V8M13 11V5.5" />
  </svg>
);
export const LockIcon = () => (
  <svg {...base}>
    <rect x="3" y="7" width="10" height="7" rx="1.5" />
    <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
  </svg>
);
export const InfoIcon = () => (
  <svg {...base}>
    <circle cx="8" cy="8" r="6" />
    <path d="M8 7.5v3.5" />
    <circle cx="8" cy="5" r=".6" fill="currentColor" />
  </svg>
);
export const CopyIcon = () => (
  <svg {...base}>
    <rect x="5.5" y="5.5" width="8" height="8" rx="1.2" />
    <path d="M3.5 10.5h-1v-8h8v1" />
  </svg>
);
export const PencilIcon = () => (
  <svg {...base}>
    <path d="M10.5 2.5l3 3-8 8H2.5v-3z" />
  </svg>
);
export const WarningIcon = () => (
  <svg {...base}>
    <path d="M8 2 14.5 13.5h-13z" />
    <path d="M8 6.5v3" />
    <circle cx="8" cy="11.5" r=".6" fill="currentColor" />
  </svg>
);
export const ClockIcon = () => (
  <svg {...base}>
    <circle cx="8" cy="8" r="6" />
    <path d="M8 4.5V8l2.5 1.5" />
  </svg>
);
export const HourglassIcon = () => (
  <svg {...base}>
    <path d="M4 2h8M4 14h8M5 2c0 3.5 6 4.5 6 6s-6 2.5-6 6M11 2c0 3.5-6 4.5-6 6s6 2.5 6 6" />
  </svg>
);
export const SortIcon = () => (
  <svg {...base}>
    <path d="M3 4.5h10M3 8h7M3 11.5h4" />
  </svg>
);
export const ResetIcon = () => (
  <svg {...base}>
    <path d="M3 8a5 5 0 1 0 1.5-3.5M3 2.5v2.5h2.5" />
  </svg>
);

// An icon inline with text: sized to the text, sitting on its line.
export function InlineIcon({ icon: Icon }: { icon: () => ReactElement }) {
  return (
    <span className="inline-icon">
      <Icon />
    </span>
  );
}
