// The small line icons of the window buttons.
const frame = {
  width: 14,
  height: 14,
  viewBox: "0 0 14 14",
  fill: "none",
  stroke: "currentColor",
  "stroke-width": 1.4,
  "aria-hidden": true,
} as const;

export const MinimizeIcon = () => (
  <svg {...frame}>
    <path d="M2.5 7h9" />
  </svg>
);

export const MaximizeIcon = () => (
  <svg {...frame}>
    <rect x="2.5" y="2.5" width="9" height="9" rx="1" />
  </svg>
);

export const RestoreIcon = () => (
  <svg {...frame}>
    <rect x="2.5" y="4.5" width="7" height="7" rx="1" />
    <path d="M4.5 2.5h6a1 1 0 0 1 1 1v6" />
  </svg>
);

export const CloseIcon = () => (
  <svg {...frame}>
    <path d="M3 3l8 8M11 3l-8 8" />
  </svg>
);
