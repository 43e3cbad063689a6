// Following the end of the log: the log stays at its newest line until the player scrolls
// away on purpose, and counts the lines that arrive meanwhile.

/** Within this distance of the bottom the log counts as at its end. */
export const endSlackPx = 24;
/** A scroll this soon after a player's gesture is the player's own. */
export const gestureWindowMs = 700;

export class FollowState {
  following = true;
  /** Lines added while not following, shown on the floating button. */
  newLines = 0;
  #pointerDown = false;
  #lastGesture = -Infinity;

  /** Wheel upwards, a touch move, ArrowUp, PageUp or Home. */
  gesture(now: number): void {
    this.#lastGesture = now;
  }

  pointerPressed(now: number): void {
    this.#pointerDown = true;
    this.#lastGesture = now;
  }

  /** Answers whether the log should now go to its bottom. */
  pointerReleased(): boolean {
    this.#pointerDown = false;
    return this.following;
  }

  /** A scroll that left `fromBottom` pixels below the visible area. */
  scrolled(fromBottom: number, now: number): void {
    if (fromBottom <= endSlackPx) {
      this.following = true;
      this.newLines = 0;
    } else if (this.#pointerDown || now - this.#lastGesture <= gestureWindowMs) {
      this.following = false;
    }
  }

  /** Whether a change of the lines or a resize should take the log to its bottom. */
  get sticks(): boolean {
    return this.following && !this.#pointerDown;
  }

  linesAdded(count: number): void {
    if (!this.following) this.newLines += count;
  }

  /** Another filter or query: the old count no longer describes what is shown. */
  viewChanged(): void {
    this.newLines = 0;
  }

  /** A new game session, or the player asking for the newest lines. */
  resume(): void {
    this.following = true;
    this.newLines = 0;
  }
}
