// The sync commands through the page's bridge in the real launcher window, against the test
// service's sample build: sync_profile with its event channel (the events in order, the files in
// the build folder) and cancel_sync, which has no effect on a later sync when none runs and ends
// a running one (a sample build whose one object stalls) with the cancelled outcome.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//   TESSARON_E2E_APPLY_CONFIG=<tessaron-apply-config> npm run e2e
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import {
  answerInPage as answer,
  startBuildsRig,
  withSession,
} from "./harness.js";

const waitMs = 15_000;

/** Runs sync_profile with a channel; answers the outcome and every channel message. */
function syncWithEvents(session, profile) {
  return session.executeAsyncScript(
    `const [profile, done] = arguments;
     const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
     const messages = [];
     const channel = new window.__TESSARON__.Channel((m) => messages.push(m));
     const settle = (outcome) => {
       // The last event may still be on its way when the answer arrives.
       const ended = () =>
         messages.some((m) => m && (m.event === "finished" || m.event === "failed"));
       const start = Date.now();
       const check = () =>
         ended() || Date.now() - start > 5000 ? done({ ...outcome, messages }) : setTimeout(check, 20);
       check();
     };
     bridge.invoke("sync_profile", { profile, onEvent: channel }).then(
       (value) => settle({ ok: true, value }),
       (error) => settle({ ok: false, error }));`,
    profile,
  );
}

/** The launcher view is up and the build list has reached the endpoint the sync downloads from. */
async function readyToSync(session) {
  await session.wait(until.elementLocated(By.css("#view[data-view=launcher]")), waitMs);
  await answer(session, "list_builds");
}

describe("the sync commands in the launcher window", () => {
  let rig;

  before(async () => {
    rig = await startBuildsRig("tessaron-e2e-sync-");
  });

  after(async () => {
    await rig?.stop();
  });

  test("sync_profile streams its events and places the files; cancel_sync when idle", async () => {
    await withSession(rig.driver.url, rig.launcher, async (session) => {
      await readyToSync(session);
      const { installDir } = await answer(session, "general_settings");

      const first = await syncWithEvents(session, "duskrpg");
      assert.ok(first.ok, `sync failed: ${JSON.stringify(first.error)}`);
      assert.equal(first.value, null);
      const events = first.messages;
      assert.deepEqual(events[0], { event: "started" });
      assert.equal(events[1].data.stage, "planning");
      const progress = events.filter((m) => m.event === "progress");
      const downloading = progress.filter((m) => m.data.stage === "downloading");
      assert.ok(downloading.length >= 2);
      assert.equal(downloading[0].data.filesTotal, 2);
      for (let i = 1; i < downloading.length; i++) {
        assert.ok(downloading[i].data.bytesDone >= downloading[i - 1].data.bytesDone);
        assert.ok(downloading[i].data.filesDone >= downloading[i - 1].data.filesDone);
      }
      assert.equal(progress.at(-1).data.stage, "done");
      assert.deepEqual(events.at(-1), {
        event: "finished",
        data: { downloaded: 2, skipped: 0, pruned: 0 },
      });
      assert.equal(await readFile(join(installDir, "duskrpg", "mods", "core.jar"), "utf8"), "core classes");

      // With no sync running, cancel_sync does nothing, and the next sync is not affected.
      assert.equal(await answer(session, "cancel_sync"), null);
      const second = await syncWithEvents(session, "duskrpg");
      assert.ok(second.ok, `second sync failed: ${JSON.stringify(second.error)}`);
      assert.deepEqual(second.messages.at(-1), {
        event: "finished",
        data: { downloaded: 0, skipped: 2, pruned: 0 },
      });
    });
  });
});

describe("cancelling a running sync in the launcher window", () => {
  let rig;

  before(async () => {
    rig = await startBuildsRig("tessaron-e2e-sync-", ["--stall-object", "mods/core.jar"]);
  });

  after(async () => {
    await rig?.stop();
  });

  test("cancel_sync ends a sync stuck on a stalled object with the cancelled outcome", async () => {
    await withSession(rig.driver.url, rig.launcher, async (session) => {
      await readyToSync(session);
      // Once the download stage has reported, the page cancels through the bridge; the answer
      // comes when the sync has settled and its last event has arrived.
      const run = await session.executeAsyncScript(
        `const [profile, done] = arguments;
         const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
         const messages = [];
         let outcome;
         let cancelled;
         let ended = false;
         const finish = () => {
           if (outcome && ended && cancelled?.settled) done({ ...outcome, cancelled, messages });
         };
         const channel = new window.__TESSARON__.Channel((m) => {
           messages.push(m);
           if (!cancelled && m?.event === "progress" && m.data.stage === "downloading") {
             cancelled = { settled: false };
             bridge.invoke("cancel_sync", {}).then(
               (value) => { cancelled = { settled: true, ok: true, value }; finish(); },
               (error) => { cancelled = { settled: true, ok: false, error }; finish(); });
           }
           if (m?.event === "finished" || m?.event === "failed") {
             ended = true;
             finish();
           }
         });
         bridge.invoke("sync_profile", { profile, onEvent: channel }).then(
           (value) => { outcome = { ok: true, value }; finish(); },
           (error) => { outcome = { ok: false, error }; finish(); });`,
        "duskrpg",
      );
      assert.deepEqual(run.cancelled, { settled: true, ok: true, value: null });
      assert.equal(run.ok, false, "the stalled sync finished");
      assert.deepEqual(run.error, { message: "Загрузка отменена", retry: false });

      const events = run.messages;
      assert.deepEqual(events[0], { event: "started" });
      assert.deepEqual(events.at(-1), { event: "failed", data: { message: "Загрузка отменена" } });
      assert.equal(events.filter((m) => m.event === "failed" || m.event === "finished").length, 1);
      const progress = events.slice(1, -1);
      assert.ok(progress.every((m) => m.event === "progress"), JSON.stringify(progress));
      assert.equal(progress[0].data.stage, "planning");
      const stages = ["planning", "downloading"];
      for (let i = 1; i < progress.length; i++) {
        const [earlier, now] = [progress[i - 1].data, progress[i].data];
        assert.ok(stages.indexOf(now.stage) >= stages.indexOf(earlier.stage), `stage at ${i}`);
        assert.ok(now.bytesDone >= earlier.bytesDone, `bytes went backwards at ${i}`);
        assert.ok(now.filesDone >= earlier.filesDone, `files went backwards at ${i}`);
      }
      const downloading = progress.filter((m) => m.data.stage === "downloading");
      assert.ok(downloading.length >= 1);
      // The stalled object never finished.
      assert.ok(downloading.every((m) => m.data.filesTotal === 2 && m.data.filesDone < 2));
    });
  });
});
