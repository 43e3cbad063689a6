// The self-update through the page's bridge in the real launcher window, on a copy of the
// launcher in the rig's temporary folder (the program the harness builds is never replaced):
// check_update offers the test service's signed release, apply_update streams it with its
// progress channel in order, the copy is replaced, the new program is started with
// TESSARON_UPDATED_TO, and that start removes the backup. A release taken back between the
// offer and the install ends the update with its failure, and the start goes on to the sign-in.
// After an update whose new program cannot start (the old one put back), the next one of the same
// run still replaces the launcher at its own path.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//   TESSARON_E2E_APPLY_CONFIG=<tessaron-apply-config> npm run e2e
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdir, mkdtemp, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import {
  answerInPage as answer,
  openSession,
  publicKeyHex,
  rebrandedLauncher,
  saveScreenshot,
  startLauncherRig,
  withSession,
} from "./harness.js";

const waitMs = 30_000;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function exists(path) {
  return stat(path).then(
    () => true,
    () => false,
  );
}

/** Processes whose command line is exactly `program`, with their environment. */
async function processesOf(program) {
  const found = [];
  for (const pid of await readdir("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const argv = (await readFile(`/proc/${pid}/cmdline`, "utf8")).split("\0").filter(Boolean);
      if (argv.length !== 1 || argv[0] !== program) continue;
      const env = (await readFile(`/proc/${pid}/environ`, "utf8")).split("\0");
      found.push({ pid: Number(pid), env });
    } catch {
      /* gone meanwhile */
    }
  }
  return found;
}

async function waitFor(what, check) {
  const limit = Date.now() + waitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > limit) throw new Error(`timed out waiting for ${what}`);
    await pause(100);
  }
}

/**
 * apply_update with a channel that collects its messages; the page is gone soon after the last
 * one (the launcher ends), so the script answers with them at the last progress value, unless
 * `untilAnswered` (an update that fails leaves the launcher running).
 */
function applyUpdate(session, version, untilAnswered = false) {
  return session.executeAsyncScript(
    `const [version, untilAnswered, done] = arguments;
     const seen = [];
     const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
     const channel = new window.__TESSARON__.Channel((message) => {
       // The keys' order as the page sees it (the driver's transport does not keep it).
       seen.push({ keys: Object.keys(message).join(","), ...message });
       if (!untilAnswered && message.bytesDone === message.bytesTotal) done({ progress: seen });
     });
     bridge.invoke("apply_update", { version, onEvent: channel }).then(
       () => done({ progress: seen, answered: true }),
       (error) => done({ progress: seen, error: String(error) }));`,
    version,
    untilAnswered,
  );
}

/**
 * A rig whose test service publishes `version` for this platform, as `script` scripts it; its
 * artifact is what `makeArtifact(folder, key)` writes in a folder of its own (by default a
 * launcher copy trusting the release's key). `launcher` is the copy under test, in the rig's
 * folder (or in `launcherFolder` below it); `stop` also removes the artifact's folder.
 */
async function startReleaseRig(
  prefix,
  script,
  { version = "2.0.5", makeArtifact = rebrandedLauncher, launcherFolder = "" } = {},
) {
  const seed = randomBytes(32);
  const key = publicKeyHex(seed);
  const artifactDir = await mkdtemp(join(tmpdir(), "tessaron-e2e-release-"));
  const removeArtifact = () => rm(artifactDir, { recursive: true, force: true });
  let rig;
  try {
    const artifact = await makeArtifact(artifactDir, key);
    rig = await startLauncherRig(prefix, [
      "--release", seed.toString("hex"),
      "--release-version", version,
      "--release-artifact", artifact,
      "--release-script", script,
    ]);
    const folder = join(rig.home, launcherFolder);
    await mkdir(folder, { recursive: true });
    const launcher = await rebrandedLauncher(folder, key);
    const stop = async () => {
      await rig.stop();
      await removeArtifact();
    };
    return { ...rig, artifact, artifactDir, launcher, stop };
  } catch (error) {
    await rig?.stop();
    await removeArtifact();
    throw error;
  }
}

describe("the self-update in the launcher window", () => {
  let rig;
  let artifact;
  let launcher;

  before(async () => {
    // The page's own check at start finds nothing, so the update runs through this test.
    rig = await startReleaseRig("tessaron-e2e-update-", "later");
    ({ artifact, launcher } = rig);
  });

  after(async () => {
    if (launcher) for (const p of await processesOf(launcher)) process.kill(p.pid, "SIGKILL");
    await rig?.stop();
  });

  test("check_update offers, apply_update installs, relaunches and the start cleans up", async () => {
    const session = openSession(rig.driver.url, launcher);
    try {
      // The page's own check at start (which finds nothing) is over once it asks for a sign-in.
      await session.wait(until.elementLocated(By.css("#view[data-phase=login]")), waitMs);
      const size = (await stat(artifact)).size;
      const offer = await answer(session, "check_update");
      assert.deepEqual(offer, {
        version: "2.0.5",
        notes: "Что нового",
        mandatory: false,
        size,
        fileName: "tessaron",
        canInstall: true,
        blockedReason: null,
      });

      const outcome = await applyUpdate(session, "2.0.5");
      assert.equal(outcome.error, undefined, outcome.error);
      assert.ok(outcome.progress.length >= 1);
      let last = 0;
      for (const message of outcome.progress) {
        assert.equal(message.keys, "bytesDone,bytesTotal");
        assert.equal(message.bytesTotal, size);
        assert.ok(message.bytesDone > last, "bytesDone grows");
        last = message.bytesDone;
      }
      assert.equal(last, size);
    } finally {
      await session.quit().catch(() => {}); // the launcher has ended by now
    }

    // The copy is the new program, started with the installed version.
    const relaunched = await waitFor("the relaunched launcher", async () => {
      const found = await processesOf(launcher);
      return found.length > 0 ? found[0] : null;
    });
    assert.ok(relaunched.env.includes("TESSARON_UPDATED_TO=2.0.5"));
    assert.deepEqual(await readFile(launcher), await readFile(artifact));
    assert.equal(await exists(join(rig.home, ".tessaron-update")), false);
    // Its start removes the backup of the old program.
    await waitFor("the backup to go", async () => !(await exists(`${launcher}.old`)));
    process.kill(relaunched.pid, "SIGTERM");
  });
});

/** The text of every launcher log file under `home`. */
async function launcherLogs(home) {
  let text = "";
  for (const entry of await readdir(home, { recursive: true, withFileTypes: true })) {
    const folder = entry.parentPath ?? entry.path;
    if (entry.isFile() && folder.split("/").includes("logs")) {
      text += await readFile(join(folder, entry.name), "utf8");
    }
  }
  return text;
}

describe("a release taken back between the offer and the install", () => {
  let rig;

  before(async () => {
    // The start's check offers 2.0.5; the install's check finds only the running 2.0.4.
    rig = await startReleaseRig("tessaron-e2e-update-withdrawn-", "withdrawn");
  });

  after(async () => {
    await rig?.stop();
  });

  test("the start shows the failure and goes on to the sign-in", async () => {
    const { launcher } = rig;
    const before = await readFile(launcher);
    await withSession(rig.driver.url, launcher, async (session) => {
      await session.wait(until.elementLocated(By.css("#view[data-phase=login]")), waitMs);
      const error = await session.wait(
        until.elementLocated(By.css("[data-testid=login-error]")),
        waitMs,
      );
      assert.equal(
        await error.getText(),
        "Не удалось обновить лаунчер. Что именно — в логе лаунчера",
      );
      await saveScreenshot(session, "update-withdrawn-login");
    });
    assert.match(await launcherLogs(rig.home), /update failed: launch: already up to date/);
    assert.deepEqual(await readFile(launcher), before);
    assert.equal(await exists(`${launcher}.old`), false);
  });
});

describe("an update after one whose program could not start", () => {
  let rig;

  before(async () => {
    // The release after the one that cannot start is a script that writes down how it was
    // started (outside the launcher's folder) and ends: it leaves the backup where it is.
    const makeArtifact = async (folder) => {
      const script = join(folder, "tessaron");
      const record = join(folder, "started");
      const body = `printf '%s\\n' "$0" "$TESSARON_UPDATED_TO" > '${record}'`;
      await writeFile(script, `#!/bin/sh\n${body}\n`);
      return script;
    };
    rig = await startReleaseRig("tessaron-e2e-update-again-", "unstartable", {
      version: "2.0.6",
      makeArtifact,
      launcherFolder: "install",
    });
  });

  after(async () => {
    await rig?.stop();
  });

  test("the second update of the run replaces the launcher at its own path", async () => {
    const { launcher, artifact, artifactDir } = rig;
    const folder = join(rig.home, "install");
    const oldProgram = await readFile(launcher);
    const namesBefore = (await readdir(folder)).sort();
    const session = openSession(rig.driver.url, launcher);
    try {
      await session.wait(until.elementLocated(By.css("#view[data-phase=login]")), waitMs);
      assert.equal((await answer(session, "check_update")).version, "2.0.5");
      const failed = await applyUpdate(session, "2.0.5", true);
      assert.equal(failed.error, "Не удалось обновить лаунчер. Что именно — в логе лаунчера");
      assert.deepEqual(await readFile(launcher), oldProgram, "the old program is back");
      assert.deepEqual((await readdir(folder)).sort(), namesBefore);
      await saveScreenshot(session, "update-again-after-failed-start");

      assert.equal((await answer(session, "check_update")).version, "2.0.6");
      const outcome = await applyUpdate(session, "2.0.6");
      assert.equal(outcome.error, undefined, outcome.error);
    } finally {
      await session.quit().catch(() => {}); // the launcher has ended by now
    }

    const started = await waitFor("the new program's start", () =>
      readFile(join(artifactDir, "started"), "utf8").catch(() => null),
    );
    assert.equal(started, `${launcher}\n2.0.6\n`);
    assert.deepEqual(await readFile(launcher), await readFile(artifact));
    assert.deepEqual(await readFile(`${launcher}.old`), oldProgram);
    assert.deepEqual((await readdir(folder)).sort(), [...namesBefore, "tessaron.old"].sort());
    const logs = await launcherLogs(rig.home);
    assert.match(logs, /update failed: launch: start .*tessaron: /);
    const relaunches = [...logs.matchAll(/launcher updated, relaunching (.*)$/gm)].map((m) => m[1]);
    assert.deepEqual(relaunches, [launcher, launcher]);
  });
});
