// Line icons of the frame, drawn on a 16-pixel grid.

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
