// The one place that knows how the web-view shell exposes itself to the page. The shell
// injects, before any page script runs, a frozen global object `window.__TESSARON__` of this
// shape; every other module reaches the shell through `nativeBridge()` only.
//
//   interface ShellBridge {
//     // Runs a launcher command. `args` is a plain JSON object; a progress channel argument
//     // travels as the text "__CHANNEL__:<id>" (a `Channel` turns itself into it through
//     // toJSON). Resolves with the command's JSON answer, rejects with its JSON error value
//     // (a text, a {message, retry} object, a {kind, message} object).
//     invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
//
//     // A progress channel: the shell calls `onmessage` with every message the command
//     // sends on it, in order. `id` is a positive integer.
//     Channel: new (onmessage?: (message: unknown) => void) => {
//       readonly id: number;
//       onmessage: (message: unknown) => void;
//       toJSON(): string; // "__CHANNEL__:<id>"
//     };
//
//     // Listens to an event sent to this window (or to all windows); `handler` gets
//     // {event, payload}. Answers a promise of the function that stops listening.
//     listen(event: string, handler: (e: { event: string; payload: unknown }) => void):
//       Promise<() => void>;
//     once(event: string, handler: (e: { event: string; payload: unknown }) => void):
//       Promise<() => void>;
//     // Sends an event to every window, or to the window with the given label.
//     emit(event: string, payload?: unknown): Promise<void>;
//     emitTo(label: string, event: string, payload?: unknown): Promise<void>;
//
//     // The window this page runs in: its label ("main", "console") and its operations.
//     // `onResized` calls `handler` after every resize and answers the unlisten promise.
//     window: {
//       readonly label: string;
//       show(): Promise<void>; setFocus(): Promise<void>; minimize(): Promise<void>;
//       toggleMaximize(): Promise<void>; close(): Promise<void>;
//       isMaximized(): Promise<boolean>; startDragging(): Promise<void>;
//       onResized(handler: (size: unknown) => void): Promise<() => void>;
//     };
//
//     // The folder picker: answers the chosen path (or list of paths with `multiple`), or
//     // null when the player cancelled.
//     dialog: { open(options: { directory: boolean; multiple: boolean;
//                                defaultPath?: string | null }): Promise<string | string[] | null> };
//   }
//
// The shell's message-dialog plugin turns `window.alert` and `window.confirm` into native
// message and confirm dialogs; `message` and `confirm` below go through them.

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

export interface ShellChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
  toJSON(): string;
}

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => ShellChannel;
  listen(event: string, handler: (e: ShellEvent) => void): Awaitable<Unlisten>;
  emit(event: string, payload?: unknown): Awaitable<void>;
  emitTo(label: string, event: string, payload?: unknown): Awaitable<void>;
  window: NativeWindow & { readonly label: string };
  dialog: {
    open(options: DialogOptions): Awaitable<string | string[] | null>;
  };
}

/** What the page's modules use: the shell's bridge with payload-only listeners. */
export interface NativeBridge {
  readonly label: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  channel(onMessage: (message: unknown) => void): ShellChannel;
  listen(event: string, handler: (payload: unknown) => void): Awaitable<Unlisten>;
  emit(event: string, payload?: unknown): Awaitable<void>;
  emitTo(label: string, event: string, payload?: unknown): Awaitable<void>;
  window(): NativeWindow;
  openDialog(options: DialogOptions): Awaitable<string | string[] | null>;
  // The title is the window's own; native message dialogs carry none of their own.
  message(text: string, options?: { title?: string }): Awaitable<void>;
  confirm(text: string, options?: { title?: string }): Awaitable<boolean>;
}

declare global {
  interface Window {
    __TESSARON__?: ShellBridge;
  }
}

export const bridgeMissing = "launcher IPC bridge is not available";

/** The shell's bridge; throws when the page runs outside the launcher. */
export function nativeBridge(): NativeBridge {
  const page = globalThis.window;
  const shell = page?.__TESSARON__;
  if (!shell) throw new Error(bridgeMissing);
  return {
    label: shell.window.label,
    invoke: (cmd, args) => shell.invoke(cmd, args),
    channel: (onMessage) => new shell.Channel(onMessage),
    listen: (event, handler) => shell.listen(event, (e) => handler(e.payload)),
    emit: (event, payload) => shell.emit(event, payload),
    emitTo: (label, event, payload) => shell.emitTo(label, event, payload),
    window: () => shell.window,
    openDialog: (options) => shell.dialog.open(options),
    message: (text) => page.alert(text),
    confirm: (text) => page.confirm(text),
  };
}
