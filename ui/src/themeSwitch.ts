// Flipping the theme, animated as a circle growing from the switch when the web view can.
import { currentTheme, otherTheme, setTheme } from "./theme";

const duration = 480;
const easing = "cubic-bezier(.4,0,.2,1)";

let running = false;

/** The radius from (x, y) to the farthest corner of a width × height window. */
export function coverRadius(x: number, y: number, width: number, height: number): number {
  return Math.hypot(Math.max(x, width - x), Math.max(y, height - y));
}

function animationAllowed(): boolean {
  return (
    typeof document.startViewTransition === "function" &&
    !window.matchMedia("(prefers-reduced-motion: reduce)").matches
  );
}

/** Switches to the other theme; `origin` is the switch the player used. */
export async function toggleTheme(origin?: Element | null): Promise<void> {
  if (running) return;
  const next = otherTheme(currentTheme());
  if (!origin || !animationAllowed()) {
    setTheme(next);
    return;
  }
  running = true;
  try {
    const box = origin.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    const radius = coverRadius(x, y, window.innerWidth, window.innerHeight);
    const transition = document.startViewTransition(() => setTheme(next));
    await transition.ready;
    const circle = (r: number) => `circle(${r}px at ${x}px ${y}px)`;
    await document.documentElement.animate(
      { clipPath: [circle(0), circle(radius)] },
      { duration, easing, pseudoElement: "::view-transition-new(root)" },
    ).finished;
  } catch {
    if (currentTheme() !== next) setTheme(next);
  } finally {
    running = false;
  }
}
