// The demo network of scripts/run, on the script's own code path: WebKitWebDriver starts
// scripts/demo itself (which passes --automation on to the launcher), with HOME and
// XDG_DATA_HOME in a temporary folder. A sign-in through the login screen with the demo
// account's second factor, an install of the demo build through the page's bridge, then a play
// of it (its console shows the game's log) and a stop; when the session ends the script, its
// service and its launcher are gone; a second start downloads nothing; and nothing is written
// outside the demo's launcher folder. The screenshots of these
// screens are the README's (docs/).
//
//   TESSARON_E2E_BINARY=<build>/app/tessaron npm run e2e   (the build folder holds the service)
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { By, until } from "selenium-webdriver";

import {
  answerInPage as answer,
  launcherEnv,
  requiredEnv,
  saveScreenshot,
  startDriver,
  withSession,
} from "./harness.js";

const demoScript = fileURLToPath(new URL("../../scripts/demo", import.meta.url));
const buildDir = dirname(dirname(requiredEnv("TESSARON_E2E_BINARY")));
const storageName = "tessaron-demo";
const waitMs = 15_000;

/** Runs sync_profile with a channel; answers the outcome and the last channel message. */
function syncWithEvents(session, profile) {
  return session.executeAsyncScript(
    `const [profile, done] = arguments;
     const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
     const messages = [];
     const channel = new window.__TESSARON__.Channel((m) => messages.push(m));
     const settle = (outcome) => {
       const start = Date.now();
       const check = () =>
         messages.some((m) => m?.event === "finished" || m?.event === "failed") ||
         Date.now() - start > 5000
           ? done({ ...outcome, last: messages.at(-1) })
           : setTimeout(check, 20);
       check();
     };
     bridge.invoke("sync_profile", { profile, onEvent: channel }).then(
       (value) => settle({ ok: true, value }),
       (error) => settle({ ok: false, error }));`,
    profile,
  );
}

/** The demo's programs (the script, its service, the launcher and its web processes) still running. */
async function demoProcesses(dataHome) {
  const found = [];
  for (const pid of await readdir("/proc")) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      const environ = (await readFile(`/proc/${pid}/environ`, "utf8")).split("\0");
      if (!environ.includes(`XDG_DATA_HOME=${dataHome}`)) continue;
      const command = (await readFile(`/proc/${pid}/cmdline`, "utf8")).replaceAll("\0", " ").trim();
      // The driver and the display's accessibility bus share the environment and stay.
      if (/tessaron|WebKitWebProcess|WebKitNetworkProcess/.test(command) && !/WebKitWebDriver/.test(command))
        found.push(command);
    } catch {
      /* gone meanwhile, or not ours */
    }
  }
  return found;
}

/** Starts recording the game's events in the page (window.__demoGame). */
function recordGameEvents(session) {
  return session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__demoGame = [];
     const events = ["game:started", "game:exit"];
     Promise.all(events.map((name) =>
       window.__TESSARON__.listen(name, (e) => window.__demoGame.push(e)))).then(() => done());`,
  );
}

/** Waits for the game event `name` recorded in the page; answers its payload. */
async function gameEvent(session, name) {
  let payload;
  await session.wait(async () => {
    const events = await session.executeScript("return window.__demoGame ?? []");
    payload = events.find((e) => e.event === name)?.payload;
    return payload !== undefined;
  }, waitMs, `no ${name}`);
  return payload;
}

async function untilNoDemoProcess(dataHome) {
  const limit = Date.now() + 10_000;
  for (;;) {
    const left = await demoProcesses(dataHome);
    if (left.length === 0) return;
    if (Date.now() > limit) assert.fail(`still running after the session: ${left.join("; ")}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Every file under `folder`, relative to it. */
async function filesUnder(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true });
  return entries.filter((e) => !e.isDirectory()).map((e) => relative(folder, join(e.parentPath, e.name)));
}

describe("the demo network of scripts/run", () => {
  let root;
  let dataHome;
  let driver;

  before(async () => {
    root = await mkdtemp(join(tmpdir(), "tessaron-e2e-demo-"));
    dataHome = join(root, "data");
    await mkdir(join(root, "home"));
    const env = {
      ...launcherEnv(dataHome, ""),
      HOME: join(root, "home"),
      TESSARON_BUILD_DIR: buildDir,
      TESSARON_DEMO_QUIET: "1",
    };
    delete env.TESSARON_BASE;
    driver = await startDriver(env);
  });

  after(async () => {
    await driver?.stop();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("sign in with the second factor, install the demo build, start again", async () => {
    let files = 0;
    await withSession(driver.url, demoScript, async (session) => {
      const user = await session.wait(until.elementLocated(By.css("input[name=username]")), waitMs);
      await saveScreenshot(session, "demo-sign-in");
      await user.sendKeys("demo");
      await session.findElement(By.css("input[name=password]")).sendKeys("tessaron");
      await session.findElement(By.css("[data-testid=login-submit]")).click();
      const code = await session.wait(until.elementLocated(By.css("input[name=code]")), waitMs);
      await code.sendKeys("424242");
      await session.findElement(By.css("[data-testid=login-submit]")).click();
      await session.wait(until.elementLocated(By.css("[data-testid=account-chip]")), waitMs);
      await session.wait(until.elementLocated(By.css("[data-testid=build-row]")), waitMs);
      // The demo's news and its update offer (an installer: shown, never installed).
      await session.wait(until.elementLocated(By.css("[data-testid=news-column] img")), waitMs);
      const banner = await session.wait(until.elementLocated(By.css("[data-testid=update-banner]")), waitMs);
      assert.match(await banner.getText(), /2\.1\.0/);
      await session.wait(until.elementLocated(By.css("[data-testid=online-total]")), waitMs);
      await saveScreenshot(session, "demo-home");

      const { installDir } = await answer(session, "general_settings");
      assert.ok(installDir.startsWith(join(dataHome, storageName)), installDir);
      const first = await syncWithEvents(session, "duskrpg");
      assert.ok(first.ok, `sync failed: ${JSON.stringify(first.error)}`);
      assert.equal(first.last?.event, "finished", JSON.stringify(first.last));
      files = first.last.data.downloaded;
      assert.ok(files > 0);
      assert.deepEqual(first.last.data, { downloaded: files, skipped: 0, pruned: 0 });

      // Play: the game starts, its console window shows its log, and a stop ends it.
      const main = await session.getWindowHandle();
      await recordGameEvents(session);
      const game = await answer(session, "launch", { profile: "duskrpg" });
      const started = await gameEvent(session, "game:started");
      assert.equal(started.session, game);
      if ((await session.getAllWindowHandles()).length === 1) await answer(session, "open_game_console");
      let consoleWindow;
      await session.wait(async () => {
        consoleWindow = (await session.getAllWindowHandles()).find((h) => h !== main);
        return consoleWindow !== undefined;
      }, waitMs);
      await session.switchTo().window(consoleWindow);
      await session.wait(
        async () => /подземелье/.test(await session.executeScript("return document.body.innerText")),
        waitMs,
        "the console never showed the game's chat",
      );
      await saveScreenshot(session, "demo-console");
      await session.switchTo().window(main);
      await answer(session, "stop");
      const exit = await gameEvent(session, "game:exit");
      assert.equal(exit.session, game);
      assert.equal(exit.stopped, true);
    });
    await untilNoDemoProcess(dataHome);

    // A second start: a new service (its own key and sessions), so a new sign-in; the build
    // installed by the first start is reused.
    await withSession(driver.url, demoScript, async (session) => {
      await session.wait(until.elementLocated(By.css("input[name=username]")), waitMs);
      await answer(session, "login", { username: "demo", password: "tessaron", code: "424242" });
      await answer(session, "list_builds");
      const again = await syncWithEvents(session, "duskrpg");
      assert.ok(again.ok, `sync failed: ${JSON.stringify(again.error)}`);
      assert.deepEqual(again.last, { event: "finished", data: { downloaded: 0, skipped: files, pruned: 0 } });
    });
    await untilNoDemoProcess(dataHome);

    // Nothing outside the demo's launcher folder.
    assert.deepEqual(await readdir(dataHome), [storageName]);
    assert.deepEqual(await filesUnder(join(root, "home")), []);
  });
});
