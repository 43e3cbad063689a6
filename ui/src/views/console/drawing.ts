// When and where the console draws. A change of its model: a batch of the game's lines is
// drawn at once, unless one was drawn since the last frame (in a flood, batches come faster
// than frames, and those that come meanwhile are drawn together at the next frame instead of
// one drawing each); anything else is drawn at once. Where: the chunks near the visible area.
import type { Chunk, ConsoleModel } from "./model";

/** Chunks this close to the visible area are drawn. */
export const drawMarginPx = 1500;
/** The height of one line, which an undrawn chunk reserves per line. */
export const lineHeightPx = 18;

export interface Frames {
  request(fn: () => void): number;
  cancel(id: number): void;
}

/** Answers the model's listener (`batch`: only new lines) and a stop for leaving the view. */
export function drawingSchedule(
  frames: Frames,
  draw: () => void,
): { changed: (batch: boolean) => void; stop: () => void } {
  let frame = 0;
  let drawnSinceFrame = false;
  let waiting = false;
  const onFrame = () => {
    frame = 0;
    drawnSinceFrame = false;
    if (waiting) drawNow();
  };
  const drawNow = () => {
    waiting = false;
    drawnSinceFrame = true;
    if (frame === 0) frame = frames.request(onFrame);
    draw();
  };
  return {
    changed: (batch) => {
      if (batch && drawnSinceFrame) waiting = true;
      else drawNow();
    },
    stop: () => {
      if (frame !== 0) frames.cancel(frame);
      frame = 0;
      waiting = false;
    },
  };
}

/**
 * The chunks within the drawing margin of the visible area once they show the model's visible
 * lines: each will take its lines' height, and the log will stand at its end while following,
 * else at the same scroll position as far as the new height allows.
 */
export function nearChunks(
  scroller: { scrollTop: number; clientHeight: number },
  model: Pick<ConsoleModel, "chunks" | "visibleLines">,
  sticks: boolean,
): WeakSet<Chunk> {
  const near = new WeakSet<Chunk>();
  const heights = model.chunks.map((chunk) => model.visibleLines(chunk).length * lineHeightPx);
  const height = heights.reduce((sum, h) => sum + h, 0);
  const last = Math.max(0, height - scroller.clientHeight);
  const top = sticks ? last : Math.min(scroller.scrollTop, last);
  const from = top - drawMarginPx;
  const to = top + scroller.clientHeight + drawMarginPx;
  let y = 0;
  model.chunks.forEach((chunk, i) => {
    if (y <= to && y + heights[i] >= from) near.add(chunk);
    y += heights[i];
  });
  return near;
}
