// Events between the launcher and its windows: listen, listen once, emit to all or to one.
import { nativeBridge, type Unlisten } from "./native";

export type { Unlisten };

/** Calls `handler` with the payload of every `event`; answers the function that stops it. */
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<Unlisten> {
  return await nativeBridge().listen(event, (payload) => handler(payload as T));
}

/** Like `listen`, but stops after the first event. */
export async function once<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<Unlisten> {
  let stop: Unlisten | undefined;
  let fired = false;
  stop = await listen<T>(event, (payload) => {
    if (fired) return;
    fired = true;
    stop?.();
    handler(payload);
  });
  if (fired) stop();
  return stop;
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await nativeBridge().emit(event, payload);
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await nativeBridge().emitTo(label, event, payload);
}
