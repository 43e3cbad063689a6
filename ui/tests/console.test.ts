import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { highlightRanges, readSnapshot, searchKey, type LogLevel, type LogLine } from "../src/gameLog";
import {
  connectConsole,
  copyVisibleLines,
  DeferredSearch,
  runToolbarCommand,
  type ConsoleHost,
} from "../src/views/console/connect";
import { drawingSchedule, nearChunks } from "../src/views/console/drawing";
import { ConsoleModel, filters } from "../src/views/console/model";
import {
  followButtonText,
  footerSummary,
  placeholder,
  statusMark,
  toolbarState,
} from "../src/views/console/texts";

const line = (seq: number, level: LogLevel = "info", text = `line ${seq}`): LogLine => ({
  seq,
  stream: "out",
  level,
  text,
});
const lines = (from: number, to: number, level: LogLevel = "info") =>
  Array.from({ length: to - from }, (_, i) => line(from + i, level));

const snapshot = (session: number, held: LogLine[], extra: Record<string, unknown> = {}) =>
  readSnapshot({
  session,
  build: "vanilla",
  status: { state: "running" },
  dropped: held[0]?.seq ?? 0,
  limit: 50000,
  textLimit: 16777216,
    lines: held,
    ...extra,
  });

const seqs = (model: ConsoleModel) => model.chunks.flatMap((c) => c.lines.map((l) => l.seq));

/** A scripted launcher: the snapshot answers when the test says so; events fire on demand. */
function scriptedHost() {
  const handlers = new Map<string, (payload: unknown) => void>();
  const order: string[] = [];
  let answer!: { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  const frames: (() => void)[] = [];
  const commands: Record<string, () => Promise<unknown>> = {};
  const host: ConsoleHost = {
    listen: async (event, handler) => {
      order.push(`listen ${event}`);
      handlers.set(event, handler);
      return () => {
        order.push(`unlisten ${event}`);
        handlers.delete(event);
      };
    },
    invoke: (cmd) => {
      order.push(cmd);
      if (cmd === "game_console_snapshot") {
        return new Promise((resolve, reject) => (answer = { resolve, reject }));
      }
      return commands[cmd]?.() ?? Promise.resolve(null);
    },
    show: async () => void order.push("show"),
    focus: async () => void order.push("focus"),
    nextFrame: (fn) => frames.push(fn),
  };
  return {
    host,
    order,
    commands,
    fire: (event: string, payload: unknown) => handlers.get(event)?.(payload),
    answer: (value: unknown) => answer.resolve(value),
    fail: (error: unknown) => answer.reject(error),
    frame: () => frames.splice(0).forEach((fn) => fn()),
    listening: () => [...handlers.keys()],
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("connecting to the game's log", () => {
  it("queues events during the snapshot, replays them after it without doubles, then shows the window", async () => {
    const model = new ConsoleModel();
    const bridge = scriptedHost();
    const { leave, connected } = connectConsole(model, bridge.host);
    await settle();
    expect(bridge.listening().sort()).toEqual(["game:exit", "game:log", "game:started"]);
    expect(bridge.order.at(-1)).toBe("game_console_snapshot");

    // Lines 3..5 reached the ring after the snapshot was copied, but 3 and 4 are in it too.
    bridge.fire("game:log", { session: 2, lines: lines(3, 6) });
    bridge.fire("game:exit", { session: 2, build: "vanilla", code: 0, stopped: false });
    expect(model.ready).toBe(false);
    bridge.answer(snapshot(2, lines(0, 5)));
    await connected;

    expect(seqs(model)).toEqual([0, 1, 2, 3, 4, 5]);
    expect(model.nextSeq).toBe(6);
    expect(model.status).toEqual({ state: "exited", code: 0, stopped: false });
    expect(bridge.order).not.toContain("show");
    bridge.frame();
    await settle();
    expect(bridge.order.slice(-2)).toEqual(["show", "focus"]);

    // From now on events apply at once; a batch wholly below nextSeq changes nothing.
    bridge.fire("game:log", { session: 2, lines: lines(4, 6) });
    bridge.fire("game:log", { session: 2, lines: [line(6)] });
    expect(seqs(model)).toEqual([0, 1, 2, 3, 4, 5, 6]);

    leave();
    expect(bridge.listening()).toEqual([]);
  });

  it("ignores an older session's lines once a new game has started", async () => {
    const model = new ConsoleModel();
    const bridge = scriptedHost();
    const { connected } = connectConsole(model, bridge.host);
    await settle();
    bridge.answer(snapshot(4, lines(0, 3)));
    await connected;

    bridge.fire("game:started", { session: 5, build: "modded" });
    expect(model).toMatchObject({ session: 5, build: "modded", total: 0, nextSeq: 0, dropped: 0 });
    expect(model.status).toEqual({ state: "running" });
    bridge.fire("game:log", { session: 4, lines: lines(3, 6) });
    bridge.fire("game:exit", { session: 4, code: 1, stopped: false });
    expect(model.total).toBe(0);
    expect(model.status).toEqual({ state: "running" });
    expect(placeholder(model, 0)?.title).toBe("Ждём первых строк");

    bridge.fire("game:log", { session: 5, lines: lines(0, 2) });
    expect(seqs(model)).toEqual([0, 1]);
  });

  it("a failed snapshot leaves the view ready and empty with the failure in the footer", async () => {
    const model = new ConsoleModel();
    const bridge = scriptedHost();
    const { connected } = connectConsole(model, bridge.host);
    await settle();
    bridge.fire("game:started", { session: 1, build: "vanilla" });
    bridge.fail("state is not available");
    await connected;
    expect(model.ready).toBe(true);
    expect(model.trouble).toBe("state is not available");
    expect(model.session).toBe(1);
    bridge.fire("game:log", { session: 1, lines: lines(0, 2) });
    expect(model.total).toBe(2);
  });

  it.each([
    { name: "log first", first: "game:log", status: "running" },
    { name: "exit first", first: "game:exit", status: "exited" },
  ])("after a failed snapshot the first event that names a session sets it ($name)", async ({ first, status }) => {
    const model = new ConsoleModel();
    const bridge = scriptedHost();
    const { connected } = connectConsole(model, bridge.host);
    await settle();
    bridge.fail("state is not available");
    await connected;
    expect(model.session).toBe(0);

    bridge.fire(first, { session: 3, lines: lines(40, 42), code: 1, stopped: false });
    expect(model.session).toBe(3);
    expect(model.status.state).toBe(status);
    bridge.fire("game:log", { session: 4, lines: lines(0, 5) }); // not the game it follows
    bridge.fire("game:log", { session: 3, lines: lines(42, 44) });
    bridge.fire("game:exit", { session: 3, code: 1, stopped: false });
    expect(seqs(model)).toEqual(first === "game:log" ? [40, 41, 42, 43] : [42, 43]);
    expect(model.status).toEqual({ state: "exited", code: 1, stopped: false });
  });

  it("after a failed snapshot holds the launcher's ring limits until a snapshot gives its own", () => {
    const model = new ConsoleModel();
    model.snapshotFailed("state is not available");
    model.applyLog({ session: 2, lines: lines(0, 50_003) });
    expect(model.total).toBe(50_000);
    expect(model.dropped).toBe(3);

    const mib8 = "x".repeat(8 * 1024 * 1024);
    model.applyStarted({ session: 5, build: "b" });
    model.applyLog({ session: 5, lines: [0, 1, 2].map((seq) => line(seq, "info", mib8)) });
    expect(model.total).toBe(2);
    expect(model.text).toBe(16 * 1024 * 1024);

    model.applySnapshot(snapshot(6, [], { limit: 10, textLimit: 100 }));
    expect([model.limit, model.textLimit]).toEqual([10, 100]);
  });

  it("leaving before the snapshot answers stops listening and applies nothing", async () => {
    const model = new ConsoleModel();
    const bridge = scriptedHost();
    const { leave, connected } = connectConsole(model, bridge.host);
    await settle();
    bridge.fire("game:started", { session: 1, build: "x" });
    leave();
    expect(bridge.listening()).toEqual([]);
    bridge.answer(snapshot(1, lines(0, 2)));
    await connected;
    bridge.frame();
    await settle();
    expect(model.ready).toBe(false);
    expect(model.session).toBe(0);
    expect(bridge.order).not.toContain("show");
  });
});

describe("chunks and limits", () => {
  it("groups lines by floor(seq / 200) and a new chunk starts at the boundary", () => {
    const model = new ConsoleModel();
    model.applySnapshot(snapshot(1, lines(150, 420)));
    expect(model.chunks.map((c) => [c.key, c.lines.length])).toEqual([
      [0, 50],
      [1, 200],
      [2, 20],
    ]);
    model.applyLog({ session: 1, lines: lines(420, 600) });
    expect(model.chunks.map((c) => [c.key, c.lines.length])).toEqual([
      [0, 50],
      [1, 200],
      [2, 200],
    ]);
    model.applyLog({ session: 1, lines: [line(600)] });
    expect(model.chunks.at(-1)?.key).toBe(3);
  });

  it("removes the oldest lines past the line limit, counts them as dropped and shows the note", () => {
    const model = new ConsoleModel();
    model.applySnapshot(
      snapshot(1, [line(0, "error"), line(1, "warn"), ...lines(2, 250)], { dropped: 0, limit: 300 }),
    );
    expect(model.filterCount("warn")).toBe(2);
    expect(model.filterCount("error")).toBe(1);

    model.applyLog({ session: 1, lines: lines(250, 501) });
    // 201 lines over: the whole first chunk (0..199) and the first line of the next.
    expect(model.total).toBe(300);
    expect(model.dropped).toBe(201);
    expect(seqs(model)[0]).toBe(201);
    expect(model.chunks[0].key).toBe(1);
    expect(model.filterCount("all")).toBe(300);
    expect(model.filterCount("warn")).toBe(0);
    expect(model.filterCount("error")).toBe(0);
    expect(footerSummary(model, model.visibleCount())).toBe(
      "300 строк · первые 201 уже не помещаются, весь журнал — в logs/latest.log",
    );
  });

  it("keeps the text within the text limit too", () => {
    const model = new ConsoleModel();
    model.applySnapshot(snapshot(1, [], { textLimit: 10 }));
    model.applyLog({
      session: 1,
      lines: [line(0, "info", "aaaa"), line(1, "info", "bbbb"), line(2, "info", "cccc")],
    });
    expect(seqs(model)).toEqual([1, 2]);
    expect(model.text).toBe(8);
    expect(model.dropped).toBe(1);
  });
});

describe("filters and search", () => {
  const model = new ConsoleModel();
  beforeEach(() => {
    model.showAll();
    model.applySnapshot(
      snapshot(1, [
        line(0, "debug", "[DEBUG] loading"),
        line(1, "info", "Done (3.1s)!"),
        line(2, "warn", "[WARN] Slow tick"),
        line(3, "error", "[ERROR] boom"),
        line(4, "info", "ПРИВЕТ İstanbul"),
      ]),
    );
  });

  it.each([
    ["all", "", [0, 1, 2, 3, 4], "5 строк"],
    ["warn", "", [2, 3], "5 строк · показано 2"],
    ["error", "", [3], "5 строк · показано 1"],
    ["all", "  ErRoR ", [3], "5 строк · найдено 1"],
    ["warn", "tick", [2], "5 строк · найдено 1"],
    ["all", "привет", [4], "5 строк · найдено 1"],
    ["all", "istanbul", [], "5 строк · найдено 0"],
    ["all", "i̇stanbul", [4], "5 строк · найдено 1"],
  ] as const)("filter %s, query %j", (filter, query, shown, footer) => {
    model.setFilter(filter);
    model.setQuery(query);
    const visible = model.chunks.flatMap((c) => model.visibleLines(c)).map((l) => l.seq);
    expect(visible).toEqual(shown);
    expect(footerSummary(model, visible.length)).toBe(footer);
  });

  it("finds a capital whose lower-case form is longer but marks nothing in it", () => {
    model.setQuery("İst");
    const [hit] = model.visibleLines(model.chunks[0]);
    expect(hit.seq).toBe(4);
    expect(highlightRanges(hit.text, searchKey(model.query))).toEqual([]);
    model.setQuery("ERROR");
    expect(highlightRanges("[ERROR] boom", searchKey(model.query))).toEqual([[1, 6]]);
  });

  it("reuses a chunk's cached lines until that chunk, the filter or the query changes", () => {
    model.applyLog({ session: 1, lines: lines(5, 420, "warn") });
    model.setFilter("warn");
    const [first, second, third] = model.chunks.map((c) => model.visibleLines(c));
    expect(model.visibleLines(model.chunks[0])).toBe(first);
    model.applyLog({ session: 1, lines: [line(420, "warn")] });
    expect(model.visibleLines(model.chunks[0])).toBe(first);
    expect(model.visibleLines(model.chunks[1])).toBe(second);
    expect(model.visibleLines(model.chunks[2])).not.toBe(third);
    expect(model.visibleLines(model.chunks[2])).toHaveLength(third.length + 1);
    model.setFilter("error");
    expect(model.visibleLines(model.chunks[0])).not.toBe(first);
    // Every level without a query is the chunk itself.
    model.setFilter("all");
    expect(model.visibleLines(model.chunks[0])).toBe(model.chunks[0].lines);
  });

  it("shows the empty-result placeholder, and 'Показать весь журнал' restores everything", () => {
    model.setFilter("error");
    model.setQuery("nothing like this");
    expect(placeholder(model, model.visibleCount())).toMatchObject({
      title: "Ничего не нашлось",
      showAll: true,
    });
    expect(toolbarState(model, model.visibleCount()).copy).toBe(false);
    model.showAll();
    expect(model.visibleCount()).toBe(5);
    expect(placeholder(model, 5)).toBeNull();
  });

  it("copies the visible lines' texts joined by line feeds", async () => {
    model.setFilter("warn");
    let copied = "";
    expect(await copyVisibleLines(model, { writeText: async (t) => void (copied = t) })).toBe(true);
    expect(copied).toBe("[WARN] Slow tick\n[ERROR] boom");
  });
});

describe("a search that builds on the previous one", () => {
  const levels: LogLevel[] = ["debug", "info", "warn", "error"];
  const words = ["Boom", "boot", "ROBOT", "bot", "oboe", "abbot"];
  const held = Array.from({ length: 420 }, (_, seq) =>
    line(seq, levels[seq % 4], `${words[seq % 6]} ${seq % 7} ${words[(seq * 5) % 6]}`),
  );
  const wanted = (model: ConsoleModel, from: readonly LogLine[]) => {
    const admitted = filters.find((f) => f.id === model.filter)!.levels;
    const key = searchKey(model.query);
    return from.filter((l) => admitted.includes(l.level) && l.text.toLowerCase().includes(key));
  };

  // Each path visits its steps in order on one model; after every step each chunk shows exactly
  // what a search of its own lines shows.
  it.each([
    ["a query that grows", [["all", "b"], ["all", "bo"], ["all", "boo"], ["all", "boom"]]],
    ["a query that grows at its front", [["all", "bot"], ["all", "abbot"]]],
    ["a query that shrinks", [["all", "boom"], ["all", "boo"], ["all", "o"]]],
    ["a query that changes", [["all", "boot"], ["all", "robot"]]],
    ["a narrower filter", [["all", "bo"], ["warn", "bo"], ["error", "boot"]]],
    ["a wider filter", [["error", "bo"], ["warn", "bo"], ["all", "boo"]]],
    ["the query cleared", [["warn", "robot"], ["warn", ""], ["error", ""], ["all", "b"]]],
  ] as const)("%s", (_, steps) => {
    const model = new ConsoleModel();
    model.applySnapshot(snapshot(1, held));
    for (const [filter, query] of steps) {
      model.setFilter(filter);
      model.setQuery(query);
      for (const chunk of model.chunks) {
        expect(model.visibleLines(chunk).map((l) => l.seq)).toEqual(wanted(model, chunk.lines).map((l) => l.seq));
      }
    }
  });

  it("searches only the cached lines while the query grows, and all of them once the chunk has grown", () => {
    let reads = 0;
    const counted = held.map((l) => {
      const { text } = l;
      return {
        ...l,
        get text() {
          reads++;
          return text;
        },
      };
    });
    const model = new ConsoleModel();
    model.applySnapshot(snapshot(1, counted.slice(0, 380)));
    model.setQuery("oo");
    const hits = model.chunks.map((c) => model.visibleLines(c));
    expect(hits[0].length).toBeLessThan(150);
    reads = 0;
    model.setQuery("boo");
    model.chunks.forEach((c) => model.visibleLines(c));
    expect(reads).toBe(hits[0].length + hits[1].length);

    // New lines in the last chunk: its cache no longer holds all of its hits.
    model.applyLog({ session: 1, lines: counted.slice(380) });
    model.setQuery("boom");
    expect(model.visibleLines(model.chunks[1]).map((l) => l.seq)).toEqual(
      wanted(model, held.slice(200, 400)).map((l) => l.seq),
    );
  });
});

describe("drawing the model's changes", () => {
  function scheduled() {
    const pending = new Map<number, () => void>();
    let ids = 0;
    let draws = 0;
    const schedule = drawingSchedule(
      {
        request: (fn) => (pending.set(++ids, fn), ids),
        cancel: (id) => void pending.delete(id),
      },
      () => draws++,
    );
    const frame = () => {
      const due = [...pending.values()];
      pending.clear();
      due.forEach((fn) => fn());
    };
    return { schedule, frame, draws: () => draws, pending: () => pending.size };
  }

  it("draws a batch at once, and the batches that follow before the next frame once, at that frame", () => {
    const { schedule, frame, draws } = scheduled();
    schedule.changed(true);
    expect(draws()).toBe(1);
    schedule.changed(true);
    schedule.changed(true);
    expect(draws()).toBe(1);
    frame();
    expect(draws()).toBe(2);
    // A frame with nothing waiting draws nothing; the next batch is again drawn at once.
    frame();
    expect(draws()).toBe(2);
    schedule.changed(true);
    expect(draws()).toBe(3);
  });

  it("draws any other change at once, which also draws a batch that was waiting", () => {
    const { schedule, frame, draws } = scheduled();
    schedule.changed(false);
    schedule.changed(true);
    expect(draws()).toBe(1);
    schedule.changed(false);
    expect(draws()).toBe(2);
    frame();
    expect(draws()).toBe(2);
  });

  it("leaves no frame behind once stopped", () => {
    const { schedule, frame, draws, pending } = scheduled();
    schedule.changed(true);
    schedule.changed(true);
    schedule.stop();
    expect(pending()).toBe(0);
    frame();
    expect(draws()).toBe(1);
  });
});

describe("the chunks drawn after the view changes", () => {
  // 20 chunks of 200 lines: 3,600 px each, 72,000 px in all; one line in each says "rare".
  const held = Array.from({ length: 4000 }, (_, seq) => line(seq, "info", seq % 200 === 7 ? "rare" : "common"));
  const model = new ConsoleModel();
  model.applySnapshot(snapshot(1, held));
  const nearKeys = (scrollTop: number, sticks: boolean) => {
    const near = nearChunks({ scrollTop, clientHeight: 500 }, model, sticks);
    return model.chunks.filter((c) => near.has(c)).map((c) => c.key);
  };

  it.each([
    ["the whole log at its end", "", 0, true, [19]],
    ["the whole log in its middle", "", 36_000, false, [9, 10]],
    ["the whole log, scrolled past what a search left", "", 300, false, [0]],
    ["a search with a hit a chunk, at its end", "rare", 0, true, Array.from({ length: 20 }, (_, i) => i)],
    ["a search whose lines end above the old position", "rare", 36_000, false, Array.from({ length: 20 }, (_, i) => i)],
  ] as const)("%s", (_, query, scrollTop, sticks, keys) => {
    model.setQuery(query);
    expect(nearKeys(scrollTop, sticks)).toEqual(keys);
  });
});

describe("the deferred search", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("applies the query once typing pauses, and at once when cleared", () => {
    const model = new ConsoleModel();
    const search = new DeferredSearch(model, 150);
    search.typed("e");
    vi.advanceTimersByTime(100);
    search.typed("er");
    vi.advanceTimersByTime(100);
    expect(model.query).toBe("");
    vi.advanceTimersByTime(50);
    expect(model.query).toBe("er");
    search.typed("err");
    search.now("");
    vi.advanceTimersByTime(500);
    expect(model.query).toBe("");
    // "Показать весь журнал" while typing is still pending: the old text does not come back.
    search.typed("stale");
    search.cancel();
    model.showAll();
    vi.advanceTimersByTime(500);
    expect(model.query).toBe("");
  });
});

describe("following the end", () => {
  it("wheel up stops following, new lines raise the counter, back near the end resumes", () => {
    const model = new ConsoleModel();
    model.applySnapshot(snapshot(1, lines(0, 100)));
    const follow = model.follow;

    // A scroll that no gesture caused (content growing) keeps following.
    follow.scrolled(300, 1000);
    expect(follow.following).toBe(true);

    follow.gesture(2000);
    follow.scrolled(300, 2400);
    expect(follow.following).toBe(false);
    model.applyLog({ session: 1, lines: lines(100, 103) });
    expect(follow.newLines).toBe(3);
    expect(followButtonText(follow.newLines)).toBe("3 новые строки");

    follow.scrolled(24, 5000);
    expect(follow.following).toBe(true);
    expect(follow.newLines).toBe(0);
    expect(followButtonText(0)).toBe("К последним строкам");
  });

  it("counts only after the gesture window, and never while a pointer holds the log", () => {
    const model = new ConsoleModel();
    model.applySnapshot(snapshot(1, lines(0, 10)));
    const follow = model.follow;
    follow.gesture(0);
    follow.scrolled(500, 701);
    expect(follow.following).toBe(true);

    follow.pointerPressed(5000);
    expect(follow.sticks).toBe(false);
    follow.scrolled(500, 9000);
    expect(follow.following).toBe(false);
    expect(follow.pointerReleased()).toBe(false);

    // Lines hidden by the filter are not new to the player; a filter change resets the count.
    model.setFilter("error");
    model.applyLog({ session: 1, lines: [line(10, "info"), line(11, "error")] });
    expect(follow.newLines).toBe(1);
    model.setFilter("all");
    expect(follow.newLines).toBe(0);

    model.applyStarted({ session: 2, build: "x" });
    expect(follow.following).toBe(true);
  });

  it.each([
    [1, "1 новая строка"],
    [5, "5 новых строк"],
    [12, "12 новых строк"],
    [22, "22 новые строки"],
  ])("%d new lines read %s", (n, text) => {
    expect(followButtonText(n)).toBe(text);
  });
});

describe("status, placeholders and the toolbar", () => {
  it.each([
    [{ state: "running" }, "Игра запущена", "running"],
    [{ state: "idle" }, "Игра не запущена", "idle"],
    [{ state: "exited", code: 1, stopped: true }, "Игра остановлена", "ended"],
    [{ state: "exited", code: 0, stopped: false }, "Игра закрыта", "ended"],
    [{ state: "exited", code: -1, stopped: false }, "Игра завершилась с ошибкой · код -1", "failed"],
  ] as const)("%j reads %s", (status, text, tone) => {
    expect(statusMark(status)).toEqual({ text, tone });
  });

  it("before the first game: nothing before ready, then the placeholder, and no log folder", () => {
    const model = new ConsoleModel();
    expect(placeholder(model, 0)).toBeNull();
    model.applySnapshot(
      snapshot(0, [], { build: "", status: { state: "idle" }, dropped: 0 }),
    );
    expect(placeholder(model, 0)?.title).toBe("Игра ещё не запускалась");
    expect(toolbarState(model, 0)).toEqual({ copy: false, logs: false, stop: false });
    model.applyStarted({ session: 1, build: "x" });
    expect(toolbarState(model, 0)).toEqual({ copy: false, logs: true, stop: true });
  });

  it("a failed command shows its text until a later command succeeds", async () => {
    const model = new ConsoleModel();
    const bridge = scriptedHost();
    bridge.commands.open_game_logs = () => Promise.reject("Не удалось открыть папку с журналами");
    expect(await runToolbarCommand(model, bridge.host, "open_game_logs")).toBe(false);
    expect(model.trouble).toBe("Не удалось открыть папку с журналами");
    expect(await runToolbarCommand(model, bridge.host, "stop")).toBe(true);
    expect(model.trouble).toBeNull();
    expect(bridge.order).toEqual(["open_game_logs", "stop"]);
  });
});
