import { afterEach, describe, expect, it } from "vitest";

import { Channel, invoke } from "../src/ipc/core";
import { once } from "../src/ipc/event";
import type { ShellBridge } from "../src/ipc/native";
import { currentLabel } from "../src/ipc/window";

function fakeBridge(label = "console") {
  const calls: [string, Record<string, unknown>][] = [];
  const channels = new Map<number, { onmessage: (message: unknown) => void }>();
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  class FakeChannel {
    readonly id: number;
    onmessage: (message: unknown) => void;
    constructor(onmessage?: (message: unknown) => void) {
      this.id = channels.size + 1;
      this.onmessage = onmessage ?? (() => {});
      channels.set(this.id, this);
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }
  const bridge = {
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      calls.push([cmd, JSON.parse(JSON.stringify(args))]);
      if (cmd === "fails") throw { message: "нет", retry: true };
      return { ok: cmd };
    },
    Channel: FakeChannel,
    listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set.add(handler));
      return () => void set.delete(handler);
    },
    window: { label },
  } as unknown as ShellBridge;
  (globalThis as { window?: unknown }).window = { __TESSARON__: bridge };
  const fire = (event: string, payload: unknown) =>
    [...(listeners.get(event) ?? [])].forEach((handler) => handler({ event, payload }));
  return { calls, channels, listeners, fire };
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("page bridge", () => {
  it("sends channels as their __CHANNEL__ text and delivers messages until closed", async () => {
    const fake = fakeBridge();
    const seen: unknown[] = [];
    const channel = new Channel<{ bytesDone: number }>((message) => seen.push(message));
    expect(await invoke("apply_update", { version: "2.0.5", onEvent: channel })).toEqual({
      ok: "apply_update",
    });
    expect(fake.calls).toEqual([
      ["apply_update", { version: "2.0.5", onEvent: "__CHANNEL__:1" }],
    ]);
    fake.channels.get(1)?.onmessage({ bytesDone: 5 });
    channel.close();
    fake.channels.get(1)?.onmessage({ bytesDone: 6 });
    expect(seen).toEqual([{ bytesDone: 5 }]);
  });

  it("rejects with the command's error value unchanged", async () => {
    fakeBridge();
    await expect(invoke("fails")).rejects.toEqual({ message: "нет", retry: true });
  });

  it("rejects when the page runs outside the launcher", async () => {
    await expect(invoke("branding")).rejects.toThrow("launcher IPC bridge is not available");
    expect(currentLabel()).toBe("main");
  });

  it("once delivers the first event only and stops listening", async () => {
    const fake = fakeBridge();
    const seen: unknown[] = [];
    await once("game:exit", (payload) => seen.push(payload));
    fake.fire("game:exit", 1);
    fake.fire("game:exit", 2);
    expect(seen).toEqual([1]);
    expect(fake.listeners.get("game:exit")?.size).toBe(0);
    expect(currentLabel()).toBe("console");
  });
});
