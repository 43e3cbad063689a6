// The console view in the launcher's console window of the real shell: opened from the launcher
// window, its page connects to the game's log; before any game it shows its placeholder, the
// idle status, "Журналы" disabled and no "Остановить", and Ctrl+F goes to its own search field.
// With a long log of the stand-in game, once scrolled through, a filter and its clearing leave
// the log exactly as tall as the lines it shows.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//   TESSARON_E2E_APPLY_CONFIG=<tessaron-apply-config> npm run e2e
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { By, Key, until } from "selenium-webdriver";

import {
  answerInPage as answer,
  invokeInPage,
  requiredEnv,
  saveScreenshot,
  startBuildsRig,
  startLauncherRig,
  syncInPage,
  waitFor,
  withSession,
} from "./harness.js";

const binary = requiredEnv("TESSARON_E2E_BINARY");
const waitMs = 15_000;

/** Opens the console from the launcher window and moves the session to it. */
async function openConsoleWindow(session) {
  await session.wait(until.elementLocated(By.css("#view[data-view=launcher]")), waitMs);
  const main = await session.getWindowHandle();
  const opened = await invokeInPage(session, "open_game_console");
  assert.deepEqual(opened, { ok: true, value: null });
  let handle;
  await session.wait(async () => {
    handle = (await session.getAllWindowHandles()).find((h) => h !== main);
    return handle !== undefined;
  }, waitMs);
  await session.switchTo().window(handle);
  await session.wait(until.elementLocated(By.css("#view[data-view=console]")), waitMs);
  await session.wait(
    () => session.executeScript("return window.__TESSARON_CONSOLE__?.ready === true"),
    waitMs,
  );
  return { main, console: handle };
}

/** What the console window shows: status mark, placeholder, footer and the toolbar's state. */
function consoleState(session) {
  return session.executeScript(`
    const text = (sel) => document.querySelector(sel)?.textContent ?? null;
    const button = (id) => document.querySelector('[data-action="' + id + '"]');
    return {
      status: text("[data-testid=console-status]"),
      placeholder: text("[data-testid=console-placeholder] .console-placeholder-title"),
      footer: text("[data-testid=console-summary]"),
      logsDisabled: button("logs")?.disabled ?? null,
      copyDisabled: button("copy")?.disabled ?? null,
      stop: button("stop") !== null,
    };`);
}

describe("the console view before any game", () => {
  let rig;

  before(async () => {
    rig = await startLauncherRig("tessaron-e2e-console-view-");
  });

  after(async () => {
    await rig?.stop();
  });

  test("placeholder, idle status, no log folder, and Ctrl+F in its own search", async () => {
    await withSession(rig.driver.url, binary, async (session) => {
      await openConsoleWindow(session);
      assert.deepEqual(await consoleState(session), {
        status: "Игра не запущена",
        placeholder: "Игра ещё не запускалась",
        footer: "0 строк",
        logsDisabled: true,
        copyDisabled: true,
        stop: false,
      });
      // The window takes focus on the frame after its snapshot; a loaded machine may be later.
      await session.wait(() => session.executeScript("return document.hasFocus()"), waitMs);

      await session.findElement(By.css("[data-testid=console-log]")).click();
      await session.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).perform();
      const active = await session.executeScript(
        "return document.activeElement?.dataset.testid ?? null",
      );
      assert.equal(active, "console-search");
      await saveScreenshot(session, "console-idle");
    });
  });
});

// The stand-in game's flood: lines 0 to count-2 go round eight levels of which the eighth is
// ERROR, and its last line is INFO.
const floodLines = 4000;
const floodErrors = Math.floor((floodLines - 1) / 8);
const lineHeightPx = 18;
const password = "e2e-password-console-view";

/** The log's height against the lines it shows, and where it stands. */
const measureLog = `
  const log = document.querySelector("[data-testid=console-log]");
  const style = getComputedStyle(log);
  const model = window.__TESSARON_CONSOLE__;
  return {
    visible: model.visibleCount(),
    scrollHeight: log.scrollHeight,
    padding: parseFloat(style.paddingTop) + parseFloat(style.paddingBottom),
    fromBottom: log.scrollHeight - log.scrollTop - log.clientHeight,
    following: model.follow.following,
  };`;

/**
 * Scrolls the log down a page a step, two frames apart so that every group on the way is laid
 * out, for at most a few seconds; answers how far the end still is.
 */
const scrollDown = `
  const done = arguments[arguments.length - 1];
  const log = document.querySelector("[data-testid=console-log]");
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const until = performance.now() + 3000;
  (async () => {
    while (log.scrollHeight - log.scrollTop - log.clientHeight > 1 && performance.now() < until) {
      log.scrollTop += log.clientHeight;
      await frame();
      await frame();
    }
    done(log.scrollHeight - log.scrollTop - log.clientHeight);
  })();`;

/**
 * Waits until the log, following its end, is as tall as `visible` lines and its padding (within
 * a line); fails with the last measure.
 */
async function expectHeightOfLines(session, visible, what) {
  let last;
  await waitFor(
    session,
    () => `${what}: the log is not as tall as its lines: ${JSON.stringify(last)}`,
    async () => {
      last = await session.executeScript(measureLog);
      const lines = last.visible * lineHeightPx + last.padding;
      return (
        last.visible === visible &&
        last.following &&
        last.fromBottom < lineHeightPx &&
        Math.abs(last.scrollHeight - lines) < lineHeightPx
      );
    },
  );
}

describe("the console view with a long game log", () => {
  let work;
  let rig;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), "tessaron-e2e-console-flood-"));
    const script = join(work, "flood-script.txt");
    await writeFile(script, `flood:${floodLines}\nwait\n`);
    rig = await startBuildsRig("tessaron-e2e-console-long-", [
      "--account",
      `vera:${password}::uuid-vera:Vera`,
      "--playable",
      "--game-script",
      script,
    ]);
  });

  after(async () => {
    await rig?.stop();
    if (work) await rm(work, { recursive: true, force: true });
  });

  test("scrolled through, then filtered and cleared, the log is as tall as its lines", async () => {
    await withSession(rig.driver.url, rig.launcher, async (session) => {
      await session.wait(until.elementLocated(By.css("[data-screen=login]")), waitMs);
      await answer(session, "login", { username: "vera", password, code: "" });
      await answer(session, "list_builds");
      const synced = await syncInPage(session, "duskrpg");
      assert.ok(synced.ok, `sync failed: ${synced.error}`);
      const windows = await openConsoleWindow(session);
      await session.switchTo().window(windows.main);
      await answer(session, "launch", { profile: "duskrpg" });
      try {
        await session.switchTo().window(windows.console);
        await readLongLog(session);
      } finally {
        await session.switchTo().window(windows.main);
        await answer(session, "stop");
      }
    });
  });
});

async function readLongLog(session) {
  await waitFor(
    session,
    "the flood never reached the console",
    () =>
      session.executeScript(
        `const model = window.__TESSARON_CONSOLE__;
         return model.total === arguments[0] &&
           model.chunks.at(-1).lines.at(-1).text.startsWith("[main/INFO]: flood of");`,
        floodLines,
      ),
    60_000,
  );
  await expectHeightOfLines(session, floodLines, "the flood drawn");

  // Every group laid out once with all its lines: a group off screen keeps the height it was
  // last laid out with, so a view that kept these elements would stay as tall as this one.
  // Home is the player's own move away from the end; from the top, down a page at a time.
  const log = await session.findElement(By.css("[data-testid=console-log]"));
  await log.click();
  // The key scrolls at the next frame, and the page counts a scroll as the player's only within
  // a short time of the key. A loaded machine may draw that frame later still (a second and a
  // half was seen with two busy cores), so the page's clock stands still from the key until the
  // scroll is seen. It stops a while after the click, past that short time, so that only the
  // key can make the scroll the player's own.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await session.executeScript(`
    const held = performance.now();
    performance.now = () => held;`);
  try {
    await session.actions().sendKeys(Key.HOME).perform();
    await waitFor(session, "Home never took the log to its top", () =>
      session.executeScript(
        `return document.querySelector("[data-testid=console-log]").scrollTop === 0 &&
           !window.__TESSARON_CONSOLE__.follow.following`,
      ),
    );
  } finally {
    await session.executeScript("delete performance.now");
  }
  await waitFor(
    session,
    "the log never reached its end",
    async () => (await session.executeAsyncScript(scrollDown)) <= 1,
    120_000,
  );

  await session.findElement(By.css('.console-filter[data-filter="error"]')).click();
  const jump = await session.findElements(By.css("[data-testid=console-jump]"));
  if (jump.length > 0) await jump[0].click();
  await expectHeightOfLines(session, floodErrors, "only errors");

  await session.findElement(By.css('.console-filter[data-filter="all"]')).click();
  await expectHeightOfLines(session, floodLines, "the filter cleared");
}
