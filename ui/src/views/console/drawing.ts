// When the console draws a change of its model. A batch of the game's lines is drawn at once,
// unless one was drawn since the last frame: in a flood, batches come faster than frames, and
// those that come meanwhile are drawn together at the next frame instead of one drawing each.
// Anything else is drawn at once.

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
