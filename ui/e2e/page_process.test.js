// A window whose page process ends, in the real window: signed in, with the stand-in game running
// on the real JVM, the main window's page process is killed by its pid. The driver deletes its
// session as that page goes, so what follows is seen from outside the page: the page loaded
// again asks the build list with the account's token (the test service's request log), the game
// lives on, the launcher's log has one ERROR line, and pictures of the display show the window.
// Ended twice more, the window is given up: a message dialog of the launcher's own is on the
// display, no page process runs, and the log has one line more.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//   TESSARON_E2E_APPLY_CONFIG=<tessaron-apply-config> npm run e2e
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readdir, readFile, readlink, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { By, until } from "selenium-webdriver";

import {
  alive,
  childProcesses,
  invokeInPage,
  rgbPng,
  saveScreenshot,
  standInGame,
  startBuildsRig,
  startSession,
  syncInPage,
} from "./harness.js";

const run = promisify(execFile);
const waitMs = 30_000;
const password = "e2e-password-page";
const account = `vera:${password}::uuid-vera:Vera`;
const storageName = "DuskHollow"; // the brand document's storageName
const artifactsDir = process.env.TESSARON_E2E_ARTIFACTS || join(tmpdir(), "tessaron-e2e");

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Waits until `check` answers something truthy and answers that; fails naming `what`, or at once
 * once the process `launcher` has ended: what it waited for would never come.
 */
async function eventually(launcher, what, check) {
  const limit = Date.now() + waitMs;
  for (;;) {
    if (!alive(launcher)) throw new Error(`the launcher ended while the test waited (${what})`);
    const value = await check();
    if (value) return value;
    if (Date.now() > limit) throw new Error(what);
    await pause(100);
  }
}

/** The launcher the driver started from `binary`: the one process running that file. */
async function launcherProcess(binary) {
  for (const entry of await readdir("/proc")) {
    if (/^\d+$/.test(entry) && (await readlink(`/proc/${entry}/exe`).catch(() => "")) === binary) {
      return Number(entry);
    }
  }
  return null;
}

const pageProcesses = (launcher) => childProcesses(launcher, "WebKitWebProces");

/** The calls of the service's API so far, as the test service logged them. */
async function calls(requestLog) {
  const text = await readFile(requestLog, "utf8").catch(() => "");
  return text.split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

/** The lines of the launcher's log about its windows' page processes. */
async function pageLines(home) {
  const logs = join(home, storageName, "logs");
  let text = "";
  for (const name of await readdir(logs).catch(() => [])) {
    text += await readFile(join(logs, name), "utf8").catch(() => "");
  }
  return text
    .split("\n")
    .filter((line) => line.includes("tessaron_shell: the window's page"))
    .map((line) => line.replace(/^\S+ /, ""));
}

/** The viewable top-level windows of process `pid` on the display: {id, type}. */
async function windowsOf(pid) {
  const { stdout } = await run("xwininfo", ["-root", "-children"]);
  const found = [];
  for (const [, id] of stdout.matchAll(/^\s+(0x[0-9a-f]+) /gm)) {
    const props = await run("xprop", ["-id", id, "_NET_WM_PID", "_NET_WM_WINDOW_TYPE"]).catch(
      () => ({ stdout: "" }),
    );
    if (!props.stdout.includes(`_NET_WM_PID(CARDINAL) = ${pid}`)) continue;
    const info = await run("xwininfo", ["-id", id]).catch(() => ({ stdout: "" }));
    if (!info.stdout.includes("Map State: IsViewable")) continue;
    found.push({ id, type: /_NET_WM_WINDOW_TYPE_(\w+)/.exec(props.stdout)?.[1] ?? "NONE" });
  }
  return found;
}

/** What the X window `id` shows, read with xwd: {width, height, rows} of 8-bit RGB. */
async function windowPicture(id) {
  const { stdout } = await run("xwd", ["-id", id, "-silent"], {
    encoding: "buffer",
    maxBuffer: 64 * 1024 * 1024,
  });
  const field = (i) => stdout.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [
    field(0),
    field(4),
    field(5),
    field(7),
    field(11),
    field(12),
  ];
  const bytes = bitsPerPixel / 8;
  assert.ok(bytes === 3 || bytes === 4, `a display of ${bitsPerPixel} bits a pixel`);
  const masks = [field(14), field(15), field(16)];
  const shifts = masks.map((mask) => Math.log2(mask & -mask));
  const data = headerSize + field(19) * 12;
  const rows = [];
  const colours = new Set();
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const at = data + y * bytesPerLine + x * bytes;
      const pixel = byteOrder === 0 ? stdout.readUIntLE(at, bytes) : stdout.readUIntBE(at, bytes);
      masks.forEach((mask, c) => (row[1 + x * 3 + c] = ((pixel & mask) >>> shifts[c]) & 0xff));
      colours.add(pixel);
    }
    rows.push(row);
  }
  return { width, height, rows, colours: colours.size };
}

/**
 * Saves what the window `id` of the process `launcher` shows as artifacts/<name>.png once it is
 * drawn (more than a few colours): the driver cannot take a screenshot of a page it no longer has.
 */
async function savePicture(launcher, name, id) {
  const picture = await eventually(launcher, `${name} was never drawn`, async () => {
    const taken = await windowPicture(id);
    return taken.colours > 16 ? taken : null;
  });
  await mkdir(artifactsDir, { recursive: true });
  await writeFile(
    join(artifactsDir, `${name}.png`),
    rgbPng(picture.width, picture.height, picture.rows),
  );
}

describe("a window whose page process ends", () => {
  let rig;
  let folder;
  let requestLog;
  let game = null;

  before(async () => {
    folder = await mkdtemp(join(tmpdir(), "tessaron-e2e-page-log-"));
    requestLog = join(folder, "requests.jsonl");
    rig = await startBuildsRig("tessaron-e2e-page-", [
      "--account",
      account,
      "--playable",
      "--request-log",
      requestLog,
    ]);
  });

  after(async () => {
    // The game runs in a process group of its own: it is ended by its pid.
    if (game !== null && alive(game)) process.kill(game, "SIGKILL");
    await rig?.stop();
    if (folder) await rm(folder, { recursive: true, force: true });
  });

  test("the page comes back signed in with the game running; a page that keeps ending is given up", async () => {
    // No quit at the end: the session goes with the page, and the rig's stop ends the launcher.
    const session = await startSession(rig.driver.url, rig.launcher);
    const launcher = await launcherProcess(rig.launcher);
    assert.ok(launcher, "no launcher process");
    await session.wait(until.elementLocated(By.css("[data-screen=login]")), waitMs);
    const signedIn = await invokeInPage(session, "login", { username: "vera", password, code: "" });
    assert.ok(signedIn.ok, `login failed: ${signedIn.error}`);
    await session.navigate().refresh();
    await session.wait(until.elementLocated(By.css("[data-screen=home]")), waitMs);
    const synced = await syncInPage(session, "duskrpg");
    assert.ok(synced.ok, `sync failed: ${synced.error}`);
    await (await session.findElement(By.css("[data-testid=play]"))).click();
    await session.wait(until.elementLocated(By.css("[data-testid=running-bar]")), waitMs);
    game = await eventually(launcher, "no game process", () => standInGame(rig.home));
    await saveScreenshot(session, "page-process-before");

    const [page] = await pageProcesses(launcher);
    assert.ok(page, "no page process");
    const before = (await calls(requestLog)).length;
    process.kill(page, "SIGKILL");

    // The page loaded again restores the session and asks for the builds and the news as at a
    // start, with the account's token.
    await eventually(launcher, "the page never came back signed in", async () => {
      const since = (await calls(requestLog)).slice(before);
      const asked = (method) => since.some((c) => c.method === method && c.user === "vera");
      return asked("ListProfiles") && asked("GetNews");
    });
    assert.ok(alive(game), "the game ended with the page");
    const [main] = await windowsOf(launcher);
    assert.equal(main?.type, "NORMAL");
    await savePicture(launcher, "page-process-back", main.id);

    // Twice more, each once its page runs (its start's update check has reached the service: a
    // page process that dies before it has told the engine its pid ends the engine's own
    // program): the third end within a minute gives the window up. What the log holds is read
    // afterwards, so that a slow machine cannot spread the ends beyond the minute.
    let last = page;
    let mark = before;
    for (let end = 2; end <= 3; end++) {
      await eventually(launcher, "the page never started again", async () =>
        (await calls(requestLog)).slice(mark).some((c) => c.method === "CheckUpdate"),
      );
      const [next] = await eventually(launcher, "no new page process", async () => {
        const pids = (await pageProcesses(launcher)).filter((pid) => pid !== last);
        return pids.length > 0 ? pids : null;
      });
      mark = (await calls(requestLog)).length;
      process.kill(next, "SIGKILL");
      last = next;
    }
    const dialog = await eventually(launcher, "no message dialog", async () =>
      (await windowsOf(launcher)).find((w) => w.type === "DIALOG"),
    );
    await savePicture(launcher, "page-process-given-up", dialog.id);
    assert.deepEqual(await pageProcesses(launcher), [], "a page process runs again");
    // One line for each end, one at the first crash as the pages leave the GPU, and one as the
    // window is given up.
    const ended = "ERROR tessaron_shell: the window's page process ended label=main reason=crashed";
    const noGpu =
      " WARN tessaron_shell: the window's page crashed; pages are painted without the GPU from now on label=main";
    const givenUp =
      "ERROR tessaron_shell: the window's page keeps ending; it is not loaded again label=main ends=3";
    const lines = [ended, noGpu, ended, ended, givenUp];
    await eventually(launcher, "the launcher's log is not as expected", async () =>
      (await pageLines(rig.home)).length >= lines.length,
    );
    assert.deepEqual(await pageLines(rig.home), lines);
    assert.ok(alive(game), "the game ended with the page");
    assert.ok(alive(launcher), "the launcher ended before its message was closed");
  });
});
