// The player's face through the page's own bridge in the real launcher window: signed out
// there is no picture, and the answer is null rather than an error.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//     npm run e2e        (in ui/, under a display; the CTest test ui_e2e sets all this)
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import { invokeInPage, requiredEnv, startLauncherRig, withSession } from "./harness.js";

const binary = requiredEnv("TESSARON_E2E_BINARY");
const waitMs = 15_000;

describe("the player's face", () => {
  let rig;

  before(async () => {
    rig = await startLauncherRig("tessaron-e2e-face-");
  });

  after(async () => {
    await rig?.stop();
  });

  test("signed out, player_face answers null", async () => {
    await withSession(rig.driver.url, binary, async (session) => {
      await session.wait(until.elementLocated(By.css("#view[data-view=launcher]")), waitMs);
      const reply = await invokeInPage(session, "player_face");
      assert.ok(reply.ok, `player_face failed: ${reply.error}`);
      assert.equal(reply.value, null);
    });
  });
});
