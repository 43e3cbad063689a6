// The console view in its real window under a full game log: the launcher (started by
// WebKitWebDriver with --automation, as the end-to-end suite does) opens its console window,
// and the page is given the whole ring as the game's log reaches it: a snapshot of 50,000
// lines of about 120 characters (JSON text parsed and applied as the snapshot's answer is),
// then batches of 1,000 new lines as one `game:log` carries them, then searches.
//
//   node bench/console.mjs <launcher> <tessaron-test-service> [runs]
//   (bench/console.sh sets it up under the test display)
//
// Printed, each the median of the runs:
//   - snapshot of 50,000 lines: from the answer's JSON text to the first paint that shows it;
//   - one batch of 1,000 lines appended while following the end, to the next paint;
//   - a search over the full log, from the applied (deferred) query to the painted result;
//   - the memory the full log costs: the proportional set size (Pss) of the launcher and its
//     WebKit processes once the first full snapshot is shown, less the same with an empty
//     console, against the ring's own 16 MiB.
// "Painted" is the end of the frame that draws the change: a task queued from that frame's
// animation callback runs once the frame has been drawn.
import { chmod, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { answerInPage, launcherEnv, settled, startDriver, startTestService, withSession } from "../ui/e2e/harness.js";

const [launcher, testService, runsArg] = process.argv.slice(2);
if (!launcher || !testService) {
  console.error("usage: node bench/console.mjs <launcher> <tessaron-test-service> [runs]");
  process.exit(2);
}
const runs = Math.max(1, Number(runsArg ?? 5));
const ringBytes = 16 * 1024 * 1024;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(await readFile(`/proc/${pid}/smaps_rollup`, "utf8"))[1]);
  } catch {
    return 0;
  }
}

/** Pss of `pid` and every process below it, in KiB. */
async function treePssKiB(pid) {
  const parents = new Map();
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      /* ended meanwhile */
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; ++i) {
    for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  }
  let sum = 0;
  for (const p of tree) sum += await pssKiB(p);
  return sum;
}

// The game's lines: the snapshot's JSON text is made here and handed to the page as the bridge
// hands it the answer; batches are made in the page by the same function.
const levels = ["info", "info", "info", "debug", "info", "warn", "info", "error"];
const words = ["Loaded", "chunk", "render", "texture", "Exception", "minecraft:stone", "tick",
  "server", "worker", "atlas", "sound", "model", "bakery", "entity", "shader"];
function makeLine(seq) {
  const level = levels[seq % levels.length];
  let text = `[12:${String(seq % 60).padStart(2, "0")}:${String(seq % 59).padStart(2, "0")}] ` +
    `[Worker-Main-${seq % 8}/${level.toUpperCase()}]: `;
  for (let w = seq; text.length < 120; w += 7) text += `${words[w % words.length]} ${w % 977} `;
  return { seq, stream: seq % 11 ? "out" : "err", level, text: text.slice(0, 120) };
}
function snapshotText(session) {
  const lines = [];
  for (let seq = 0; seq < 50000; seq++) lines.push(makeLine(seq));
  return JSON.stringify({ session, build: "bench", status: { state: "running" }, dropped: 0,
    limit: 50000, textLimit: 16777216, lines });
}

// Page-side helpers, prepended to every script run in the console window.
const prelude = `
  const model = window.__TESSARON_CONSOLE__;
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const levels = ${JSON.stringify(levels)};
  const words = ${JSON.stringify(words)};
  ${makeLine.toString()}`;

async function inPage(session, body, ...args) {
  return session.executeAsyncScript(
    `${prelude}
     const done = arguments[arguments.length - 1];
     (async () => { ${body} })().then(done, (error) => done({ error: String(error) }));`,
    ...args,
  );
}

async function checked(promise) {
  const value = await promise;
  if (value && typeof value === "object" && "error" in value) throw new Error(value.error);
  return value;
}

async function wrapper(dir, program) {
  const path = join(dir, "launcher.sh");
  await writeFile(path, `#!/bin/sh\necho "$$" > "$TESSARON_BENCH_MARK"\nexec '${program}' "$@"\n`);
  await chmod(path, 0o755);
  return path;
}

const work = await mkdtemp(join(tmpdir(), "tessaron-console-bench-"));
const service = await startTestService(testService);
const mark = join(work, "pid");
const driver = await startDriver({ ...launcherEnv(work, service.baseUrl), TESSARON_BENCH_MARK: mark });
try {
  await withSession(driver.url, await wrapper(work, launcher), async (session) => {
    const main = await session.getWindowHandle();
    await answerInPage(session, "open_game_console");
    let consoleWindow;
    for (let tries = 0; !consoleWindow && tries < 200; ++tries) {
      consoleWindow = (await session.getAllWindowHandles()).find((handle) => handle !== main);
      if (!consoleWindow) await pause(50);
    }
    if (!consoleWindow) throw new Error("the console window did not open");
    await session.switchTo().window(consoleWindow);
    await session.wait(
      () => session.executeScript("return window.__TESSARON_CONSOLE__?.ready === true"),
      30_000,
    );
    await settled(session);
    await pause(1000);
    const pid = Number((await readFile(mark, "utf8")).trim());
    const emptyKiB = await treePssKiB(pid);

    // What a frame costs with nothing to draw: the floor under the three times below.
    const idleMs = await checked(
      inPage(
        session,
        `const times = [];
         for (let i = 0; i < 10; i++) {
           await painted();
           const start = performance.now();
           await painted();
           times.push(performance.now() - start);
         }
         times.sort((a, b) => a - b);
         return times[5];`,
      ),
    );
    let fullKiB = 0;
    const snapshotMs = [];
    const appendMs = [];
    const searchMs = [];
    const queries = ["exception", "minecraft:stone 1", "shader 33", "worker-main-3/warn"];
    for (let run = 0; run <= runs; ++run) {
      // A new session each run, then the whole ring as one snapshot.
      const snapshot = await checked(
        inPage(
          session,
          `model.applyStarted({ session: arguments[0], build: "bench" });
           model.follow.resume();
           await painted();
           const start = performance.now();
           model.applySnapshot(JSON.parse(arguments[1]));
           await painted();
           return performance.now() - start;`,
          1000 + run,
          snapshotText(1000 + run),
        ),
      );
      if (run === 0) {
        // The full log as the page holds it once the snapshot is shown.
        await settled(session);
        await pause(1000);
        fullKiB = await treePssKiB(pid);
      }
      const batches = await checked(
        inPage(
          session,
          `const times = [];
           for (let batch = 0; batch < 10; batch++) {
             const lines = [];
             for (let k = 0; k < 1000; k++) lines.push(makeLine(model.nextSeq + k));
             const payload = JSON.parse(JSON.stringify({ session: model.session, lines }));
             await painted();
             const start = performance.now();
             model.applyLog(payload);
             await painted();
             times.push(performance.now() - start);
           }
           return { times, following: model.follow.following, total: model.total };`,
        ),
      );
      if (!batches.following || batches.total !== 50000) {
        throw new Error(`after the batches: ${JSON.stringify(batches)}`);
      }
      const searches = await checked(
        inPage(
          session,
          `const times = [];
           for (const query of arguments[0]) {
             model.setQuery("");
             await painted();
             const start = performance.now();
             model.setQuery(query);
             await painted();
             times.push(performance.now() - start);
           }
           model.setQuery("");
           await painted();
           return times;`,
          queries,
        ),
      );
      if (run === 0) continue; // the first run warms the page up
      snapshotMs.push(snapshot);
      appendMs.push(median(batches.times));
      searchMs.push(median(searches));
    }
    const logMiB = (fullKiB - emptyKiB) / 1024;

    const row = (label, value, goal) =>
      console.log(`${label.padEnd(58)}${value.padStart(12)}   goal ${goal}`);
    console.log(`console view in the launcher's window, medians of ${runs} runs (after a warm-up run)`);
    console.log(`launcher: ${launcher}\n`);
    row("a frame with nothing to draw (for reference)", `${idleMs.toFixed(1)} ms`, "-");
    row("snapshot of 50,000 lines to the first paint", `${median(snapshotMs).toFixed(0)} ms`, "<= 300 ms");
    row("batch of 1,000 lines while following, to the next paint", `${median(appendMs).toFixed(1)} ms`, "<= 16 ms");
    row("search over the full log, applied query to paint", `${median(searchMs).toFixed(0)} ms`, "<= 50 ms");
    row(
      "memory of the full log (Pss, less the empty console)",
      `${logMiB.toFixed(1)} MiB = ${(logMiB / (ringBytes / 1024 / 1024)).toFixed(2)}x`,
      "<= 4x the ring's 16 MiB",
    );
  });
} finally {
  await driver.stop();
  await service.stop();
  await rm(work, { recursive: true, force: true });
}
