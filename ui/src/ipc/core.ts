// Launcher commands and their progress channels.
import { nativeBridge, type ShellChannel } from "./native";

/** A progress channel handed to a long-running command as an argument (`onEvent`). */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  readonly #native: ShellChannel;

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.#native = nativeBridge().channel((message) => this.onmessage(message as T));
    this.id = this.#native.id;
  }

  /** Stops delivering messages of this channel. */
  close(): void {
    this.#native.onmessage = () => {};
  }

  /** The text "__CHANNEL__:<id>" by which a command finds the channel. */
  toJSON(): string {
    return this.#native.toJSON();
  }
}

/** Runs a launcher command; rejects with the command's error value unchanged. */
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const plain: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    plain[key] = value instanceof Channel ? value.toJSON() : value;
  }
  return (await nativeBridge().invoke(cmd, plain)) as T;
}
