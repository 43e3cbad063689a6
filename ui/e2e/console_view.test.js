// The console view in the launcher's console window of the real shell: opened from the launcher
// window, its page connects to the game's log; before any game it shows its placeholder, the
// idle status, "Журналы" disabled and no "Остановить", and Ctrl+F goes to its own search field.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//     npm run e2e
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { By, Key, until } from "selenium-webdriver";

import {
  invokeInPage,
  requiredEnv,
  saveScreenshot,
  startLauncherRig,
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
