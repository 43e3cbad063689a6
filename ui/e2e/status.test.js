// The player counts through the page's bridge in the real launcher window: the test service's
// sample builds name its game server twice, once by loopback address and once by name with
// white space around it, and the server answers the status exchange with fixed numbers.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//   npm run e2e
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import { answerInPage as answer, requiredEnv, startLauncherRig, withSession } from "./harness.js";

const waitMs = 15_000;

describe("the player counts in the launcher window", () => {
  let rig;

  before(async () => {
    const seed = randomBytes(32).toString("hex");
    rig = await startLauncherRig("tessaron-e2e-status-", [
      "--builds",
      seed,
      "--status-peer",
      "12:50",
    ]);
  });

  after(async () => {
    await rig?.stop();
  });

  test("player_counts answers each build's numbers and the total over both addresses", async () => {
    await withSession(rig.driver.url, requiredEnv("TESSARON_E2E_BINARY"), async (session) => {
      await session.wait(until.elementLocated(By.css("#view[data-view=launcher]")), waitMs);
      const counts = await answer(session, "player_counts");
      // The order as the page sees it (the driver's own transfer of the value may reorder keys).
      const keys = await session.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
         bridge.invoke("player_counts", {}).then((value) => done(Object.keys(value)));`,
      );
      assert.deepEqual(keys, ["perBuild", "total"]);
      assert.deepEqual(counts.perBuild, {
        duskrpg: { online: 12, max: 50 },
        classic: { online: 12, max: 50 },
      });
      // Two spellings of one server are two addresses, and both count.
      assert.deepEqual(counts.total, { online: 24, max: 100 });
    });
  });
});
