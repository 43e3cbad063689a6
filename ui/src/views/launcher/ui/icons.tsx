// The launcher's line icons.
const line = {
  fill: "none",
  stroke: "currentColor",
  "stroke-width": 1.8,
  "stroke-linecap": "round",
  "stroke-linejoin": "round",
  "aria-hidden": true,
} as const;

export const SpinnerIcon = () => (
  <svg class="spinner" width="20" height="20" viewBox="0 0 20 20" {...line}>
    <path d="M10 2.5a7.5 7.5 0 1 1-7.5 7.5" />
  </svg>
);

export const CheckIcon = ({ title }: { title?: string }) => (
  <svg width="16" height="16" viewBox="0 0 16 16" {...line} aria-hidden={!title} role={title ? "img" : undefined}>
    {title && <title>{title}</title>}
    <path d="M3.5 8.5l3 3 6-7" />
  </svg>
);

export const GearIcon = () => (
  <svg width="16" height="16" viewBox="0 0 16 16" {...line}>
    <circle cx="8" cy="8" r="2.3" />
    <path d="M8 1.8v1.6M8 12.6v1.6M1.8 8h1.6M12.6 8h1.6M3.6 3.6l1.1 1.1M11.3 11.3l1.1 1.1M3.6 12.4l1.1-1.1M11.3 4.7l1.1-1.1" />
  </svg>
);

export const PlayIcon = () => (
  <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
    <path d="M5 3.2v9.6L12.6 8z" fill="currentColor" />
  </svg>
);

export const PuzzleIcon = () => (
  <svg width="16" height="16" viewBox="0 0 16 16" {...line}>
    <path d="M3 5h3a1.5 1.5 0 1 1 3 0h3v3a1.5 1.5 0 1 1 0 3v2H3z" />
  </svg>
);

export const ChatIcon = () => (
  <svg width="22" height="22" viewBox="0 0 22 22" {...line}>
    <path d="M4 5.5h14v9H9l-4 3v-3H4z" />
    <circle cx="8.5" cy="10" r="0.6" fill="currentColor" />
    <circle cx="13.5" cy="10" r="0.6" fill="currentColor" />
  </svg>
);

export const ChevronIcon = () => (
  <svg width="12" height="12" viewBox="0 0 12 12" {...line}>
    <path d="M3 4.5l3 3 3-3" />
  </svg>
);
