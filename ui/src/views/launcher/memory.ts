// The memory slider of a build's settings.
import type { MemorySettings } from "./types";

export const memoryMin = 1024;
export const memoryStep = 512;

/** The slider's ends and start: never below 1024, never above the larger of 1024 and the limit. */
export function memoryRange(settings: MemorySettings): { min: number; max: number; start: number } {
  const max = Math.max(memoryMin, settings.allowedMemoryMb);
  const wanted = Math.min(settings.maxMemoryMb ?? settings.defaultMemoryMb, settings.allowedMemoryMb);
  return { min: memoryMin, max, start: Math.min(max, Math.max(memoryMin, wanted)) };
}
