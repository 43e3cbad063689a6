// The console's flows with the launcher: the connect sequence (listen, queue, snapshot,
// replay, show), the toolbar's commands and the deferred search.
import { failureText } from "../../failure";
import type { ConsoleModel } from "./model";

type Unlisten = () => void;

/** What the console needs of the launcher and its window; tests script it. */
export interface ConsoleHost {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  show(): Promise<void>;
  focus(): Promise<void>;
  /** Runs `fn` when the next frame is drawn. */
  nextFrame(fn: () => void): void;
}

export const gameEvents = ["game:started", "game:log", "game:exit"] as const;
type GameEvent = (typeof gameEvents)[number];

/** A performance mark, for measuring the console in its window. */
function mark(name: string): void {
  globalThis.performance?.mark?.(name);
}

function apply(model: ConsoleModel, event: GameEvent, payload: unknown): void {
  if (event === "game:started") model.applyStarted(payload);
  else if (event === "game:log") model.applyLog(payload);
  else model.applyExit(payload);
}

/**
 * Listens to the game events, applies the snapshot, replays what arrived meanwhile and then
 * applies events as they come; shows and focuses the window on the next frame. `leave` stops
 * listening, also while the sequence is still under way; `connected` settles when it is done.
 */
export function connectConsole(
  model: ConsoleModel,
  host: ConsoleHost,
): { leave: Unlisten; connected: Promise<void> } {
  const queue: [GameEvent, unknown][] = [];
  let live = false;
  let left = false;
  const stops: Unlisten[] = [];
  const leave = () => {
    left = true;
    for (const stop of stops.splice(0)) stop();
  };

  const connected = (async () => {
    let listenFailure: string | null = null;
    await Promise.all(
      gameEvents.map(async (event) => {
        try {
          const stop = await host.listen(event, (payload) => {
            if (left) return;
            if (live) apply(model, event, payload);
            else queue.push([event, payload]);
          });
          if (left) stop();
          else stops.push(stop);
        } catch (error) {
          listenFailure ??= failureText(error);
        }
      }),
    );
    if (left) return;

    let answer: { ok: true; value: unknown } | { ok: false; error: unknown };
    try {
      answer = { ok: true, value: await host.invoke("game_console_snapshot") };
    } catch (error) {
      answer = { ok: false, error };
    }
    if (left) return;
    mark("console:snapshot-answered");
    if (answer.ok) model.applySnapshot(answer.value);
    else model.snapshotFailed(failureText(answer.error));
    if (listenFailure !== null) model.setTrouble(listenFailure);

    for (const [event, payload] of queue.splice(0)) apply(model, event, payload);
    live = true;

    host.nextFrame(() => {
      // The frame that shows the snapshot is painted once this frame's work has run.
      setTimeout(() => mark("console:snapshot-painted"), 0);
      if (left) return;
      void host
        .show()
        .then(() => host.focus())
        .catch(() => {});
    });
  })();
  return { leave, connected };
}

/** A toolbar command ("stop", "open_game_logs"): its failure goes to the footer, a success clears it. */
export async function runToolbarCommand(
  model: ConsoleModel,
  host: Pick<ConsoleHost, "invoke">,
  cmd: "stop" | "open_game_logs",
): Promise<boolean> {
  try {
    await host.invoke(cmd);
    if (model.trouble !== null) model.setTrouble(null);
    return true;
  } catch (error) {
    model.setTrouble(failureText(error));
    return false;
  }
}

export const copyFailedText = "Не удалось скопировать строки";

/** "Копировать": the visible lines to the clipboard; a failure goes to the footer. */
export async function copyVisibleLines(
  model: ConsoleModel,
  clipboard: { writeText(text: string): Promise<void> },
): Promise<boolean> {
  try {
    await clipboard.writeText(model.visibleText());
    if (model.trouble !== null) model.setTrouble(null);
    return true;
  } catch {
    model.setTrouble(copyFailedText);
    return false;
  }
}

/** How long typing must pause before the search runs over the log. */
export const searchDelayMs = 150;

/** The search field's text, applied to the model once typing pauses. */
export class DeferredSearch {
  #timer: ReturnType<typeof setTimeout> | undefined;
  constructor(
    private readonly model: ConsoleModel,
    private readonly delayMs = searchDelayMs,
  ) {}

  typed(text: string): void {
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => this.model.setQuery(text), this.delayMs);
  }

  /** Applies `text` at once (the clear button, Escape, "Показать весь журнал"). */
  now(text: string): void {
    clearTimeout(this.#timer);
    this.model.setQuery(text);
  }

  /** Drops what is still waiting ("Показать весь журнал", leaving the view). */
  cancel(): void {
    clearTimeout(this.#timer);
  }
}
