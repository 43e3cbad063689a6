// A flood of game output end to end: the launcher (started by WebKitWebDriver with --automation,
// as the end-to-end suite does) launches the test service's playable build, whose stand-in game
// on the real JVM prints 300,000 lines of about 120 characters as fast as the launcher's pipe
// takes them, while the console window is open and follows the end.
//
//   node bench/console_flood.mjs <launcher> <tessaron-test-service> <tessaron-apply-config> [runs]
//   (bench/console.sh sets it up under the test display)
//
// Printed, each the median of the runs:
//   - the producer's time: the stand-in game's own time from its first line to its last;
//   - the longest gap between two frames of the console window while the flood reaches it
//     (from the first applied line of the flood to the paint of its last line);
//   - the time from the game writing its last line to the frame that shows it painted;
// and each run checks that the console still follows and holds exactly the lines of the ring
// (the game log's own snapshot), the last of them drawn at the bottom of the log.
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [launcher, testService, applyConfig, runsArg] = process.argv.slice(2);
if (!launcher || !testService || !applyConfig) {
  console.error(
    "usage: node bench/console_flood.mjs <launcher> <tessaron-test-service> <tessaron-apply-config> [runs]",
  );
  process.exit(2);
}
// The harness takes the programs from the environment, as the end-to-end suite gives them.
process.env.TESSARON_E2E_BINARY = launcher;
process.env.TESSARON_E2E_TEST_SERVICE = testService;
process.env.TESSARON_E2E_APPLY_CONFIG = applyConfig;
const { answerInPage, invokeInPage, startBuildsRig, syncInPage, waitFor, withSession } = await import(
  "../ui/e2e/harness.js"
);

const runs = Math.max(1, Number(runsArg ?? 3));
const floodLines = 300_000;
const password = "bench-password-flood";
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// In the console window, before the game starts: every frame's time, and the moments the
// flood's first line is applied, its last line is applied and that line is painted.
const watchFlood = `
  const model = window.__TESSARON_CONSOLE__;
  const known = model.session;
  const f = (window.__flood = { frames: [], first: null, applied: null, painted: null, paintedWall: null, report: null });
  const frame = (time) => {
    f.frames.push(time);
    if (f.painted === null) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const stop = model.subscribe(() => {
    if (model.session === known || model.total === 0) return;
    const last = model.chunks.at(-1)?.lines.at(-1);
    if (f.first === null && last?.text.includes("flood line")) f.first = performance.now();
    if (f.applied !== null || !last || !/^\\[main\\/INFO\\]: flood of \\d+ lines/.test(last.text)) return;
    f.applied = performance.now();
    f.report = last.text;
    requestAnimationFrame(() =>
      setTimeout(() => {
        f.painted = performance.now();
        f.paintedWall = Date.now();
        stop();
      }, 0),
    );
  });
  return known;`;

// What the console shows once the flood is painted, against the ring's own snapshot.
const checkFlood = `
  const done = arguments[arguments.length - 1];
  const model = window.__TESSARON_CONSOLE__;
  const f = window.__flood;
  const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
  bridge.invoke("game_console_snapshot").then((ring) => {
    const held = model.chunks.flatMap((chunk) => chunk.lines);
    const same = held.length === ring.lines.length && held.every((line, i) => {
      const other = ring.lines[i];
      return line.seq === other.seq && line.text === other.text && line.level === other.level;
    });
    const numbers = held.map((line) => /flood line (\\d+)/.exec(line.text)?.[1]).filter(Boolean).map(Number);
    const consecutive = numbers.every((n, i) => i === 0 || n === numbers[i - 1] + 1);
    const log = document.querySelector("[data-testid=console-log]");
    const rows = [...document.querySelectorAll('.console-chunk[data-drawn="true"] .log-line')];
    const gaps = [];
    for (let i = 1; i < f.frames.length; i++) {
      if (f.frames[i] < f.first || f.frames[i - 1] > f.painted) continue;
      gaps.push(f.frames[i] - f.frames[i - 1]);
    }
    done({
      report: f.report,
      paintedWall: f.paintedWall,
      longestGap: Math.max(0, ...gaps),
      frames: gaps.length,
      following: model.follow.following,
      held: held.length,
      ringLines: ring.lines.length,
      same,
      consecutive,
      lastDrawn: rows.at(-1)?.textContent === f.report,
      atBottom: log.scrollHeight - log.scrollTop - log.clientHeight <= 24,
    });
  }, (error) => done({ error: String(error) }));`;

const work = await mkdtemp(join(tmpdir(), "tessaron-console-flood-"));
const script = join(work, "flood-script.txt");
// A moment for the console to take the new session, then the flood; the game then runs on
// until the benchmark stops it.
await writeFile(script, `sleep:1000\nflood:${floodLines}\nwait\n`);
const rig = await startBuildsRig("tessaron-console-flood-", [
  "--account",
  `vera:${password}::uuid-vera:Vera`,
  "--playable",
  "--game-script",
  script,
]);
const results = [];
try {
  await withSession(rig.driver.url, rig.launcher, async (session) => {
    const main = await session.getWindowHandle();
    await waitFor(session, "the launcher never showed its sign-in", () =>
      session.executeScript("return document.querySelector('[data-screen=login]') !== null"),
    );
    await answerInPage(session, "login", { username: "vera", password, code: "" });
    await answerInPage(session, "list_builds");
    const synced = await syncInPage(session, "duskrpg");
    if (!synced.ok) throw new Error(`sync failed: ${synced.error}`);
    await answerInPage(session, "set_game_console", { enabled: true });
    await answerInPage(session, "open_game_console");
    const consoleWindow = await waitFor(session, "the console window never appeared", async () =>
      (await session.getAllWindowHandles()).find((handle) => handle !== main),
    );

    for (let run = 0; run < runs; ++run) {
      await session.switchTo().window(consoleWindow);
      await waitFor(session, "the console view never connected", () =>
        session.executeScript("return window.__TESSARON_CONSOLE__?.ready === true"),
      );
      await session.executeScript(watchFlood);
      await session.switchTo().window(main);
      const launched = await invokeInPage(session, "launch", { profile: "duskrpg" });
      if (!launched.ok) throw new Error(`launch failed: ${launched.error}`);
      await session.switchTo().window(consoleWindow);
      await waitFor(
        session,
        "the flood's last line was never painted",
        () => session.executeScript("return window.__flood.painted !== null"),
        120_000,
      );
      // The last batch may still be on its way when the line is painted; the ring is final
      // once the game has written everything.
      await pause(300);
      const seen = await session.executeAsyncScript(checkFlood);
      if (seen.error) throw new Error(seen.error);
      const [, producerMs, lastAt] = /in (\d+) ms, last line at (\d+)/.exec(seen.report).map(Number);
      const problems = [];
      if (!seen.following) problems.push("the console stopped following");
      if (!seen.same) problems.push(`it holds ${seen.held} lines, not the ring's ${seen.ringLines}`);
      if (!seen.consecutive) problems.push("the flood's lines are not consecutive");
      if (!seen.lastDrawn || !seen.atBottom) problems.push("the last line is not drawn at the bottom");
      if (problems.length > 0) throw new Error(`run ${run + 1}: ${problems.join("; ")}`);
      results.push({ producerMs, gapMs: seen.longestGap, lastMs: seen.paintedWall - lastAt });
      console.error(
        `run ${run + 1}: producer ${producerMs} ms, longest frame gap ${seen.longestGap.toFixed(1)} ms ` +
          `over ${seen.frames} frames, last line painted after ${seen.paintedWall - lastAt} ms`,
      );

      // Stopped from the launcher; the next run starts a new game session.
      await session.switchTo().window(main);
      await answerInPage(session, "stop");
      await session.switchTo().window(consoleWindow);
      await waitFor(session, "the game never ended", () =>
        session.executeScript("return window.__TESSARON_CONSOLE__.status.state === 'exited'"),
      );
    }
  });
} finally {
  await rig.stop();
  await rm(work, { recursive: true, force: true });
}

const row = (label, value, goal) => console.log(`${label.padEnd(58)}${value.padStart(12)}   goal ${goal}`);
console.log(`\na flood of ${floodLines.toLocaleString("en")} lines from the stand-in game, console following, medians of ${runs} runs`);
console.log(`launcher: ${launcher}\n`);
row("the producer's time (the game's first line to its last)", `${median(results.map((r) => r.producerMs)).toFixed(0)} ms`, "-");
row("longest gap between two painted frames during the flood", `${median(results.map((r) => r.gapMs)).toFixed(0)} ms`, "<= 50 ms");
row("the game's last line to that line painted", `${median(results.map((r) => r.lastMs)).toFixed(0)} ms`, "<= 500 ms");
