// The game console's commands through the page's bridge in the real launcher window, before any
// game of this run: the snapshot of the empty game log, its tail, stop with nothing to stop,
// the log folder refused, and the console window opened and then brought back.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//     npm run e2e
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import { answerInPage as answer, invokeInPage, requiredEnv, startLauncherRig, withSession } from "./harness.js";

const binary = requiredEnv("TESSARON_E2E_BINARY");
const waitMs = 15_000;

describe("the game console's commands in the launcher window", () => {
  let rig;

  before(async () => {
    rig = await startLauncherRig("tessaron-e2e-console-");
  });

  after(async () => {
    await rig?.stop();
  });

  test("snapshot, tail, stop, log folder and console window before any game", async () => {
    await withSession(rig.driver.url, binary, async (session) => {
      await session.wait(until.elementLocated(By.css("#view[data-view=launcher]")), waitMs);

      assert.deepEqual(await answer(session, "game_console_snapshot"), {
        session: 0,
        build: "",
        status: { state: "idle" },
        dropped: 0,
        limit: 50000,
        textLimit: 16777216,
        lines: [],
      });
      assert.deepEqual(await answer(session, "game_log_tail", { lines: 40 }), []);
      const noCount = await invokeInPage(session, "game_log_tail", {});
      assert.equal(noCount.ok, false);

      assert.equal(await answer(session, "stop"), null);

      const logs = await invokeInPage(session, "open_game_logs");
      assert.deepEqual(logs, { ok: false, error: "Игра ещё не запускалась" });

      // Made once, then found by its label and brought to the front.
      assert.equal(await answer(session, "open_game_console"), null);
      assert.equal(await answer(session, "open_game_console"), null);
    });
  });
});
