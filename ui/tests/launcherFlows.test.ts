import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { canEditBuild, canSignOut, canStartRun, heroControls } from "../src/views/launcher/builds";
import { buildSettingsView, loadOnce, stillLoading } from "../src/views/launcher/dialogs";
import { createLauncher, newsSeenKey } from "../src/views/launcher/flows";
import { canSubmit, typedCode } from "../src/views/launcher/loginForm";
import type { Modal, ModalOf } from "../src/views/launcher/state";
import { build, deferred, fails, scriptedBridge, settle } from "./launcherBridge";

const endpoints = [
  { id: "eu", baseUrl: "https://eu", healthy: true, latencyMs: 5, isCurrent: false },
  { id: "ru", baseUrl: "https://ru", healthy: true, latencyMs: 3, isCurrent: true },
];
const signedIn = { signedIn: true, username: "Alex", uuid: "u-1" };
const newsEntry = (id: string) => ({ id, title: id, body: "", publishedAtUnixNanos: 0, tag: null, link: null, bannerDataUri: null });

/** A command whose every call waits until the test settles it: `calls[i]` is the i-th call's answer. */
function heldCommand() {
  const calls: ReturnType<typeof deferred>[] = [];
  const answer = () => {
    const call = deferred();
    calls.push(call);
    return call.promise;
  };
  return { answer, calls };
}

function homeScript(extra: Record<string, unknown> = {}) {
  return {
    probe_endpoints: endpoints,
    check_update: null,
    restore_session: signedIn,
    list_builds: [build("alpha"), build("beta", { install: "installed" })],
    player_counts: { perBuild: {}, total: { online: 3, max: 10 } },
    news: [],
    player_face: "data:image/png;base64,AA==",
    game_console_snapshot: { session: 0, build: "", status: { state: "idle" }, dropped: 0, limit: 50_000, textLimit: 16_777_216, lines: [] },
    ...extra,
  };
}

async function started(script: Record<string, unknown>, storage: Storage | null = null, wait = true) {
  const fake = scriptedBridge(script);
  const view = createLauncher(fake.bridge, { storage, warn: () => {} });
  const running = view.start();
  if (wait) await running;
  await settle();
  return { ...fake, view, state: () => view.store.get() };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe("start", () => {
  it.each([
    {
      name: "probe fails",
      script: { probe_endpoints: fails("Сервер недоступен") },
      phase: "login",
      error: "Сервер недоступен",
      account: null,
    },
    {
      name: "restore fails",
      script: { restore_session: fails({ message: "нет сети", retry: true }) },
      phase: "login",
      error: "нет сети",
      account: null,
    },
    { name: "nobody stored", script: { restore_session: { signedIn: false } }, phase: "login", error: null, account: null },
    {
      name: "restore without a username",
      script: { restore_session: { signedIn: true, username: null, uuid: null } },
      phase: "home",
      error: null,
      account: null,
    },
    {
      name: "builds fail after restore",
      script: { list_builds: fails("Не удалось получить список сборок") },
      phase: "home",
      error: "Не удалось получить список сборок",
      account: { uuid: "u-1", name: "Alex", endpointId: "ru" },
    },
  ])("$name", async ({ script, phase, error, account }) => {
    const { state } = await started(homeScript(script));
    expect(state().phase).toBe(phase);
    expect(state().error?.message ?? null).toBe(error);
    expect(state().account).toEqual(account);
  });

  it("picks the current endpoint, the first playable build and refreshes players, news and head", async () => {
    const { state, named } = await started(
      homeScript({ list_builds: [build("locked", { locked: true }), build("open")] }),
    );
    expect(state().endpoint?.id).toBe("ru");
    expect(state().selected).toBe("open");
    expect(state().players?.total).toEqual({ online: 3, max: 10 });
    expect(state().face).toBe("data:image/png;base64,AA==");
    expect(named("news")).toHaveLength(1);
  });

  it("installs an installable update with progress and continues the start when it fails", async () => {
    const applied = deferred();
    const offer = { version: "2.0.5", notes: "", mandatory: false, size: 900, fileName: "t", canInstall: true, blockedReason: null };
    const { state, channels, named } = await started(
      homeScript({ check_update: offer, apply_update: () => applied.promise }),
      null,
      false,
    );
    expect(state().phase).toBe("updating");
    expect(state().updateProgress).toEqual({ done: 0, total: 0 });
    expect(named("apply_update")[0][1].version).toBe("2.0.5");
    channels[0].send({ bytesDone: 300, bytesTotal: 900 });
    expect(state().updateProgress).toEqual({ done: 300, total: 900 });
    expect(named("restore_session")).toHaveLength(0);

    applied.resolve(fails("Не удалось скачать обновление"));
    await settle();
    expect(state()).toMatchObject({ phase: "home", update: null, updateProgress: null });
    expect(state().error?.message).toBe("Не удалось скачать обновление");
  });

  it("only offers an update that cannot be installed", async () => {
    const offer = { version: "2.1.0", notes: "", mandatory: true, size: 1, fileName: "t", canInstall: false, blockedReason: "managed" };
    const { state, named } = await started(homeScript({ check_update: offer }));
    expect(state().phase).toBe("home");
    expect(state().update).toEqual(offer);
    expect(named("apply_update")).toHaveLength(0);
  });
});

describe("sign-in", () => {
  const loginScript = (login: unknown, builds: unknown = [build("alpha")]) =>
    homeScript({ restore_session: { signedIn: false }, login, list_builds: builds });

  it("asks for the code, then signs in with it and goes home", async () => {
    let answer: unknown = fails({ kind: "secondFactor", message: "" });
    const t = await started(loginScript(() => answer));
    await t.view.signIn("Alex", "pw", "");
    expect(t.state()).toMatchObject({ phase: "login", twoFactor: true });
    expect(t.state().error?.message).toBe("Не удалось войти. Попробуйте ещё раз");

    answer = { uuid: "u-1", name: "Alex", endpointId: "ru" };
    await t.view.signIn("Alex", "pw", "123456");
    await settle();
    expect(t.named("login").map(([, args]) => args)).toEqual([
      { username: "Alex", password: "pw", code: "" },
      { username: "Alex", password: "pw", code: "123456" },
    ]);
    expect(t.state()).toMatchObject({ phase: "home", twoFactor: false, error: null, selected: "alpha" });
    expect(t.state().account?.name).toBe("Alex");
    expect(t.named("player_face")).toHaveLength(1);
  });

  it.each([
    { name: "a plain text", login: fails("Неверный пароль"), builds: [], message: "Неверный пароль", twoFactor: false },
    { name: "failed kind", login: fails({ kind: "failed", message: "Блок" }), builds: [], message: "Блок", twoFactor: false },
    {
      name: "builds failing after sign-in",
      login: { uuid: "u", name: "A", endpointId: "ru" },
      builds: fails("Не удалось получить список сборок"),
      message: "Не удалось получить список сборок",
      twoFactor: false,
    },
  ])("stays on the form for $name", async ({ login, builds, message, twoFactor }) => {
    const t = await started(loginScript(login, builds));
    await t.view.signIn("A", "p", "");
    expect(t.state()).toMatchObject({ phase: "login", twoFactor });
    expect(t.state().error?.message).toBe(message);
  });

  it("keeps digits only in the code and enables the button at six", () => {
    expect(typedCode("12a3 4-5678")).toBe("123456");
    const form = { username: "A", password: "p", code: "12345", twoFactor: true, busy: false };
    expect(canSubmit(form)).toBe(false);
    expect(canSubmit({ ...form, code: "123456" })).toBe(true);
    expect(canSubmit({ ...form, twoFactor: false, code: "" })).toBe(true);
    expect(canSubmit({ ...form, twoFactor: false, password: "" })).toBe(false);
    expect(canSubmit({ ...form, code: "123456", busy: true })).toBe(false);
  });

  it("signs out to the form and forgets the head", async () => {
    const t = await started(homeScript({ logout: null }));
    await t.view.signOut();
    expect(t.state()).toMatchObject({ phase: "login", account: null, face: null, faceCheckedAt: 0, error: null });
  });
});

describe("play", () => {
  it("goes from missing through the sync overlay to running with the speed estimate", async () => {
    const synced = deferred();
    const launched = deferred();
    const t = await started(
      homeScript({ sync_profile: () => synced.promise, launch: () => launched.promise }),
    );
    expect(t.state().selected).toBe("alpha");
    const playing = t.view.play();
    expect(t.state()).toMatchObject({ phase: "syncing", syncRun: 1, sync: null });
    expect(t.named("sync_profile")[0][1].profile).toBe("alpha");
    const channel = t.channels[0];

    channel.send({ event: "started" });
    expect(t.state().sync).toMatchObject({ stage: "planning", bytesDone: 0, filesTotal: 0 });
    const progress = (bytesDone: number) => ({
      event: "progress",
      data: { stage: "downloading", filesDone: 1, filesTotal: 4, bytesDone, bytesTotal: 10_000, currentPath: "mods/a.jar" },
    });
    channel.send(progress(1000));
    expect(t.state().sync?.bytesPerSecond).toBeUndefined();
    vi.advanceTimersByTime(200);
    channel.send(progress(1500)); // shorter than the window: no rate yet
    expect(t.state().sync?.bytesPerSecond).toBeUndefined();
    vi.advanceTimersByTime(300); // 0.5 s after the base: 2000 B/s
    channel.send(progress(2000));
    expect(t.state().sync).toMatchObject({ bytesPerSecond: 2000, secondsLeft: 4, currentPath: "mods/a.jar" });
    vi.advanceTimersByTime(1000); // 3000 B/s measured, smoothed 0.7·2000 + 0.3·3000
    channel.send(progress(5000));
    expect(t.state().sync?.bytesPerSecond).toBeCloseTo(2300);
    expect(t.state().sync?.secondsLeft).toBeCloseTo(5000 / 2300);

    channel.send({ event: "finished", data: { downloaded: 4, skipped: 0, pruned: 0 } });
    expect(t.state().sync).toMatchObject({ stage: "launching", bytesDone: 5000 });
    channel.send({ event: "failed", data: { message: "x" } });
    expect(t.state().sync?.stage).toBe("launching");

    synced.resolve(null);
    await settle();
    expect(t.named("launch")[0][1]).toEqual({ profile: "alpha" });
    launched.resolve(7);
    await playing;
    expect(t.state()).toMatchObject({ phase: "running", runningSession: 7 });

    await t.view.stop();
    expect(t.named("stop")).toHaveLength(1);
    t.emit("game:exit", { session: 7, build: "alpha", code: 0, stopped: true });
    await settle();
    expect(t.state()).toMatchObject({ phase: "home", runningSession: null, crash: null });
  });

  it("sends one cancel for two presses and shows no error for the cancelled sync", async () => {
    const synced = deferred();
    const t = await started(homeScript({ sync_profile: () => synced.promise, cancel_sync: null }));
    const playing = t.view.play();
    t.view.cancel();
    t.view.cancel();
    expect(t.named("cancel_sync")).toHaveLength(1);
    synced.resolve(fails({ message: "Загрузка отменена", retry: false }));
    await playing;
    expect(t.state()).toMatchObject({ phase: "home", sync: null, error: null });
  });

  it("ends a cancelled sync that completed at home without launching", async () => {
    const synced = deferred();
    const t = await started(homeScript({ sync_profile: () => synced.promise, cancel_sync: null }));
    const playing = t.view.play();
    t.view.cancel();
    synced.resolve(null);
    await playing;
    expect(t.state()).toMatchObject({ phase: "home", sync: null });
    expect(t.named("launch")).toHaveLength(0);
  });

  it("shows a failure with its retry flag, and drops an older run's late answer", async () => {
    const runs = [deferred(), deferred()];
    let n = 0;
    const t = await started(homeScript({ sync_profile: () => runs[n++].promise }));
    const first = t.view.play();
    runs[0].resolve(fails({ message: "Сервер не ответил", retry: true }));
    await first;
    expect(t.state().error).toEqual({ message: "Сервер не ответил", retry: true });

    const second = t.view.play();
    expect(t.state()).toMatchObject({ syncRun: 2, error: null });
    t.channels[0].send({ event: "started" }); // the first run's channel
    expect(t.state().sync).toBeNull();
    runs[1].resolve(fails({ message: "второй", retry: false }));
    await second;
    expect(t.state().error?.message).toBe("второй");
  });

  it("drops a sync answer that arrives after a newer run started", async () => {
    const runs = [deferred(), deferred()];
    let n = 0;
    const t = await started(homeScript({ sync_profile: () => runs[n++].promise, launch: 9 }));
    const first = t.view.play();
    t.view.store.set({ phase: "home" }); // the first run ended from the player's side
    const second = t.view.play();
    runs[0].resolve(null);
    await first;
    expect(t.named("launch")).toHaveLength(0);
    expect(t.state().phase).toBe("syncing");
    runs[1].resolve(null);
    await second;
    expect(t.named("launch")).toHaveLength(1);
    expect(t.state().runningSession).toBe(9);
  });

  it("settles a crash that ends before the launch answers and reports it", async () => {
    const launched = deferred();
    const report = deferred();
    const lines = [{ seq: 1, stream: "err", level: "error", text: "boom" }];
    const t = await started(
      homeScript({
        sync_profile: null,
        launch: () => launched.promise,
        game_log_tail: lines,
        report_crash: () => report.promise,
      }),
    );
    const playing = t.view.play();
    await settle();
    t.emit("game:exit", { session: 4, build: "alpha", code: 1, stopped: false });
    await settle();
    expect(t.state().crash).toBeNull();
    launched.resolve(4);
    await playing;
    await settle();
    expect(t.state().phase).toBe("home");
    expect(t.named("game_log_tail")[0][1]).toEqual({ lines: 40 });
    expect(t.state().crash).toEqual({ session: 4, code: 1, log: lines, build: "alpha", loader: "fabric", version: "1.20.1" });

    void t.view.reportCrash();
    void t.view.reportCrash();
    expect(t.named("report_crash")).toEqual([
      ["report_crash", { build: "alpha", buildVersion: "1.20.1", loader: "fabric", exitCode: 1, session: 4 }],
    ]);
    report.resolve("Спасибо, отчёт получен");
    await settle();
    expect(t.state()).toMatchObject({ crashSent: "Спасибо, отчёт получен", crashSending: false });
  });

  it("keeps a crash without lines and shows a failed report's text", async () => {
    const t = await started(
      homeScript({ sync_profile: null, launch: 5, game_log_tail: fails("x"), report_crash: fails("Журнал этой игры уже сменился новым запуском") }),
    );
    await t.view.play();
    t.emit("game:exit", { session: 5, build: "gone", code: -1, stopped: false });
    await settle();
    expect(t.state().crash).toMatchObject({ log: [], loader: "", version: "", code: -1 });
    await t.view.reportCrash();
    expect(t.state().crashError).toBe("Журнал этой игры уже сменился новым запуском");
    expect(t.state().crashSent).toBeNull();
  });

  it.each([
    { name: "locked without a reason", extra: { locked: true, lockReason: "  " }, reason: "Доступ к этой сборке выдаётся вручную" },
    { name: "locked with a reason", extra: { locked: true, lockReason: " Только для тестеров " }, reason: "Только для тестеров" },
    { name: "not for this system", extra: { available: false }, reason: "Эта сборка не собрана для вашей системы" },
  ])("refuses a blocked build ($name) with its reason", async ({ extra, reason }) => {
    const t = await started(homeScript({ list_builds: [build("only", extra)] }));
    expect(t.state().selected).toBe("only");
    await t.view.play();
    expect(t.state().error).toEqual({ message: reason, retry: false });
    expect(t.state().phase).toBe("home");
    expect(t.named("sync_profile")).toHaveLength(0);
  });
});

describe("repair and stale builds", () => {
  it("repairs, syncs to done and refreshes the list; a saved mod choice stays stale until a sync", async () => {
    let builds = [build("alpha", { install: "installed" })];
    const synced = deferred();
    const t = await started(
      homeScript({ list_builds: () => builds, repair_build: 3, sync_profile: () => synced.promise }),
    );
    t.view.markStale("alpha");
    vi.advanceTimersByTime(20_000);
    await settle();
    expect(t.state().staleBuilds).toEqual(["alpha"]);

    t.view.openModal({ kind: "build", profile: "alpha" });
    const repairing = t.view.repair("alpha");
    expect(t.state()).toMatchObject({ modal: null, phase: "syncing" });
    await settle();
    expect(t.named("repair_build")[0][1]).toEqual({ profile: "alpha" });
    t.channels[0].send({ event: "finished" });
    expect(t.state().sync?.stage).toBe("done");
    builds = [build("alpha", { install: "installed" }), build("new")];
    synced.resolve(null);
    await repairing;
    expect(t.state()).toMatchObject({ phase: "home", sync: null, staleBuilds: [] });
    expect(t.state().builds.map((b) => b.name)).toEqual(["alpha", "new"]);
  });

  it("shows a repair failure in the banner", async () => {
    const t = await started(homeScript({ repair_build: fails("Сначала закройте игру") }));
    await t.view.repair("alpha");
    expect(t.state()).toMatchObject({ phase: "home", error: { message: "Сначала закройте игру", retry: false } });
  });
});

describe("refreshes", () => {
  it("counts players every 30 s, lists builds every 20 s only at home, and asks for the head on focus at most every 120 s", async () => {
    const t = await started(homeScript());
    const count = (cmd: string) => t.named(cmd).length;
    expect([count("player_counts"), count("list_builds"), count("player_face")]).toEqual([1, 1, 1]);

    vi.advanceTimersByTime(60_000);
    await settle();
    expect(count("player_counts")).toBe(3);
    expect(count("list_builds")).toBe(4);

    t.view.focus();
    await settle();
    expect(count("list_builds")).toBe(5);
    expect(count("player_face")).toBe(1); // forced 60 s ago
    vi.advanceTimersByTime(60_000);
    t.view.focus();
    t.view.focus();
    await settle();
    expect(count("player_face")).toBe(2);

    t.view.store.set({ phase: "running" });
    const listed = count("list_builds");
    vi.advanceTimersByTime(40_000);
    t.view.focus();
    await settle();
    expect(count("list_builds")).toBe(listed);
    expect(count("player_counts")).toBeGreaterThan(3);

    t.view.dispose();
    const players = count("player_counts");
    vi.advanceTimersByTime(120_000);
    expect(count("player_counts")).toBe(players);
  });

  it("keeps the selection while the build is listed and falls back to the default rule", async () => {
    let builds = [build("a"), build("b")];
    const t = await started(homeScript({ list_builds: () => builds }));
    t.view.select("b");
    vi.advanceTimersByTime(20_000);
    await settle();
    expect(t.state().selected).toBe("b");
    builds = [build("x", { locked: true }), build("c")];
    vi.advanceTimersByTime(20_000);
    await settle();
    expect(t.state().selected).toBe("c");
  });

  it("counts unread news against the seen list and stores every id when the dialog opens", async () => {
    const stored = new Map([[newsSeenKey, JSON.stringify(["n1"])]]);
    const storage = {
      getItem: (key: string) => stored.get(key) ?? null,
      setItem: (key: string, value: string) => void stored.set(key, value),
    } as Storage;
    const t = await started(homeScript({ news: [newsEntry("n1"), newsEntry("n2"), newsEntry("n3")] }), storage);
    expect(t.state().unreadNews).toBe(2);
    t.view.openNews();
    expect(t.state()).toMatchObject({ unreadNews: 0, modal: { kind: "news" } });
    expect(JSON.parse(stored.get(newsSeenKey)!)).toEqual(["n1", "n2", "n3"]);
  });
});

describe("reports and actions", () => {
  it("sends the launcher log once at a time and shows the answer or the failure", async () => {
    const sent = deferred();
    const t = await started(homeScript({ send_launcher_log: () => sent.promise }));
    void t.view.sendLauncherLog();
    void t.view.sendLauncherLog();
    expect(t.named("send_launcher_log")).toHaveLength(1);
    expect(t.state().logReport).toEqual({ state: "sending" });
    sent.resolve(fails("Сервер не принял журнал"));
    await settle();
    expect(t.state().logReport).toEqual({ state: "failed", message: "Сервер не принял журнал" });
  });

  it("puts a failed console or folder action into the banner", async () => {
    const t = await started(homeScript({ open_game_console: fails("Не удалось открыть консоль игры"), open_launcher_logs: null }));
    await t.view.openConsole();
    expect(t.state().error?.message).toBe("Не удалось открыть консоль игры");
    await t.view.openLogs();
    expect(t.named("open_launcher_logs")).toHaveLength(1);
  });
});

describe("answers that arrive late", () => {
  it("keeps a crash report's answer with the crash it was sent for", async () => {
    const firstReport = deferred();
    let session = 0;
    let reports = 0;
    const t = await started(
      homeScript({
        sync_profile: null,
        launch: () => ++session,
        game_log_tail: [],
        report_crash: () => (++reports === 1 ? firstReport.promise : "Отчёт о второй игре принят"),
      }),
    );
    const crash = async () => {
      await t.view.play();
      t.emit("game:exit", { session, build: "alpha", code: 1, stopped: false });
      await settle();
    };
    await crash();
    void t.view.reportCrash();
    expect(t.state().crashSending).toBe(true);
    t.view.closeCrash();

    await crash();
    expect(t.state().crash?.session).toBe(2);
    expect(t.state()).toMatchObject({ crashSending: false, crashSent: null, crashError: null });

    firstReport.resolve("Отчёт о первой игре принят");
    await settle();
    expect(t.state()).toMatchObject({ crashSending: false, crashSent: null, crashError: null });

    await t.view.reportCrash();
    expect(t.named("report_crash").map(([, args]) => args.session)).toEqual([1, 2]);
    expect(t.state().crashSent).toBe("Отчёт о второй игре принят");
  });

  it("drops a report's failure that arrives after its dialog was closed", async () => {
    const report = deferred();
    const t = await started(homeScript({ sync_profile: null, launch: 3, game_log_tail: [], report_crash: () => report.promise }));
    await t.view.play();
    t.emit("game:exit", { session: 3, build: "alpha", code: 2, stopped: false });
    await settle();
    void t.view.reportCrash();
    t.view.closeCrash();
    report.resolve(fails("нет сети"));
    await settle();
    expect(t.state()).toMatchObject({ crash: null, crashSending: false, crashError: null });
  });

  it("never lets an older build list overwrite a newer one", async () => {
    const missing = [build("alpha"), build("beta", { install: "installed" })];
    const installed = [build("alpha", { install: "installed" }), build("beta", { install: "installed" })];
    const timerList = deferred();
    const answers: unknown[] = [missing, timerList.promise, installed];
    let n = 0;
    const t = await started(homeScript({ list_builds: () => answers[n++], sync_profile: null, launch: 7 }));
    vi.advanceTimersByTime(20_000); // a timer refresh, still on its way when Play is pressed
    await t.view.play();
    await settle();
    expect(t.state().phase).toBe("running");
    expect(t.state().builds[0].install).toBe("installed");

    timerList.resolve(missing);
    await settle();
    expect(t.state().builds[0].install).toBe("installed");
  });

  it("applies an older list that answers before a newer one", async () => {
    const first = deferred();
    const second = deferred();
    const answers: unknown[] = [[build("alpha")], first.promise, second.promise];
    let n = 0;
    const t = await started(homeScript({ list_builds: () => answers[n++] }));
    void t.view.refreshBuilds();
    void t.view.refreshBuilds();
    first.resolve([build("alpha"), build("one")]);
    await settle();
    expect(t.state().builds.map((b) => b.name)).toEqual(["alpha", "one"]);
    second.resolve([build("alpha"), build("two")]);
    await settle();
    expect(t.state().builds.map((b) => b.name)).toEqual(["alpha", "two"]);
  });
});

describe("refresh answers that arrive late or for an earlier session", () => {
  // Each kind's n-th answer shows as n.
  type View = ReturnType<typeof createLauncher>;
  type State = ReturnType<View["store"]["get"]>;
  const facePrefix = "data:image/png;base64,";
  const kinds = [
    {
      cmd: "player_face",
      ask: (view: View) => view.refreshFace(true),
      answer: (n: number) => `${facePrefix}${n}`,
      shown: (state: State) => (state.face === null ? null : Number(state.face.slice(facePrefix.length))),
    },
    {
      cmd: "news",
      ask: (view: View) => view.refreshNews(),
      answer: (n: number) => [newsEntry(String(n))],
      shown: (state: State) => (state.news.length === 0 ? null : Number(state.news[0].id)),
    },
    {
      cmd: "player_counts",
      ask: (view: View) => view.refreshPlayers(),
      answer: (n: number) => ({ perBuild: {}, total: { online: n, max: 10 } }),
      shown: (state: State) => state.players?.total.online ?? null,
    },
  ];

  it.each(kinds)("$cmd: an older answer never replaces a newer one, and applies when it comes first", async (kind) => {
    const held = heldCommand();
    const t = await started(homeScript({ [kind.cmd]: held.answer }));
    const release = async (n: number) => {
      held.calls[n].resolve(kind.answer(n));
      await settle();
    };
    await release(0); // asked at the start
    void kind.ask(t.view);
    void kind.ask(t.view);
    await release(2);
    expect(kind.shown(t.state())).toBe(2);
    await release(1);
    expect(kind.shown(t.state())).toBe(2);

    void kind.ask(t.view);
    void kind.ask(t.view);
    await release(3);
    expect(kind.shown(t.state())).toBe(3);
    await release(4);
    expect(kind.shown(t.state())).toBe(4);
  });

  // The answer asked for Alex is released at one of three moments after the sign-out.
  const moments = ["while signed out", "after the sign-in, before its own answer", "after the sign-in's own answer"];
  const accounts = [
    { who: "another account", account: { uuid: "u-2", name: "Bea", endpointId: "ru" } },
    { who: "the same account", account: { uuid: "u-1", name: "Alex", endpointId: "ru" } },
  ];
  const cases = kinds.flatMap((kind) =>
    accounts.flatMap((account) => moments.map((moment) => ({ ...kind, ...account, moment }))),
  );

  it.each(cases)(
    "$cmd: drops an answer asked before a sign-out and a sign-in as $who, released $moment",
    async ({ ask, answer, shown, cmd, account, moment }) => {
      const held = heldCommand();
      const t = await started(homeScript({ [cmd]: held.answer, logout: null, login: account }));
      held.calls[0].resolve(answer(0));
      await settle();
      void ask(t.view); // for Alex's session
      const releaseOld = async () => {
        const before = shown(t.state());
        held.calls[1].resolve(answer(1));
        await settle();
        expect(shown(t.state())).toBe(before);
      };

      await t.view.signOut();
      if (moment === moments[0]) await releaseOld();
      await t.view.signIn(account.name, "pw", "");
      expect(held.calls).toHaveLength(3); // the sign-in asked again
      if (moment === moments[1]) await releaseOld();
      held.calls[2].resolve(answer(2));
      await settle();
      expect(shown(t.state())).toBe(2);
      if (moment === moments[2]) await releaseOld();
      expect(t.state().account?.name).toBe(account.name);
    },
  );
});

describe("signing in again while a game runs", () => {
  const script = () =>
    homeScript({ sync_profile: null, launch: 7, logout: null, login: { uuid: "u-1", name: "Alex", endpointId: "ru" } });

  it("comes back to the running game and settles its exit as usual", async () => {
    const t = await started(script());
    await t.view.play();
    await t.view.signOut();
    expect(t.state()).toMatchObject({ phase: "login", runningSession: 7 });
    await t.view.signIn("Alex", "pw", "");
    expect(t.state()).toMatchObject({ phase: "running", runningSession: 7 });

    t.emit("game:exit", { session: 7, build: "alpha", code: 0, stopped: false });
    await settle();
    expect(t.state()).toMatchObject({ phase: "home", runningSession: null });
  });

  it("goes home when the game ended while the form was shown", async () => {
    const t = await started(script());
    await t.view.play();
    await t.view.signOut();
    t.emit("game:exit", { session: 7, build: "alpha", code: 0, stopped: true });
    await settle();
    await t.view.signIn("Alex", "pw", "");
    expect(t.state()).toMatchObject({ phase: "home", runningSession: null });
  });
});

describe("a page loaded again while a game runs", () => {
  const alex = { uuid: "u-1", name: "Alex", endpointId: "ru" };
  const lines = [{ seq: 1, stream: "err", level: "error", text: "boom" }];
  const snapshot = (status: unknown, session = 7) => ({
    session,
    build: "beta",
    status,
    dropped: 0,
    limit: 50_000,
    textLimit: 16_777_216,
    lines,
  });
  const running = snapshot({ state: "running" });
  const crash = { session: 7, code: 1, log: lines, build: "beta", loader: "fabric", version: "1.20.1" };

  /** The start with the game's snapshot held back until `answer`: home not shown yet. */
  async function reloaded(extra: Record<string, unknown> = {}, phase = "connecting") {
    const held = deferred();
    const t = await started(
      homeScript({
        game_console_snapshot: () => held.promise,
        sync_profile: null,
        launch: 8,
        logout: null,
        login: alex,
        game_log_tail: lines,
        ...extra,
      }),
      null,
      false,
    );
    expect(t.state()).toMatchObject({ phase, runningSession: null });
    const answer = async (value: unknown) => {
      held.resolve(value);
      await settle();
    };
    return { ...t, answer };
  }

  it("takes the running game: the running bar, Play refused, and its crash settled as usual", async () => {
    const t = await reloaded();
    await t.answer(running);
    expect(t.named("game_console_snapshot")).toHaveLength(1);
    expect(t.state()).toMatchObject({ phase: "running", runningSession: 7, runningBuild: "beta", selected: "alpha" });
    expect(heroControls(t.state(), t.state().builds[0]).play).toBe(false);
    await t.view.play();
    expect(t.named("sync_profile")).toHaveLength(0);

    t.emit("game:exit", { session: 7, build: "beta", code: 1, stopped: false });
    await settle();
    expect(t.state()).toMatchObject({ phase: "home", runningSession: null, runningBuild: null, crash });
  });

  it.each([
    { name: "no game this run", answer: snapshot({ state: "idle" }, 0) },
    { name: "a game that ended before the page was loaded", answer: snapshot({ state: "exited", code: 1, stopped: false }) },
    { name: "a failed snapshot", answer: fails("Консоль недоступна") },
  ])("stays home for $name", async ({ answer }) => {
    const t = await reloaded();
    await t.answer(answer);
    expect(t.state()).toMatchObject({ phase: "home", runningSession: null, error: null, crash: null });
    expect(canStartRun(t.state())).toBe(true);
  });

  const exit = (extra: Record<string, unknown> = {}) => ({ session: 7, build: "beta", code: 1, stopped: false, ...extra });
  it.each([
    { name: "a crash, the snapshot taken while it ran", status: { state: "running" }, exit: exit(), phase: "home", crashed: true },
    { name: "a crash, the snapshot taken after it", status: { state: "exited", code: 1, stopped: false }, exit: exit(), phase: "home", crashed: true },
    { name: "a stop", status: { state: "running" }, exit: exit({ stopped: true }), phase: "home", crashed: false },
    { name: "an older game's crash", status: { state: "running" }, exit: exit({ session: 6 }), phase: "running", crashed: false },
  ])("settles once an exit heard before the answer: $name", async ({ status, exit, phase, crashed }) => {
    const t = await reloaded();
    t.emit("game:exit", exit);
    await settle();
    expect(t.state().crash).toBeNull();
    await t.answer(snapshot(status));
    expect(t.state()).toMatchObject({ phase, crash: crashed ? crash : null });
    expect(t.named("game_log_tail")).toHaveLength(crashed ? 1 : 0);
  });

  const statuses = { running: { state: "running" }, exited: { state: "exited", code: 1, stopped: false } };
  it.each([
    { name: "at home", signOut: false, play: false },
    { name: "on the form after a sign-out, shown at the next sign-in", signOut: true, play: false },
    { name: "dropped by a Play begun before it, whose game keeps running", signOut: false, play: true },
  ])("settles the exit of a game the snapshot shows as exited when it comes after: $name", async ({ signOut, play }) => {
    const t = await reloaded();
    await t.answer(snapshot(statuses.exited));
    expect(t.state()).toMatchObject({ phase: "home", runningSession: null, crash: null });
    if (play) await t.view.play();
    if (signOut) await t.view.signOut();
    t.emit("game:exit", exit());
    await settle();
    if (signOut) {
      expect(t.state()).toMatchObject({ phase: "login", crash: null });
      await t.view.signIn("Alex", "pw", "");
    }
    expect(t.state()).toMatchObject(play ? { phase: "running", runningSession: 8, crash: null } : { phase: "home", crash });
  });

  // Each way a start reaches the form, with the snapshot showing the game running or exited (its
  // exit not heard yet), and the order in which the snapshot answers, the sign-in answers and the
  // game's exit is heard (no exit: the game still runs at the end).
  const toForm = [
    { name: "nobody stored", script: { restore_session: { signedIn: false } } },
    { name: "a failed restore", script: { restore_session: fails("нет сети") } },
    { name: "a failed probe", script: { probe_endpoints: fails("Сервер недоступен") } },
  ];
  const withExit = [
    "exit snapshot login",
    "exit login snapshot",
    "snapshot exit login",
    "snapshot login exit",
    "login exit snapshot",
    "login snapshot exit",
  ];
  const formCases = toForm.flatMap((start) => [
    ...["snapshot login", "login snapshot", ...withExit].map((order) => ({ start, status: "running" as const, order })),
    ...withExit.map((order) => ({ start, status: "exited" as const, order })),
  ]);

  it.each(formCases)("learns the game on the form after $start.name, the game $status: $order", async ({ start, status, order }) => {
    const login = deferred();
    const t = await reloaded({ ...start.script, login: () => login.promise }, "login");
    let exited = false;
    const faults: string[] = [];
    t.view.store.subscribe((state) => {
      if (status === "running" && !exited && canStartRun(state)) faults.push("Play taken while the game runs");
      if (state.crash && (state.phase === "login" || state.signingOut)) faults.push("a crash shown while signed out");
    });
    void t.view.signIn("Alex", "pw", "");
    for (const step of order.split(" ")) {
      if (step === "snapshot") await t.answer(snapshot(statuses[status]));
      if (step === "login") login.resolve(alex);
      if (step === "exit") {
        exited = true;
        t.emit("game:exit", exit());
      }
      await settle();
    }
    if (!exited) {
      expect(t.state()).toMatchObject({ phase: "running", runningSession: 7, runningBuild: "beta" });
      exited = true;
      t.emit("game:exit", exit());
      await settle();
    }
    expect(faults).toEqual([]);
    expect(t.state()).toMatchObject({ phase: "home", account: alex, runningSession: null, runningBuild: null });
    expect(t.state().crash).toMatchObject({ session: 7, code: 1, build: "beta", log: lines });
    expect(t.named("game_log_tail")).toHaveLength(1);
  });

  it("starts nothing for a Play pressed before the answer, and then takes the game", async () => {
    const t = await reloaded();
    expect(canStartRun(t.state())).toBe(false);
    await t.view.play();
    await t.view.repair("beta");
    expect([...t.named("sync_profile"), ...t.named("repair_build"), ...t.named("launch")]).toEqual([]);
    await t.answer(running);
    expect(t.state()).toMatchObject({ phase: "running", runningSession: 7, runningBuild: "beta", error: null });
  });

  it("comes back to the game at the next sign-in after a sign-out", async () => {
    const t = await reloaded();
    await t.answer(running);
    await t.view.signOut();
    expect(t.state()).toMatchObject({ phase: "login", account: null });
    await t.view.signIn("Alex", "pw", "");
    expect(t.state()).toMatchObject({ phase: "running", runningSession: 7, runningBuild: "beta" });
    t.emit("game:exit", exit());
    await settle();
    expect(t.state()).toMatchObject({ phase: "home", crash });
  });
});

describe("a crash while nobody is signed in", () => {
  const alex = { uuid: "u-1", name: "Alex", endpointId: "ru" };
  const lines = [{ seq: 1, stream: "err", level: "error", text: "boom" }];
  const crashed = { session: 7, code: 1, log: lines, build: "alpha", loader: "fabric", version: "1.20.1" };
  const exit = { session: 7, build: "alpha", code: 1, stopped: false };

  it.each([
    { when: "while the form is shown", duringLogin: false, logAfterLogin: false },
    { when: "during the sign-in, its log read before the sign-in answers", duringLogin: true, logAfterLogin: false },
    { when: "during the sign-in, its log read after it answers", duringLogin: true, logAfterLogin: true },
  ])("is shown after the sign-in when it ended $when, and can be reported", async ({ duringLogin, logAfterLogin }) => {
    const login = deferred();
    const tail = deferred();
    const t = await started(
      homeScript({
        sync_profile: null,
        launch: 7,
        logout: null,
        login: () => login.promise,
        game_log_tail: () => tail.promise,
        report_crash: "Спасибо, отчёт получен",
      }),
    );
    await t.view.play();
    await t.view.signOut(); // the game keeps running
    const signing = duringLogin ? t.view.signIn("Alex", "pw", "") : null;
    t.emit("game:exit", exit);
    if (!logAfterLogin) tail.resolve(lines);
    await settle();
    expect(t.state()).toMatchObject({ phase: "login", runningSession: null, crash: null });

    login.resolve(alex);
    await (signing ?? t.view.signIn("Alex", "pw", ""));
    if (logAfterLogin) tail.resolve(lines);
    await settle();
    expect(t.state().phase).toBe("home");
    expect(t.state().crash).toEqual(crashed);
    await t.view.reportCrash();
    expect(t.named("report_crash").map(([, args]) => args.session)).toEqual([7]);
    expect(t.state().crashSent).toBe("Спасибо, отчёт получен");
  });

  it("stays held through a failed sign-in and is dropped by the next run", async () => {
    let login: unknown = fails("Неверный пароль");
    const t = await started(homeScript({ sync_profile: null, launch: 7, logout: null, login: () => login, game_log_tail: lines }));
    await t.view.play();
    await t.view.signOut();
    t.emit("game:exit", exit);
    await settle();
    await t.view.signIn("Alex", "wrong", "");
    expect(t.state()).toMatchObject({ phase: "login", crash: null });
    login = alex;
    await t.view.signIn("Alex", "pw", "");
    expect(t.state().crash).toEqual(crashed);

    t.script.launch = 8;
    await t.view.play();
    expect(t.state()).toMatchObject({ phase: "running", runningSession: 8, crash: null });
  });

  it.each([
    { name: "its log comes back first, then the sync fails", tailFirst: true, cancel: false },
    { name: "the sync fails before its log comes back", tailFirst: false, cancel: false },
    { name: "the run is cancelled before its log comes back", tailFirst: false, cancel: true },
  ])("is dropped by a run begun while its log is read ($name), also at the sign-in after that run", async ({ tailFirst, cancel }) => {
    const tail = deferred();
    const synced = deferred();
    const t = await started(
      homeScript({ sync_profile: null, launch: 7, logout: null, login: alex, game_log_tail: () => tail.promise, cancel_sync: null }),
    );
    await t.view.play();
    await t.view.signOut();
    t.emit("game:exit", exit);
    await settle();
    await t.view.signIn("Alex", "pw", "");
    t.script.sync_profile = () => synced.promise;
    const playing = t.view.play();
    if (tailFirst) tail.resolve(lines);
    if (cancel) t.view.cancel();
    synced.resolve(cancel ? null : fails("Сервер не ответил"));
    await playing;
    expect(t.state()).toMatchObject({ phase: "home", runningSession: null });
    tail.resolve(lines);
    await settle();
    expect(t.state()).toMatchObject({ phase: "home", crash: null });

    await t.view.signOut();
    await t.view.signIn("Alex", "pw", "");
    await settle();
    expect(t.state()).toMatchObject({ phase: "home", crash: null });
  });

  it.each([
    { when: "before the logout answers", tailAfterLogout: false },
    { when: "after the logout answers", tailAfterLogout: true },
  ])("is held when the game ends during the sign-out, its log read $when", async ({ tailAfterLogout }) => {
    const logout = deferred();
    const tail = deferred();
    const t = await started(
      homeScript({
        sync_profile: null,
        launch: 7,
        logout: () => logout.promise,
        login: alex,
        game_log_tail: () => tail.promise,
        report_crash: "Спасибо, отчёт получен",
      }),
    );
    await t.view.play();
    const out = t.view.signOut();
    t.emit("game:exit", exit);
    if (!tailAfterLogout) tail.resolve(lines);
    await settle();
    expect(t.state().crash).toBeNull();
    await t.view.reportCrash();
    logout.resolve(null);
    await out;
    tail.resolve(lines);
    await settle();
    expect(t.state()).toMatchObject({ phase: "login", account: null, crash: null });
    await t.view.reportCrash();
    expect(t.named("report_crash")).toHaveLength(0);

    await t.view.signIn("Alex", "pw", "");
    expect(t.state().crash).toEqual(crashed);
    await t.view.reportCrash();
    expect(t.named("report_crash").map(([, args]) => args.session)).toEqual([7]);
  });
});

describe("a crash dialog at the sign-out", () => {
  const alex = { uuid: "u-1", name: "Alex", endpointId: "ru" };
  const exit = { session: 7, build: "alpha", code: 1, stopped: false };

  it.each([
    { shown: "held, at the sign-in", before: "closed", again: false },
    { shown: "held, at the sign-in", before: "reported", again: false },
    { shown: "at home", before: "nothing", again: true },
    { shown: "at home", before: "a failed report", again: true },
    { shown: "at home", before: "a report on its way", again: false },
  ])("shown $shown, then $before: offered again after the next sign-in: $again", async ({ shown, before, again }) => {
    const logout = heldCommand();
    const report = heldCommand();
    const t = await started(
      homeScript({ sync_profile: null, launch: 7, logout: logout.answer, login: alex, game_log_tail: [], report_crash: report.answer }),
    );
    const signOut = async () => {
      const out = t.view.signOut();
      logout.calls.at(-1)?.resolve(null);
      await out;
    };
    await t.view.play();
    if (shown === "at home") {
      t.emit("game:exit", exit);
      await settle();
    } else {
      await signOut();
      t.emit("game:exit", exit);
      await settle();
      await t.view.signIn("Alex", "pw", "");
    }
    expect(t.state().crash?.session).toBe(7);

    if (before === "closed") t.view.closeCrash();
    if (before !== "closed" && before !== "nothing") {
      const reporting = t.view.reportCrash();
      if (before === "reported") report.calls[0].resolve("Спасибо, отчёт получен");
      if (before === "a failed report") report.calls[0].resolve(fails("нет сети"));
      if (before !== "a report on its way") await reporting;
    }

    const out = t.view.signOut();
    expect(t.state()).toMatchObject({ crash: null, crashSending: false, crashSent: null, crashError: null });
    const reports = t.named("report_crash").length;
    await t.view.reportCrash();
    expect(t.named("report_crash")).toHaveLength(reports);
    logout.calls.at(-1)?.resolve(null);
    await out;
    report.calls[0]?.resolve("Спасибо, отчёт получен");
    await settle();
    expect(t.state()).toMatchObject({ phase: "login", crash: null });

    await t.view.signIn("Alex", "pw", "");
    await settle();
    expect(t.state().crash?.session ?? null).toBe(again ? 7 : null);
    if (!again) return;
    expect(t.state()).toMatchObject({ crashSending: false, crashSent: null, crashError: null });
    const reporting = t.view.reportCrash();
    report.calls.at(-1)?.resolve("Спасибо, отчёт получен");
    await reporting;
    expect(t.named("report_crash")).toHaveLength(reports + 1);
    expect(t.state().crashSent).toBe("Спасибо, отчёт получен");
  });
});

describe("a crash report on its way at the sign-out", () => {
  const alex = { uuid: "u-1", name: "Alex", endpointId: "ru" };
  const moments = ["during the sign-out", "after the sign-out", "after the next sign-in", "after a run begun after the sign-in"];

  it.each([
    ...moments.map((moment) => ({ outcome: "fails", moment, again: moment !== moments[3] })),
    { outcome: "answers", moment: moments[1], again: false },
  ])("that $outcome $moment: the crash is offered again $again", async ({ outcome, moment, again }) => {
    const logout = deferred();
    const report = heldCommand();
    let session = 6;
    const t = await started(
      homeScript({
        sync_profile: null,
        launch: () => ++session,
        logout: () => logout.promise,
        login: alex,
        game_log_tail: [],
        report_crash: report.answer,
      }),
    );
    await t.view.play();
    t.emit("game:exit", { session: 7, build: "alpha", code: 1, stopped: false });
    await settle();
    void t.view.reportCrash();
    const out = t.view.signOut();
    expect(t.state().crash).toBeNull();
    const answer = async (when: string) => {
      if (when !== moment) return;
      report.calls[0].resolve(outcome === "fails" ? fails("нет сети") : "Спасибо, отчёт получен");
      await settle();
    };

    await answer(moments[0]);
    expect(t.state().crash).toBeNull();
    logout.resolve(null);
    await out;
    await answer(moments[1]);
    expect(t.state()).toMatchObject({ phase: "login", crash: null });
    await t.view.signIn("Alex", "pw", "");
    await settle();
    await answer(moments[2]);
    if (moment === moments[3]) {
      await t.view.play();
      expect(t.state()).toMatchObject({ phase: "running", runningSession: 8 });
      await answer(moments[3]);
      t.emit("game:exit", { session: 8, build: "alpha", code: 0, stopped: false });
      await settle();
    }

    expect(t.state().crash?.session ?? null).toBe(again ? 7 : null);
    if (!again) return;
    expect(t.state()).toMatchObject({ phase: "home", crashSending: false, crashSent: null, crashError: null });
    const reporting = t.view.reportCrash();
    report.calls[1].resolve("Спасибо, отчёт получен");
    await reporting;
    expect(t.named("report_crash").map(([, args]) => args.session)).toEqual([7, 7]);
    expect(t.state().crashSent).toBe("Спасибо, отчёт получен");
  });
});

describe("while a sign-out is on its way", () => {
  type View = ReturnType<typeof createLauncher>;
  const alex = { uuid: "u-1", name: "Alex", endpointId: "ru" };
  const runsAndSaves = ["sync_profile", "repair_build", "launch", "set_build_memory", "set_build_features"];
  const buildDialog = { kind: "build", profile: "alpha" } as const;
  const presses = [
    { name: "Play", running: false, dialog: buildDialog, press: (view: View) => view.play() },
    { name: "a repair", running: false, dialog: buildDialog, press: (view: View) => view.repair("alpha") },
    {
      name: "the build settings' save",
      running: false,
      dialog: buildDialog,
      press: (view: View) => view.saveBuildMemory(view.store.get().modal as ModalOf<"build">, 2048),
    },
    {
      name: "the mods' save, a game running",
      running: true,
      dialog: { kind: "features", profile: "alpha" } as const,
      press: (view: View) => view.saveFeatures(view.store.get().modal as ModalOf<"features">, { graphics: ["low"] }),
    },
  ];

  it.each(presses)("refuses $name and shows every control that starts a run or a save disabled", async ({ running, dialog, press }) => {
    const logout = deferred();
    const t = await started(
      homeScript({
        sync_profile: null,
        launch: 7,
        repair_build: 3,
        set_build_memory: null,
        set_build_features: null,
        logout: () => logout.promise,
        login: alex,
      }),
    );
    if (running) await t.view.play();
    const before = t.calls.length;
    t.view.openModal(dialog); // its save is pressed while the sign-out is on its way
    const out = t.view.signOut();
    await press(t.view);
    await settle();
    expect(t.calls.slice(before).map(([cmd]) => cmd).filter((cmd) => runsAndSaves.includes(cmd))).toEqual([]);
    expect(t.state()).toMatchObject({ phase: running ? "running" : "home", syncRun: running ? 1 : 0 });
    expect(t.state().modal).toMatchObject({ saving: false, saveError: null });
    const shown = (view: View) => {
      const state = view.store.get();
      return { ...heroControls(state, state.builds[0]), run: canStartRun(state), save: canEditBuild(state), signOut: canSignOut(state) };
    };
    expect(shown(t.view)).toEqual({ play: false, settings: false, mods: false, repair: false, run: false, save: false, signOut: false });

    logout.resolve(null);
    await out;
    await t.view.signIn("Alex", "pw", "");
    expect(shown(t.view)).toMatchObject(running ? { settings: true, save: true } : { play: true, run: true, save: true });
  });

  it.each([
    { name: "Play", press: (view: View) => view.play(), phase: "running" },
    { name: "a repair", press: (view: View) => view.repair("alpha"), phase: "home" },
  ])("refuses a sign-out asked while $name is on its way, so the run ends signed in", async ({ press, phase }) => {
    const synced = deferred();
    const t = await started(
      homeScript({ sync_profile: () => synced.promise, launch: 7, repair_build: 3, logout: null, login: alex }),
    );
    const running = press(t.view);
    await settle();
    await t.view.signOut();
    expect(t.named("logout")).toHaveLength(0);
    expect(canSignOut(t.state())).toBe(false);
    synced.resolve(null);
    await running;
    await settle();
    expect(t.state()).toMatchObject({ phase, account: alex });
    expect(canSignOut(t.state())).toBe(true);
  });
});

describe("while a game runs", () => {
  it("selects another build, and the running bar keeps naming the game's build", async () => {
    const t = await started(homeScript({ sync_profile: null, launch: 7 }));
    await t.view.play();
    expect(t.state()).toMatchObject({ phase: "running", selected: "alpha", runningBuild: "alpha" });
    t.view.select("beta");
    expect(t.state()).toMatchObject({ selected: "beta", runningBuild: "alpha" });
    await t.view.repair("beta"); // a file check waits for the game to end
    expect(t.named("repair_build")).toHaveLength(0);

    t.emit("game:exit", { session: 7, build: "alpha", code: 0, stopped: false });
    await settle();
    expect(t.state()).toMatchObject({ phase: "home", runningBuild: null, selected: "beta" });
  });
});

describe("a dialog's save", () => {
  type View = ReturnType<typeof createLauncher>;
  const general = { installDir: "/games", defaultMemoryMb: 4096, endpoints: [], version: "1.0.0", gameConsole: false };
  const dialogs = [
    {
      name: "build settings",
      request: { kind: "build", profile: "alpha" } as const,
      other: { kind: "features", profile: "alpha" } as const,
      save: (view: View, dialog: Modal) => view.saveBuildMemory(dialog as ModalOf<"build">, 2048),
      sent: ["set_build_memory", { profile: "alpha", maxMemoryMb: 2048 }],
      stale: [],
    },
    {
      name: "mods",
      request: { kind: "features", profile: "alpha" } as const,
      other: { kind: "build", profile: "alpha" } as const,
      save: (view: View, dialog: Modal) => view.saveFeatures(dialog as ModalOf<"features">, { graphics: ["low"] }),
      sent: ["set_build_features", { profile: "alpha", selection: { selected: { graphics: ["low"] } } }],
      stale: ["alpha"],
    },
    {
      name: "general settings",
      request: { kind: "general" } as const,
      other: { kind: "news" } as const,
      save: (view: View, dialog: Modal) =>
        view.saveGeneral(dialog as ModalOf<"general">, general, { installDir: "/other", gameConsole: null }),
      sent: ["set_install_dir", { path: "/other" }],
      stale: [],
    },
  ];
  // What the player does between the press and the answer.
  const meanwhile = [
    { name: "nothing", act: () => {}, stillOpen: true },
    { name: "closes it", act: (view: View) => view.closeModal(), stillOpen: false },
    {
      name: "closes it and opens another dialog",
      act: (view: View, d: (typeof dialogs)[number]) => (view.closeModal(), view.openModal(d.other)),
      stillOpen: false,
    },
    {
      name: "opens the same dialog again",
      act: (view: View, d: (typeof dialogs)[number]) => (view.closeModal(), view.openModal(d.request)),
      stillOpen: false,
    },
  ];
  const cases = dialogs.flatMap((dialog) =>
    meanwhile.flatMap((m) => [true, false].map((ok) => ({ dialog, m, ok, answer: ok ? "answers" : "fails" }))),
  );

  it.each(cases)("$dialog.name: the player $m.name, then the save $answer", async ({ dialog, m, ok }) => {
    const answer = deferred();
    const [cmd, args] = dialog.sent as [string, unknown];
    const t = await started(homeScript({ [cmd]: () => answer.promise }));
    t.view.openModal(dialog.request);
    const opened = t.state().modal!;
    const saving = dialog.save(t.view, opened);
    void dialog.save(t.view, opened); // a second press while the first is on its way
    expect(t.named(cmd).map(([, sent]) => sent)).toEqual([args]);
    expect(t.state().modal).toEqual({ ...opened, saving: true, saveError: null });

    m.act(t.view, dialog);
    const before = t.state().modal;
    answer.resolve(ok ? null : fails({ message: "Не удалось сохранить настройки", retry: false }));
    await saving;
    if (!m.stillOpen) expect(t.state().modal).toEqual(before);
    else if (ok) expect(t.state().modal).toBeNull();
    else expect(t.state().modal).toEqual({ ...opened, saving: false, saveError: "Не удалось сохранить настройки" });
    expect(t.state().staleBuilds).toEqual(ok ? dialog.stale : []);
  });

  it.each([
    { name: "nothing changed", changed: { installDir: null, gameConsole: null }, sent: [] },
    { name: "the same values", changed: { installDir: "/games", gameConsole: false }, sent: [] },
    {
      name: "both changed",
      changed: { installDir: "/other", gameConsole: true },
      sent: [["set_install_dir", { path: "/other" }], ["set_game_console", { enabled: true }]],
    },
  ])("general settings send only what changed: $name", async ({ changed, sent }) => {
    const t = await started(homeScript({ set_install_dir: null, set_game_console: null }));
    t.view.openModal({ kind: "general" });
    await t.view.saveGeneral(t.state().modal as ModalOf<"general">, general, changed);
    expect(t.calls.filter(([cmd]) => cmd.startsWith("set_"))).toEqual(sent);
    expect(t.state().modal).toBeNull();
  });
});

describe("the build-settings dialog", () => {
  const settings = { maxMemoryMb: null, defaultMemoryMb: 4096, allowedMemoryMb: 6144 };

  it.each([
    {
      name: "loading",
      answer: null,
      shown: { loading: true, error: null, range: null, canSave: false },
    },
    {
      name: "a failed load",
      answer: fails({ message: "Сборка не найдена", retry: false }),
      shown: { loading: false, error: "Сборка не найдена", range: null, canSave: false },
    },
    {
      name: "its settings",
      answer: settings,
      shown: { loading: false, error: null, range: { min: 1024, max: 6144, start: 4096 }, canSave: true },
    },
  ])("shows $name", async ({ answer, shown }) => {
    const t = await started(homeScript({ build_settings: answer }));
    const loaded =
      answer === null ? stillLoading : await loadOnce(() => t.view.invoke("build_settings", { profile: "alpha" }));
    expect(buildSettingsView(loaded as Parameters<typeof buildSettingsView>[0])).toEqual(shown);
  });
});
