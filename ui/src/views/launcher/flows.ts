// The launcher view's flows: everything the player does and every background refresh, as
// functions over the store and the bridge to the launcher. No DOM here: the components call
// these, and the tests drive them on a scripted bridge.
import { failureText, toFailure, toLoginFailure } from "../../failure";
import { readSnapshotGame, type SnapshotGame } from "../../gameLog";
import { AnswerOrder } from "./answers";
import { buildBlock, canEditBuild, canSignOut, canStartRun, defaultSelection, keptSelection } from "./builds";
import { speedEstimator } from "./speed";
import type { FeatureMap } from "./features";
import {
  type Crash,
  initialState,
  type LauncherState,
  type Modal,
  type ModalOf,
  type ModalRequest,
  type SyncShown,
  Store,
} from "./state";
import type {
  Account,
  AuthStatus,
  BuildSummary,
  Endpoint,
  GameExit,
  GeneralSettings,
  LogLine,
  NewsEntry,
  PlayerCounts,
  SyncEvent,
  UpdateOffer,
} from "./types";

/** What the flows need of the shell: commands, events and progress channels. */
export interface LauncherBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** A new progress channel to pass as a command's `onEvent`. */
  channel(onMessage: (message: unknown) => void): unknown;
}

interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface LauncherDeps {
  storage?: KeyValueStore | null;
  now?: () => number;
  warn?: (text: string, error?: unknown) => void;
  /** Notes a moment of the start (the start-up benchmark reads them). */
  mark?: (name: string) => void;
}

export const newsSeenKey = "tessaron.news.seen";
export const playersEveryMs = 30_000;
export const buildsEveryMs = 20_000;
export const faceEveryMs = 120_000;
const crashTailLines = 40;

function readSeen(storage: KeyValueStore | null | undefined): string[] {
  try {
    const value: unknown = JSON.parse(storage?.getItem(newsSeenKey) ?? "[]");
    return Array.isArray(value) ? value.map(String) : [];
  } catch {
    return [];
  }
}

const ignore = () => {};

export type Launcher = ReturnType<typeof createLauncher>;

export function createLauncher(bridge: LauncherBridge, deps: LauncherDeps = {}) {
  const store = new Store<LauncherState>(initialState());
  const now = deps.now ?? Date.now;
  const warn = deps.warn ?? ((text, error) => console.error(text, error));
  const get = () => store.get();
  const set = (patch: Partial<LauncherState>) => store.set(patch);
  const call = <T>(cmd: string, args?: Record<string, unknown>) => bridge.invoke<T>(cmd, args);

  const timers: ReturnType<typeof setInterval>[] = [];
  let unlisten: (() => void) | null = null;
  let started = false;
  let gone = false;

  // ---- refreshes (failures are ignored) ----

  // A session lasts from the answer that names the account (a sign-in or the restore) to the
  // sign-out. Every refresh answers for the session it was asked in and for its own request:
  // a slow answer for the previous account, or an older one, is dropped (see AnswerOrder). A
  // sign-out and a sign-in as the same account begin a new session too: the sign-out forgot
  // what was shown of the account and the sign-in asks for all of it again at once.
  let session = 0;
  const newSession = () => void ++session;
  const order = () => new AnswerOrder(() => session);
  const playersOrder = order();
  const listsOrder = order();
  const faceOrder = order();
  const newsOrder = order();

  async function refreshPlayers() {
    const current = playersOrder.ask();
    try {
      const players = await call<PlayerCounts>("player_counts");
      if (current()) set({ players });
    } catch {
      /* the counts stay as they were */
    }
  }

  /** The build list; `current()` (called once, right before applying) says whether it may be. */
  async function listBuilds(): Promise<{ builds: BuildSummary[]; current: () => boolean }> {
    const current = listsOrder.ask();
    return { builds: await call<BuildSummary[]>("list_builds"), current };
  }

  async function refreshBuildsAnyPhase() {
    try {
      const { builds, current } = await listBuilds();
      if (current()) set({ builds, selected: keptSelection(builds, get().selected) });
    } catch {
      /* the list stays as it was */
    }
  }

  async function refreshBuilds() {
    if (get().phase !== "home") return;
    await refreshBuildsAnyPhase();
  }

  async function refreshFace(force: boolean) {
    const { account, faceCheckedAt } = get();
    if (!account) return;
    const at = now();
    if (!force && faceCheckedAt !== 0 && at - faceCheckedAt < faceEveryMs) return;
    set({ faceCheckedAt: at });
    const current = faceOrder.ask();
    try {
      const face = await call<string | null>("player_face");
      if (current()) set({ face: face || null });
    } catch {
      /* the letter stays */
    }
  }

  async function refreshNews() {
    const current = newsOrder.ask();
    try {
      const news = await call<NewsEntry[]>("news");
      if (!current()) return;
      const seen = new Set(readSeen(deps.storage));
      set({ news, unreadNews: news.filter((entry) => !seen.has(entry.id)).length });
    } catch {
      /* no news column */
    }
  }

  function afterSignIn() {
    void refreshPlayers();
    void refreshNews();
    void refreshFace(true);
  }

  // ---- start ----

  async function start() {
    if (started) return;
    started = true;
    const bound = bridge
      .listen("game:exit", (payload) => void gameExit(payload as GameExit))
      .then(
        (stop) => (gone ? stop() : (unlisten = stop)),
        (error) => warn("listener bind failed", error),
      );
    // Asked once the listener is bound, so that no exit of the game falls between the two.
    snapshot = bound.then(() => call("game_console_snapshot")).then(readSnapshotGame, () => null);
    timers.push(setInterval(() => void refreshPlayers(), playersEveryMs));
    timers.push(setInterval(() => void refreshBuilds(), buildsEveryMs));

    let endpoints: Endpoint[];
    try {
      endpoints = await call<Endpoint[]>("probe_endpoints");
    } catch (error) {
      await toLogin({ error: toFailure(error) });
      return;
    }
    set({ endpoint: endpoints.find((entry) => entry.isCurrent) ?? endpoints[0] ?? null });

    let offer: UpdateOffer | null = null;
    try {
      offer = await call<UpdateOffer | null>("check_update");
    } catch {
      /* no offer */
    }
    if (offer) set({ update: offer });
    if (offer?.canInstall) {
      await installUpdate(offer);
      return;
    }
    await restore();
  }

  async function installUpdate(offer: UpdateOffer) {
    set({ phase: "updating", updateProgress: { done: 0, total: 0 } });
    const onEvent = bridge.channel((message) => {
      const { bytesDone, bytesTotal } = message as { bytesDone: number; bytesTotal: number };
      set({ updateProgress: { done: bytesDone, total: bytesTotal } });
    });
    try {
      await call("apply_update", { version: offer.version, onEvent });
      // The launcher ends and starts its new version.
    } catch (error) {
      set({ updateProgress: null, update: null, error: toFailure(error) });
      await restore();
    }
  }

  // The launcher outlives its page: a page loaded again (its web process ended) starts as at a
  // launch while the launcher's game may still run, with somebody signed in or nobody. The
  // console's snapshot is asked at the start (only its game and status are read; its lines may
  // be 50,000), and neither the restore nor a sign-in shows home before it answered: a running
  // game is taken as this page's own, so that Play never starts a sync of the build under it.
  // A failed snapshot counts as no game.
  let snapshot: Promise<SnapshotGame | null> = Promise.resolve(null);
  let learned: Promise<GameExit | null> | null = null;
  // A game the snapshot shows as exited while its exit has not reached the page: the watch marks
  // the game exited before it frees the slot and sends the exit, so that exit may still come,
  // and is settled then. One sent while no page was there never comes, so the page neither waits
  // for it nor offers that game's crash. A newer run drops it, as it drops a held crash.
  let unheardExit: number | null = null;

  /**
   * Takes the snapshot's game as this page's own, once, when the page knows whether somebody is
   * signed in: a running game goes to the running bar, at home or at the next sign-in. Answers
   * that game's exit when it was heard before the snapshot, for the caller to settle once its
   * screen is shown, as when a game ends before its launch answers: a crash is shown, or held
   * while nobody is signed in.
   */
  function learnGame(): Promise<GameExit | null> {
    learned ??= snapshot.then((game) => {
      if (game === null) return null;
      const exit = get().lastExit;
      if (exit !== null && exit.session === game.session) return exit;
      if (game.status.state === "running") set({ runningSession: game.session, runningBuild: game.build });
      else if (game.status.state === "exited") unheardExit = game.session;
      return null;
    });
    return learned;
  }

  /** The sign-in form at the start: the launcher's game is learned there too, a crash held. */
  async function toLogin(patch: Partial<LauncherState> = {}) {
    set({ phase: "login", ...patch });
    const ended = await learnGame();
    if (ended) await settleExit(ended);
  }

  async function restore() {
    let status: AuthStatus;
    try {
      status = await call<AuthStatus>("restore_session");
    } catch (error) {
      await toLogin({ error: toFailure(error) });
      return;
    }
    if (!status.signedIn) {
      await toLogin();
      return;
    }
    newSession();
    const account: Account | null = status.username
      ? { uuid: status.uuid ?? "", name: status.username, endpointId: get().endpoint?.id ?? "" }
      : null;
    let listed: Partial<LauncherState> = { builds: [], selected: null };
    let error = get().error;
    try {
      const { builds, current } = await listBuilds();
      listed = current() ? { builds, selected: defaultSelection(builds) } : {};
    } catch (failure) {
      error = { message: toFailure(failure).message, retry: false };
    }
    deps.mark?.("builds-listed");
    const ended = await learnGame();
    set({ account, ...listed, error, phase: get().runningSession !== null ? "running" : "home" });
    afterSignIn();
    if (ended) await settleExit(ended);
  }

  // ---- sign-in and sign-out ----

  async function signIn(username: string, password: string, code: string) {
    set({ error: null });
    try {
      const account = await call<Account>("login", { username, password, code });
      newSession();
      // A page loaded again may be signed in before its snapshot answers: home waits for it.
      const [{ builds, current }] = await Promise.all([listBuilds(), learnGame()]);
      set({
        account,
        ...(current() ? { builds, selected: defaultSelection(builds) } : {}),
        // A game started before the sign-out, or found by a page loaded again, still runs; its
        // exit is settled as usual.
        phase: get().runningSession !== null ? "running" : "home",
        twoFactor: false,
      });
    } catch (failure) {
      const { kind, message } = toLoginFailure(failure);
      set({ error: { message, retry: false }, twoFactor: kind === "secondFactor" });
      return;
    }
    if (heldCrash) showCrash(heldCrash);
    afterSignIn();
  }

  // From the sign-out's start nobody counts as signed in, though the launcher answers the
  // logout later: a crash settled meanwhile is held (see settleExit), and a crash dialog not
  // reported yet goes back to being held, so that neither stands over the sign-in form and the
  // next sign-in offers it. A crash whose report went out is closed: it was sent while signed in,
  // and offering it again would send it twice; one whose report is still on its way is closed
  // too, and held again should that report fail (see reportCrash). So no crash is shown, and
  // none can be reported, while signed out. Nor does a run start or a build's setting change
  // meanwhile (see canStartRun and canEditBuild), and a run on its way keeps the sign-out back.
  const signedOut = () => get().signingOut || get().phase === "login";

  async function signOut() {
    if (!canSignOut(get())) return;
    set({ signingOut: true, menuOpen: false });
    const { crash, crashSending, crashSent } = get();
    if (crash && crashSending) reportOnItsWay = crash;
    else if (crash && crashSent === null) heldCrash = crash;
    closeCrash();
    await call("logout").catch(ignore);
    newSession();
    set({
      signingOut: false,
      account: null,
      face: null,
      faceCheckedAt: 0,
      phase: "login",
      error: null,
      twoFactor: false,
      modal: null,
    });
  }

  // ---- play, repair and cancel ----

  function beginRun(): number {
    const run = get().syncRun + 1;
    heldCrash = null;
    reportOnItsWay = null;
    unheardExit = null;
    set({
      phase: "syncing",
      syncRun: run,
      sync: null,
      error: null,
      crash: null,
      crashSending: false,
      crashSent: null,
      crashError: null,
      cancelRequested: false,
    });
    return run;
  }

  const latest = (run: number) => get().syncRun === run;

  function syncChannel(run: number, finalStage: string) {
    const estimate = speedEstimator(now);
    return bridge.channel((message) => {
      if (!latest(run)) return;
      const event = message as SyncEvent;
      if (event.event === "started") {
        set({ sync: blankSync("planning") });
      } else if (event.event === "progress") {
        const data = event.data;
        set({ sync: { ...data, ...estimate(data.bytesDone, data.bytesTotal) } });
      } else if (event.event === "finished") {
        set({ sync: { ...(get().sync ?? blankSync(finalStage)), stage: finalStage } });
      }
    });
  }

  function dropStale(profile: string) {
    set({ staleBuilds: get().staleBuilds.filter((name) => name !== profile) });
  }

  function failRun(run: number, failure: unknown) {
    if (!latest(run)) return;
    set({ phase: "home", sync: null });
    if (!get().cancelRequested) set({ error: toFailure(failure) });
  }

  async function play() {
    const { selected, builds } = get();
    if (!canStartRun(get()) || selected === null) return;
    const build = builds.find((entry) => entry.name === selected);
    const block = build ? buildBlock(build) : null;
    if (block) {
      set({ error: { message: block.reason, retry: false } });
      return;
    }
    const run = beginRun();
    try {
      await call("sync_profile", { profile: selected, onEvent: syncChannel(run, "launching") });
      if (!latest(run)) return;
      dropStale(selected);
      void refreshBuildsAnyPhase();
      if (get().cancelRequested) {
        set({ phase: "home", sync: null });
        return;
      }
      const session = await call<number>("launch", { profile: selected });
      if (!latest(run)) return;
      const exit = get().lastExit;
      if (exit && exit.session === session) {
        set({ phase: "home", sync: null });
        await settleExit(exit);
      } else {
        set({ phase: "running", runningSession: session, runningBuild: selected, sync: null });
      }
    } catch (failure) {
      failRun(run, failure);
    }
  }

  async function repair(profile: string) {
    if (!canStartRun(get())) return;
    set({ modal: null });
    const run = beginRun();
    try {
      await call<number>("repair_build", { profile });
      if (!latest(run)) return;
      if (!get().cancelRequested) {
        await call("sync_profile", { profile, onEvent: syncChannel(run, "done") });
        if (!latest(run)) return;
        dropStale(profile);
        const { builds, current } = await listBuilds();
        if (!latest(run)) return;
        if (current()) set({ builds, selected: keptSelection(builds, get().selected) });
      }
      set({ phase: "home", sync: null });
    } catch (failure) {
      failRun(run, failure);
    }
  }

  function cancel() {
    if (get().cancelRequested) return;
    set({ cancelRequested: true });
    void call("cancel_sync").catch(ignore);
  }

  // ---- the game's end and the crash report ----

  async function gameExit(payload: GameExit) {
    set({ lastExit: payload });
    const unheard = payload.session === unheardExit;
    if (unheard) unheardExit = null;
    if (unheard || payload.session === get().runningSession) await settleExit(payload);
  }

  // A crash that ends while nobody is signed in (the form, a sign-in or a sign-out on its way)
  // waits for the next sign-in, since only then can it be reported; a newer run drops it.
  let heldCrash: Crash | null = null;
  // The crash a sign-out closed while its report was on its way; a newer run drops it too.
  let reportOnItsWay: Crash | null = null;

  /** A crash not reported: held while nobody is signed in, else shown. */
  function offerCrash(crash: Crash) {
    if (signedOut()) heldCrash = crash;
    else showCrash(crash);
  }

  async function settleExit(exit: GameExit) {
    set({ runningSession: null, runningBuild: null });
    if (get().phase === "running") set({ phase: "home" });
    if (exit.code === 0 || exit.stopped) return;
    const run = get().syncRun;
    let log: LogLine[] = [];
    try {
      log = await call<LogLine[]>("game_log_tail", { lines: crashTailLines });
    } catch {
      /* a crash without lines */
    }
    // A run begun meanwhile has its own game; this one's log is already being replaced.
    if (get().syncRun !== run) return;
    const build = get().builds.find((entry) => entry.name === exit.build);
    const crash: Crash = {
      session: exit.session,
      code: exit.code,
      log,
      build: exit.build,
      loader: build?.loader ?? "",
      version: build?.minecraft ?? "",
    };
    offerCrash(crash);
  }

  function showCrash(crash: Crash) {
    heldCrash = null;
    set({ crash, crashSending: false, crashSent: null, crashError: null });
  }

  async function reportCrash() {
    const { crash, crashSending } = get();
    if (!crash || crashSending) return;
    set({ crashSending: true, crashError: null });
    // The answer belongs to this crash: once another crash is shown, or none, it is dropped.
    const stillShown = () => get().crash?.session === crash.session;
    let outcome: Partial<LauncherState>;
    let sent = false;
    try {
      const answer = await call<string>("report_crash", {
        build: crash.build,
        buildVersion: crash.version,
        loader: crash.loader,
        exitCode: crash.code,
        session: crash.session,
      });
      outcome = { crashSent: String(answer ?? "") };
      sent = true;
    } catch (failure) {
      outcome = { crashError: failureText(failure) };
    }
    if (stillShown()) {
      set({ ...outcome, crashSending: false });
    } else if (reportOnItsWay === crash) {
      // A sign-out closed it on the way: a report that did not go out leaves it unreported.
      reportOnItsWay = null;
      if (!sent) offerCrash(crash);
    }
  }

  const closeCrash = () => set({ crash: null, crashSending: false, crashSent: null, crashError: null });

  async function sendLauncherLog() {
    if (get().logReport.state === "sending") return;
    set({ logReport: { state: "sending" } });
    try {
      const message = await call<string>("send_launcher_log");
      set({ logReport: { state: "sent", message: String(message ?? "") } });
    } catch (failure) {
      set({ logReport: { state: "failed", message: failureText(failure) } });
    }
  }

  const toBanner = (cmd: string) => async () => {
    try {
      await call(cmd);
    } catch (failure) {
      set({ error: toFailure(failure) });
    }
  };

  // ---- small state changes ----

  function select(name: string) {
    const { phase } = get();
    if (phase !== "home" && phase !== "running") return;
    set({ selected: name });
  }

  function openNews() {
    const ids = get().news.map((entry) => entry.id);
    try {
      deps.storage?.setItem(newsSeenKey, JSON.stringify(ids));
    } catch {
      /* seen again next time */
    }
    set({ unreadNews: 0 });
    openModal({ kind: "news" });
  }

  // ---- dialogs ----

  let openings = 0;

  function openModal(request: ModalRequest) {
    set({ modal: { ...request, opening: ++openings, saving: false, saveError: null }, menuOpen: false });
  }

  const closeModal = () => set({ modal: null });

  /**
   * A dialog's save. The player may close the dialog before the answer and open another, or
   * the same one again: the answer closes the dialog, or shows its failure there, only while
   * the opening that saved is still the one shown.
   */
  async function saveDialog(dialog: Modal, save: () => Promise<void>) {
    const shown = () => {
      const modal = get().modal;
      return modal?.opening === dialog.opening ? modal : null;
    };
    const change = (patch: Pick<Modal, "saving" | "saveError">) => {
      const modal = shown();
      if (modal) set({ modal: { ...modal, ...patch } });
    };
    if (shown()?.saving !== false) return;
    change({ saving: true, saveError: null });
    try {
      await save();
      if (shown()) closeModal();
    } catch (failure) {
      change({ saving: false, saveError: failureText(failure) });
    }
  }

  /** A build's save, refused when its settings take no press (see canEditBuild). */
  async function saveBuild(dialog: ModalOf<"build" | "features">, save: () => Promise<void>) {
    if (canEditBuild(get())) await saveDialog(dialog, save);
  }

  const saveBuildMemory = (dialog: ModalOf<"build">, maxMemoryMb: number) =>
    saveBuild(dialog, async () => {
      await call("set_build_memory", { profile: dialog.profile, maxMemoryMb });
    });

  // The choice is saved whether or not its dialog is still shown, so the build is stale either way.
  const saveFeatures = (dialog: ModalOf<"features">, selected: FeatureMap) =>
    saveBuild(dialog, async () => {
      await call("set_build_features", { profile: dialog.profile, selection: { selected } });
      markStale(dialog.profile);
    });

  /** Saves what the player changed of the general settings, the folder first. */
  const saveGeneral = (
    dialog: ModalOf<"general">,
    settings: GeneralSettings,
    changed: { installDir: string | null; gameConsole: boolean | null },
  ) =>
    saveDialog(dialog, async () => {
      const { installDir, gameConsole } = changed;
      if (installDir !== null && installDir !== "" && installDir !== settings.installDir) {
        await call("set_install_dir", { path: installDir });
      }
      if (gameConsole !== null && gameConsole !== settings.gameConsole) {
        await call("set_game_console", { enabled: gameConsole });
      }
    });

  function markStale(profile: string) {
    const { staleBuilds } = get();
    if (!staleBuilds.includes(profile)) set({ staleBuilds: [...staleBuilds, profile] });
  }

  function focus() {
    void refreshBuilds();
    void refreshFace(false);
  }

  function dispose() {
    gone = true;
    for (const timer of timers) clearInterval(timer);
    timers.length = 0;
    unlisten?.();
    unlisten = null;
  }

  return {
    store,
    /**
     * A command for what a dialog asks by itself (its load, the cache cleanup), whose loading and
     * failure texts the dialog keeps; a save goes through the save functions, which keep its
     * state in the `Modal`.
     */
    invoke: call,
    start,
    signIn,
    signOut,
    play,
    repair,
    cancel,
    reportCrash,
    closeCrash,
    sendLauncherLog,
    stop: toBanner("stop"),
    openConsole: toBanner("open_game_console"),
    openLogs: toBanner("open_launcher_logs"),
    select,
    openNews,
    markStale,
    focus,
    dismissUpdate: () => set({ updateDismissed: true }),
    dismissError: () => set({ error: null }),
    openModal,
    closeModal,
    saveBuildMemory,
    saveFeatures,
    saveGeneral,
    setMenu: (menuOpen: boolean) => set({ menuOpen }),
    refreshPlayers,
    refreshBuilds,
    refreshNews,
    refreshFace,
    dispose,
  };
}

const blankSync = (stage: string): SyncShown => ({
  stage,
  filesDone: 0,
  filesTotal: 0,
  bytesDone: 0,
  bytesTotal: 0,
  currentPath: "",
});
