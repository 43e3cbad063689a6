// The download speed and time left shown while a build syncs: a smoothed rate measured over
// windows of at least 0.35 s, so that bursts of small files do not make the numbers jump.

export interface SpeedShown {
  bytesPerSecond?: number;
  secondsLeft?: number;
}

const minWindowMs = 350;

export function speedEstimator(now: () => number = Date.now) {
  let base: { bytes: number; at: number } | null = null;
  let rate = 0;
  return (done: number, total: number): SpeedShown => {
    const t = now();
    if (!base || done < base.bytes) base = { bytes: done, at: t };
    const elapsed = t - base.at;
    if (elapsed >= minWindowMs) {
      const measured = (done - base.bytes) / (elapsed / 1000);
      rate = rate === 0 ? measured : 0.7 * rate + 0.3 * measured;
      base = { bytes: done, at: t };
    }
    if (rate > 0) return { bytesPerSecond: rate, secondsLeft: Math.max(0, total - done) / rate };
    return {};
  };
}
