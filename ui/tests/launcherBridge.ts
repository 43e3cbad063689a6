// A scripted launcher for the view's flow tests: each command answers from a script (a value,
// a function of the arguments, or a promise the test settles later); calls, channels and
// event listeners are recorded.
import type { LauncherBridge } from "../src/views/launcher/flows";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface ScriptedChannel {
  send(message: unknown): void;
}

export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class Fails {
  constructor(readonly value: unknown) {}
}
export const fails = (value: unknown) => new Fails(value);

export function scriptedBridge(script: Record<string, Answer> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  const channels: ScriptedChannel[] = [];
  const bridge: LauncherBridge = {
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push([cmd, args]);
      if (!(cmd in script)) throw `command ${cmd} not scripted`;
      let answer = script[cmd];
      if (typeof answer === "function") answer = (answer as (a: typeof args) => unknown)(args);
      const value = await answer;
      if (value instanceof Fails) throw value.value;
      return value as T;
    },
    async listen(event, handler) {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    channel(onMessage) {
      const channel = { send: onMessage };
      channels.push(channel);
      return channel;
    },
  };
  const named = (cmd: string) => calls.filter(([name]) => name === cmd);
  const emit = (event: string, payload: unknown) => listeners.get(event)?.(payload);
  return { bridge, script, calls, named, channels, emit, listeners };
}

/** Lets every pending promise callback run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

export const build = (name: string, extra: Record<string, unknown> = {}) => ({
  name,
  minecraft: "1.20.1",
  loader: "fabric",
  sizeBytes: 1024,
  install: "missing",
  hasFeatures: false,
  available: true,
  platforms: ["linux-x64"],
  locked: false,
  lockReason: "",
  ...extra,
});
