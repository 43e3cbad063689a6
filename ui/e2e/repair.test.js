// The repair and clean-up commands through the page's bridge in the real launcher window,
// against the test service's sample build: repair_build finds and discards a changed file that
// the next sync brings back; set_install_dir refuses a relative folder and moves the builds;
// collect_garbage then removes the objects that no build under the new folder names.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//   TESSARON_E2E_APPLY_CONFIG=<tessaron-apply-config> npm run e2e
import assert from "node:assert/strict";
import { chmod, readFile, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import {
  answerInPage as answer,
  invokeInPage,
  startBuildsRig,
  withSession,
  syncInPage,
} from "./harness.js";

const waitMs = 15_000;

async function exists(path) {
  return stat(path).then(
    () => true,
    () => false,
  );
}

describe("the repair and clean-up commands in the launcher window", () => {
  let rig;

  before(async () => {
    rig = await startBuildsRig("tessaron-e2e-repair-");
  });

  after(async () => {
    await rig?.stop();
  });

  test("repair_build, set_install_dir and collect_garbage", async () => {
    await withSession(rig.driver.url, rig.launcher, async (session) => {
      await session.wait(until.elementLocated(By.css("#view[data-view=launcher]")), waitMs);
      const { installDir } = await answer(session, "general_settings");
      await answer(session, "list_builds");
      const synced = await syncInPage(session, "duskrpg");
      assert.ok(synced.ok, `sync failed: ${synced.error}`);

      assert.equal(await answer(session, "repair_build", { profile: "duskrpg" }), 0);
      // The player (or a mod) edits a managed file in place.
      const jar = join(installDir, "duskrpg", "mods", "core.jar");
      await chmod(jar, 0o644);
      await writeFile(jar, "CORE CLASSES");
      await chmod(jar, 0o444);
      assert.equal(await answer(session, "repair_build", { profile: "duskrpg" }), 1);
      assert.equal(await exists(jar), false);
      const resynced = await syncInPage(session, "duskrpg");
      assert.ok(resynced.ok, `second sync failed: ${resynced.error}`);
      assert.equal(await readFile(jar, "utf8"), "core classes");
      assert.equal(await answer(session, "repair_build", { profile: "duskrpg" }), 0);

      // Every object is in use while the build lies under the install folder.
      assert.equal(await answer(session, "collect_garbage"), 0);

      const relative = await invokeInPage(session, "set_install_dir", { path: "games" });
      assert.equal(relative.ok, false);
      assert.equal(relative.error, "Укажите полный путь к папке для сборок");
      const moved = join(rig.home, "elsewhere", "games");
      assert.equal(await answer(session, "set_install_dir", { path: moved }), null);
      assert.equal((await answer(session, "general_settings")).installDir, moved);
      assert.ok((await stat(moved)).isDirectory());

      // No build under the new folder names the two objects of the old one.
      assert.equal(await answer(session, "collect_garbage"), 2);
      assert.equal(await readFile(jar, "utf8"), "core classes", "the old build's links keep their content");
    });
  });
});
