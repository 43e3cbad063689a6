// Our own drawing of the hero: a floating island at dusk with a lantern-lit tower, a
// waterfall falling off its edge and small islands around it. Colours come from the theme,
// so the same drawing serves the light and the dark look.

export function Artwork({ class: className = "artwork" }: { class?: string }) {
  return (
    <svg
      class={className}
      viewBox="0 0 640 520"
      role="img"
      aria-hidden="true"
      preserveAspectRatio="xMidYMid meet"
    >
      <defs>
        <linearGradient id="art-sky" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="var(--art-sky-top)" />
          <stop offset="1" stop-color="var(--art-sky-bottom)" />
        </linearGradient>
        <linearGradient id="art-rock" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="var(--art-rock-top)" />
          <stop offset="1" stop-color="var(--art-rock-bottom)" />
        </linearGradient>
        <linearGradient id="art-fall" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="var(--art-water)" stop-opacity="0.95" />
          <stop offset="1" stop-color="var(--art-water)" stop-opacity="0" />
        </linearGradient>
        <radialGradient id="art-glow" cx="0.5" cy="0.5" r="0.5">
          <stop offset="0" stop-color="var(--ts-primary)" stop-opacity="0.55" />
          <stop offset="1" stop-color="var(--ts-primary)" stop-opacity="0" />
        </radialGradient>
      </defs>

      <circle cx="320" cy="250" r="230" fill="url(#art-sky)" />
      <circle cx="470" cy="120" r="34" fill="var(--art-moon)" />
      <circle cx="482" cy="112" r="30" fill="url(#art-sky)" opacity="0.9" />
      <g fill="var(--art-star)">
        <circle cx="190" cy="110" r="2.2" />
        <circle cx="240" cy="70" r="1.6" />
        <circle cx="400" cy="80" r="1.8" />
        <circle cx="150" cy="190" r="1.4" />
        <circle cx="520" cy="210" r="1.8" />
        <circle cx="350" cy="48" r="1.3" />
      </g>

      <g fill="var(--art-cloud)">
        <ellipse cx="150" cy="300" rx="70" ry="14" />
        <ellipse cx="190" cy="292" rx="40" ry="12" />
        <ellipse cx="505" cy="330" rx="60" ry="12" />
      </g>

      {/* the small islands */}
      <g>
        <path d="M88 236h64l-10 14-22 22-20-18z" fill="url(#art-rock)" />
        <path d="M86 232c14-8 54-8 68 0v6H86z" fill="var(--art-grass)" />
        <path d="M120 232l-4-26 14 20z" fill="var(--art-tree-dark)" />
        <path d="M496 270h58l-8 12-20 20-22-18z" fill="url(#art-rock)" />
        <path d="M494 266c12-7 50-7 62 0v6h-62z" fill="var(--art-grass)" />
      </g>

      {/* the waterfall behind the main island */}
      <path d="M394 330h26v170h-26z" fill="url(#art-fall)" />

      {/* the main island */}
      <path
        d="M176 318c40-18 250-22 300 0l-24 34-40 22-18 40-36 26-26 44-20-40-38-18-30-40-42-22z"
        fill="url(#art-rock)"
      />
      <path d="M236 360l22 30M300 370l6 44M380 360l-16 34" stroke="var(--art-rock-line)" stroke-width="4" stroke-linecap="round" />
      <path
        d="M168 318c30-26 90-34 160-34s132 8 156 34c-10 8-30 12-48 12H214c-20 0-38-4-46-12z"
        fill="var(--art-grass)"
      />
      <path d="M196 316c40-12 220-12 264 0" stroke="var(--art-grass-light)" stroke-width="5" fill="none" stroke-linecap="round" />

      {/* trees */}
      <g>
        <path d="M214 310l18-62 18 62z" fill="var(--art-tree-dark)" />
        <path d="M240 312l14-46 14 46z" fill="var(--art-tree)" />
        <path d="M428 310l16-54 16 54z" fill="var(--art-tree)" />
        <path d="M452 314l12-38 12 38z" fill="var(--art-tree-dark)" />
      </g>

      {/* the tower with its lantern */}
      <circle cx="330" cy="176" r="46" fill="url(#art-glow)" />
      <path d="M308 300v-96h44v96z" fill="var(--art-stone)" />
      <path d="M300 206l30-44 30 44z" fill="var(--ts-primary)" />
      <path d="M318 300v-26a12 12 0 0 1 24 0v26z" fill="var(--art-door)" />
      <rect x="322" y="222" width="16" height="20" rx="8" fill="var(--art-window)" />
      <path d="M308 250h44M308 276h12M340 276h12" stroke="var(--art-stone-line)" stroke-width="3" />

      {/* a path of stones */}
      <g fill="var(--art-path)">
        <ellipse cx="330" cy="306" rx="14" ry="4" />
        <ellipse cx="352" cy="314" rx="10" ry="3" />
        <ellipse cx="374" cy="320" rx="8" ry="3" />
      </g>
    </svg>
  );
}

/** The backdrop's wave along the bottom of the window. */
export function Wave() {
  return (
    <svg class="backdrop-wave" viewBox="0 0 1440 220" preserveAspectRatio="none" aria-hidden="true">
      <path
        d="M0 120c160-50 320-70 480-40s320 90 480 70 320-90 480-70v140H0z"
        fill="var(--ts-bg-tint)"
        opacity="0.75"
      />
      <path d="M0 160c200-40 400-30 600 0s440 40 840-10v70H0z" fill="var(--ts-bg-tint)" />
    </svg>
  );
}
