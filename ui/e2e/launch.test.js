// A whole game in the real shell, against the test service's playable sample build and the
// stand-in game on the real JVM: the build synced and launched through the page's bridge, with
// the console switched on and already open; the main window hears game:started then game:exit,
// the console window hears the game's lines live as game:log and shows them, and its Stop ends
// the game with the status mark following. The console with the running game's log and the
// launcher's home while the game runs are saved as screenshots.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//   TESSARON_E2E_APPLY_CONFIG=<tessaron-apply-config> npm run e2e
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import {
  answerInPage as answer,
  invokeInPage,
  saveScreenshot,
  startBuildsRig,
  withSession,
  syncInPage,
  waitFor,
} from "./harness.js";

const waitMs = 20_000;
const password = "e2e-password-launch";
// No second factor: the sign-in is one call.
const account = `vera:${password}::uuid-vera:Vera`;

/** Records the payloads of `events` in this window, through the page's bridge, in arrival order. */
function record(session, events) {
  return session.executeAsyncScript(
    `const [events, done] = arguments;
     const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
     window.__e2eEvents = [];
     Promise.all(events.map((name) =>
       bridge.listen(name, (e) => window.__e2eEvents.push({ name, payload: e.payload ?? e }))))
       .then(() => done(true), (error) => done(String(error)));`,
    events,
  );
}

const recorded = (session) => session.executeScript("return window.__e2eEvents");

const consoleStatus = (session) =>
  session.executeScript(
    "return document.querySelector('[data-testid=console-status]')?.textContent ?? null",
  );

describe("a whole game through the page's bridge", () => {
  let rig;

  before(async () => {
    rig = await startBuildsRig("tessaron-e2e-launch-", ["--account", account, "--playable"]);
  });

  after(async () => {
    await rig?.stop();
  });

  test("launch, the events in order, the console live, stop from the console", async () => {
    await withSession(rig.driver.url, rig.launcher, async (session) => {
      const main = await session.getWindowHandle();
      try {
        await play(session, main);
      } catch (error) {
        for (const handle of await session.getAllWindowHandles()) {
          await session.switchTo().window(handle);
          await saveScreenshot(session, `launch-failure-${handle === main ? "main" : "console"}`).catch(
            () => {},
          );
        }
        throw error;
      }
    });
  });
});

async function play(session, main) {
  await session.wait(until.elementLocated(By.css("[data-screen=login]")), waitMs);
  const signedIn = await invokeInPage(session, "login", { username: "vera", password, code: "" });
  assert.ok(signedIn.ok, `login failed: ${signedIn.error}`);
  // The page finds the session again as it starts and shows the home screen.
  await session.navigate().refresh();
  await session.wait(until.elementLocated(By.css("[data-screen=home]")), waitMs);
  await answer(session, "list_builds");
  const synced = await syncInPage(session, "duskrpg");
  assert.ok(synced.ok, `sync failed: ${synced.error}`);
  assert.equal(await answer(session, "set_game_console", { enabled: true }), null);

  // The console is open before the game, so every line reaches it as a game:log event.
  assert.equal(await answer(session, "open_game_console"), null);
  let consoleHandle;
  await waitFor(session, "the console window never appeared", async () => {
    consoleHandle = (await session.getAllWindowHandles()).find((h) => h !== main);
    return consoleHandle;
  });
  await session.switchTo().window(consoleHandle);
  await waitFor(session, "the console view never connected", () =>
    session.executeScript("return window.__TESSARON_CONSOLE__?.ready === true"),
  );
  assert.equal(await consoleStatus(session), "Игра не запущена");
  assert.equal(await record(session, ["game:log"]), true);

  await session.switchTo().window(main);
  assert.equal(await record(session, ["game:started", "game:log", "game:exit"]), true);
  // Play: the page syncs the build again (nothing to fetch) and calls launch.
  await (await session.findElement(By.css("[data-testid=play]"))).click();
  const started = await waitFor(session, "game:started never reached the main window", async () =>
    (await recorded(session)).find((e) => e.name === "game:started"),
  );
  const gameSession = started.payload.session;
  assert.ok(Number.isInteger(gameSession) && gameSession >= 1, `session ${gameSession}`);
  const again = await session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
     bridge.invoke("launch", { profile: "duskrpg" }).then(() => done(null), done);`,
  );
  assert.deepEqual(again, { message: "Игра уже запущена", retry: false });
  // Still one console window: the launch brought the open one to the front.
  assert.equal((await session.getAllWindowHandles()).length, 2);

  await session.switchTo().window(consoleHandle);
  const lastLine = "Готово, мир загружен";
  const live = await waitFor(session, "the game's lines never arrived as game:log", async () => {
    const events = await recorded(session);
    const texts = events.flatMap((e) => e.payload.lines.map((line) => line.text));
    return texts.includes(lastLine) ? events : null;
  });
  for (const event of live) assert.equal(event.payload.session, gameSession);
  const lines = live.flatMap((e) => e.payload.lines);
  // The two streams are read apart: each keeps its own order; every line arrives once.
  const expected = [
    ["[main/INFO]: Setting user: Steve", "out", "info"],
    ["[main/WARN]: stand-in warning", "err", "warn"],
    ["[Render thread/INFO]: Loaded 1204 recipes", "out", "info"],
    ["[Render thread/INFO]: [CHAT] Вера присоединилась к игре", "out", "info"],
    ["[Worker-Main-3/ERROR]: stand-in texture missing: dusk:block/ember", "err", "error"],
    [lastLine, "out", "info"],
  ];
  for (const stream of ["out", "err"]) {
    assert.deepEqual(
      lines.filter((line) => line.stream === stream).map((line) => [line.text, line.stream, line.level]),
      expected.filter((row) => row[1] === stream),
    );
  }
  assert.equal(lines.length, expected.length);
  assert.deepEqual(
    lines.map((line) => line.seq),
    lines.map((_, i) => lines[0].seq + i),
  );
  // The console's own model holds them too, and the mark says the game runs.
  await waitFor(session, "the console never showed the running game", async () =>
    (await consoleStatus(session)) === "Игра запущена" &&
    (await session.executeScript(
      `return document.body.innerText.includes(arguments[0])`,
      lastLine,
    )),
  );
  await saveScreenshot(session, "console-running");

  await session.switchTo().window(main);
  await saveScreenshot(session, "launch-home-running");

  // Stop from the console window; the mark follows the game's end.
  await session.switchTo().window(consoleHandle);
  await (await session.findElement(By.css('[data-action="stop"]'))).click();
  await waitFor(session, "the status mark never changed", async () =>
    (await consoleStatus(session)) === "Игра остановлена",
  );
  assert.equal((await session.findElements(By.css('[data-action="stop"]'))).length, 0);

  await session.switchTo().window(main);
  const events = await waitFor(session, "game:exit never reached the main window", async () => {
    const seen = await recorded(session);
    return seen.some((e) => e.name === "game:exit") ? seen : null;
  });
  const order = events.map((e) => e.name);
  assert.equal(order[0], "game:started");
  assert.equal(order.at(-1), "game:exit");
  assert.equal(order.filter((name) => name === "game:exit").length, 1);
  assert.ok(!order.includes("game:log"), "the game's lines go to the console window only");
  assert.deepEqual(events[0].payload, { session: gameSession, build: "duskrpg" });
  assert.deepEqual(events.at(-1).payload, {
    session: gameSession,
    build: "duskrpg",
    code: 1,
    stopped: true,
  });
  // The slot is free: the next launch is not refused as a running game.
  const snapshot = await answer(session, "game_console_snapshot");
  assert.deepEqual(snapshot.status, { state: "exited", code: 1, stopped: true });
}
