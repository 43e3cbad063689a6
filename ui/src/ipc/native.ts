// The one place that knows how the web-view shell exposes itself to the page. The shell
// injects, before any page script runs, a global object `window.__TESSARON_IPC__` of this
// shape; every other module reaches the shell through `nativeBridge()` only.
//
//   interface NativeBridge {
//     // The label of the window this page runs in ("main", "console").
//     readonly label: string;
//
//     // Runs a launcher command. `args` is a plain JSON object; a progress channel argument
//     // is the object {"__channel__": <id>} with the id that `channel` returned. Resolves
//     // with the command's JSON answer, rejects with its JSON error value (a text, a
//     // {message, retry} object, a {kind, message} object).
//     invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
//
//     // Registers a progress channel; the shell calls `onMessage` with every message the
//     // command sends on it, in order. Answers the channel's id (a positive integer).
//     channel(onMessage: (message: unknown) => void): number;
//     // Forgets a channel; later messages for it are dropped.
//     dropChannel(id: number): void;
//
//     // Listens to an event sent to this window (or to all windows); `handler` gets the
//     // event's JSON payload. Answers the function that stops listening (or a promise of it).
//     listen(event: string, handler: (payload: unknown) => void):
//       (() => void) | Promise<() => void>;
//     // Sends an event to every window, or to the window with the given label.
//     emit(event: string, payload?: unknown): Promise<void>;
//     emitTo(label: string, event: string, payload?: unknown): Promise<void>;
//
//     // Operations on a window; without a label, on the current one.
//     window(label?: string): {
//       show(): Promise<void>;
//       setFocus(): Promise<void>;
//       minimize(): Promise<void>;
//       toggleMaximize(): Promise<void>;
//       close(): Promise<void>;
//       isMaximized(): Promise<boolean>;
//       startDragging(): Promise<void>;
//       // Calls `handler` after every resize of the window; answers the unlisten function.
//       onResized(handler: () => void): (() => void) | Promise<() => void>;
//     };
//
//     // Native dialogs. `openDialog` answers the chosen path (or list of paths with
//     // `multiple`), or null when the player cancelled.
//     openDialog(options: { directory: boolean; multiple: boolean; defaultPath?: string }):
//       Promise<string | string[] | null>;
//     message(text: string, options?: { title?: string }): Promise<void>;
//     confirm(text: string, options?: { title?: string }): Promise<boolean>;
//   }
//
// Plain synchronous answers are accepted wherever a promise is named.

type Awaitable<T> = T | Promise<T>;
export type Unlisten = () => void;

export interface NativeWindow {
  show(): Awaitable<void>;
  setFocus(): Awaitable<void>;
  minimize(): Awaitable<void>;
  toggleMaximize(): Awaitable<void>;
  close(): Awaitable<void>;
  isMaximized(): Awaitable<boolean>;
  startDragging(): Awaitable<void>;
  onResized(handler: () => void): Awaitable<Unlisten>;
}

export interface DialogOptions {
  directory: boolean;
  multiple: boolean;
  defaultPath?: string;
}

export interface NativeBridge {
  readonly label: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  channel(onMessage: (message: unknown) => void): number;
  dropChannel(id: number): void;
  listen(event: string, handler: (payload: unknown) => void): Awaitable<Unlisten>;
  emit(event: string, payload?: unknown): Awaitable<void>;
  emitTo(label: string, event: string, payload?: unknown): Awaitable<void>;
  window(label?: string): NativeWindow;
  openDialog(options: DialogOptions): Awaitable<string | string[] | null>;
  message(text: string, options?: { title?: string }): Awaitable<void>;
  confirm(text: string, options?: { title?: string }): Awaitable<boolean>;
}

declare global {
  interface Window {
    __TESSARON_IPC__?: NativeBridge;
  }
}

export const bridgeMissing = "launcher IPC bridge is not available";

/** The shell's bridge; throws when the page runs outside the launcher. */
export function nativeBridge(): NativeBridge {
  const bridge = globalThis.window?.__TESSARON_IPC__;
  if (!bridge) throw new Error(bridgeMissing);
  return bridge;
}
