// The console toolbar's line icons (16 px, drawn in the text colour).
const frame = {
  width: 16,
  height: 16,
  viewBox: "0 0 16 16",
  fill: "none",
  stroke: "currentColor",
  "stroke-width": 1.5,
  "stroke-linecap": "round",
  "stroke-linejoin": "round",
  "aria-hidden": true,
} as const;

export const SearchIcon = () => (
  <svg {...frame}>
    <circle cx="7" cy="7" r="4.25" />
    <path d="M10.2 10.2 13.5 13.5" />
  </svg>
);

export const ClearIcon = () => (
  <svg {...frame}>
    <path d="M4.5 4.5l7 7M11.5 4.5l-7 7" />
  </svg>
);

export const CopyIcon = () => (
  <svg {...frame}>
    <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
    <path d="M10.5 3.5v-.5a1 1 0 0 0-1-1h-6a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h.5" />
  </svg>
);

export const CheckIcon = () => (
  <svg {...frame}>
    <path d="M3.5 8.5l3 3 6-7" />
  </svg>
);

export const FolderIcon = () => (
  <svg {...frame}>
    <path d="M2.5 4.5a1 1 0 0 1 1-1h3l1.5 1.5h4.5a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1h-9a1 1 0 0 1-1-1z" />
  </svg>
);

export const StopIcon = () => (
  <svg {...frame}>
    <rect x="4" y="4" width="8" height="8" rx="1.5" fill="currentColor" stroke="none" />
  </svg>
);

export const ArrowDownIcon = () => (
  <svg {...frame}>
    <path d="M8 3v9.5M4 8.5l4 4 4-4" />
  </svg>
);
