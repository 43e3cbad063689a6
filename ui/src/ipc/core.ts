// Launcher commands and their progress channels.
import { nativeBridge } from "./native";

/** A progress channel handed to a long-running command as an argument (`onEvent`). */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = nativeBridge().channel((message) => this.onmessage(message as T));
  }

  /** Stops delivering messages of this channel. */
  close(): void {
    nativeBridge().dropChannel(this.id);
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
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
