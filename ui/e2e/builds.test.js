// The build commands through the page's bridge in the real launcher window, against the test
// service's sample builds: the build list with its install states, a build's features before
// and after saving a choice, and the memory setting with its limit. The launcher is a copy of
// the program re-branded to trust the key that signs the test service's manifests.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//   TESSARON_E2E_APPLY_CONFIG=<tessaron-apply-config> npm run e2e
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import {
  answerInPage as answer,
  invokeInPage,
  startBuildsRig,
  withSession,
} from "./harness.js";

const waitMs = 15_000;

describe("the build commands in the launcher window", () => {
  let rig;

  before(async () => {
    rig = await startBuildsRig("tessaron-e2e-builds-");
  });

  after(async () => {
    await rig?.stop();
  });

  test("list, features and memory of the sample builds", async () => {
    await withSession(rig.driver.url, rig.launcher, async (session) => {
      await session.wait(until.elementLocated(By.css("#view[data-view=launcher]")), waitMs);

      // One build folder is complete, the other was left by an interrupted install.
      const { installDir } = await answer(session, "general_settings");
      await mkdir(join(installDir, "duskrpg"), { recursive: true });
      await writeFile(join(installDir, "duskrpg", "tessaron.profile.json"), "{}");
      await mkdir(join(installDir, "classic", ".tessaron"), { recursive: true });
      await writeFile(join(installDir, "classic", "tessaron.profile.json"), "{}");
      await writeFile(join(installDir, "classic", ".tessaron", "unfinished"), "");

      const builds = await answer(session, "list_builds");
      assert.deepEqual(builds, [
        {
          name: "duskrpg",
          minecraft: "1.20.1",
          loader: "fabric",
          sizeBytes: 1234567890,
          install: "installed",
          hasFeatures: true,
          available: true,
          platforms: ["linux", "windows-x64"],
          locked: false,
          lockReason: null,
        },
        {
          name: "classic",
          minecraft: null,
          loader: null,
          sizeBytes: 0,
          install: "missing",
          hasFeatures: false,
          available: true,
          platforms: [],
          locked: true,
          lockReason: "Скоро откроется",
        },
        {
          name: "mac-only",
          minecraft: null,
          loader: null,
          sizeBytes: 0,
          install: "missing",
          hasFeatures: false,
          available: false,
          platforms: ["mac-os"],
          locked: false,
          lockReason: null,
        },
      ]);

      const features = await answer(session, "build_features", { profile: "duskrpg" });
      assert.deepEqual(Object.keys(features), ["model", "selection", "active"]);
      assert.equal(features.model.length, 1);
      const graphics = features.model[0];
      assert.equal(graphics.selection, "single");
      assert.deepEqual(
        graphics.options.map((o) => o.id),
        ["hd", "low"],
      );
      assert.deepEqual(graphics.options[0].meta, {
        icon: "",
        badge: "new",
        addedSize: 52428800,
        requires: [],
        incompatibleWith: [],
      });
      assert.deepEqual(features.selection, { selected: {} });
      assert.deepEqual(features.active, ["graphics#hd", "graphics#hd/shaders#soft"]);

      const choice = { selected: { graphics: ["low"], "graphics#hd/shaders": ["sharp"] } };
      assert.equal(
        await answer(session, "set_build_features", { profile: "duskrpg", selection: choice }),
        null,
      );
      const chosen = await answer(session, "build_features", { profile: "duskrpg" });
      assert.deepEqual(chosen.selection, choice);
      assert.deepEqual(chosen.active, ["graphics#low"]);

      const settings = await answer(session, "build_settings", { profile: "duskrpg" });
      assert.deepEqual(Object.keys(settings), ["maxMemoryMb", "defaultMemoryMb", "allowedMemoryMb"]);
      assert.equal(settings.maxMemoryMb, null);
      assert.equal(
        await answer(session, "set_build_memory", { profile: "duskrpg", maxMemoryMb: 2048 }),
        null,
      );
      assert.equal((await answer(session, "build_settings", { profile: "duskrpg" })).maxMemoryMb, 2048);
      const tooMuch = await invokeInPage(session, "set_build_memory", {
        profile: "duskrpg",
        maxMemoryMb: settings.allowedMemoryMb + 1,
      });
      assert.deepEqual(tooMuch, {
        ok: false,
        error:
          `Игре можно отдать не больше ${Math.floor(settings.allowedMemoryMb / 1024)} ГБ — ` +
          "это 80% оперативной памяти этого компьютера",
      });

      const outside = await invokeInPage(session, "build_features", { profile: "../duskrpg" });
      assert.equal(outside.ok, false);
    });
  });
});
