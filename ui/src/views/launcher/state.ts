// The launcher view's one state object; every screen renders from it.
import type { Failure } from "../../failure";
import type {
  Account,
  BuildSummary,
  Endpoint,
  GameExit,
  LogLine,
  NewsEntry,
  PlayerCounts,
  UpdateOffer,
} from "./types";

export type Phase = "connecting" | "updating" | "login" | "home" | "syncing" | "running";

export interface SyncShown {
  stage: string;
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
  currentPath: string;
  bytesPerSecond?: number;
  secondsLeft?: number;
}

export type LogReport =
  | { state: "idle" }
  | { state: "sending" }
  | { state: "sent"; message: string }
  | { state: "failed"; message: string };

/** Which dialog the player asks for. */
export type ModalRequest =
  | { kind: "general" }
  | { kind: "build"; profile: string }
  | { kind: "features"; profile: string }
  | { kind: "news" };

/**
 * A dialog as opened. `opening` tells one opening from every other, also from an earlier one of
 * the same dialog, so that a save's answer reaches only the dialog that saved; `saving` and
 * `saveError` belong to this opening's save.
 */
export type Modal = ModalRequest & { opening: number; saving: boolean; saveError: string | null };
export type ModalOf<K extends Modal["kind"]> = Extract<Modal, { kind: K }>;

export interface Crash {
  session: number;
  code: number;
  log: LogLine[];
  build: string;
  loader: string;
  version: string;
}

export interface LauncherState {
  phase: Phase;
  endpoint: Endpoint | null;
  account: Account | null;
  /** From the sign-out's press to the logout's answer: nobody counts as signed in. */
  signingOut: boolean;
  face: string | null;
  faceCheckedAt: number;
  builds: BuildSummary[];
  selected: string | null;
  staleBuilds: string[];
  players: PlayerCounts | null;
  news: NewsEntry[];
  unreadNews: number;
  sync: SyncShown | null;
  syncRun: number;
  cancelRequested: boolean;
  runningSession: number | null;
  /** The build of the running game; the selection may move on while it runs. */
  runningBuild: string | null;
  lastExit: GameExit | null;
  error: Failure | null;
  logReport: LogReport;
  twoFactor: boolean;
  modal: Modal | null;
  menuOpen: boolean;
  crash: Crash | null;
  crashSending: boolean;
  crashSent: string | null;
  crashError: string | null;
  update: UpdateOffer | null;
  updateProgress: { done: number; total: number } | null;
  updateDismissed: boolean;
}

export const initialState = (): LauncherState => ({
  phase: "connecting",
  endpoint: null,
  account: null,
  signingOut: false,
  face: null,
  faceCheckedAt: 0,
  builds: [],
  selected: null,
  staleBuilds: [],
  players: null,
  news: [],
  unreadNews: 0,
  sync: null,
  syncRun: 0,
  cancelRequested: false,
  runningSession: null,
  runningBuild: null,
  lastExit: null,
  error: null,
  logReport: { state: "idle" },
  twoFactor: false,
  modal: null,
  menuOpen: false,
  crash: null,
  crashSending: false,
  crashSent: null,
  crashError: null,
  update: null,
  updateProgress: null,
  updateDismissed: false,
});

/** Holds the state and tells subscribers after every change. */
export class Store<S extends object> {
  #state: S;
  readonly #listeners = new Set<(state: S) => void>();

  constructor(state: S) {
    this.#state = state;
  }

  get(): S {
    return this.#state;
  }

  set(patch: Partial<S> | ((state: S) => Partial<S>)): void {
    const change = typeof patch === "function" ? patch(this.#state) : patch;
    this.#state = { ...this.#state, ...change };
    for (const listener of this.#listeners) listener(this.#state);
  }

  subscribe(listener: (state: S) => void): () => void {
    this.#listeners.add(listener);
    return () => void this.#listeners.delete(listener);
  }
}
