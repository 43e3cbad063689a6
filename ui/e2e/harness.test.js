// The rig's own ends, with stand-ins and no display: a WebKitWebDriver on PATH that starts a
// launcher, which starts a game in a process group of its own working under the rig's folder,
// and a test service that serves until its standard input closes. A test file (a node process
// on the harness) that ends without the rig's stop leaves none of them running; a driver or a
// service that ends by a signal is told at once.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { chmodSync, existsSync, readFileSync } from "node:fs";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";

import { startTestService } from "./harness.js";

const harness = new URL("./harness.js", import.meta.url).href;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Only against a hang: each test waits for states.
const guard = { timeout: 60_000 };

// Each stand-in says its pid on its standard output, which it has from the test file. The
// driver answers every request (its status too) and starts a launcher as it starts.
const driverScript = `
const { spawn } = require("node:child_process");
const { writeSync } = require("node:fs");
writeSync(1, "driver " + process.pid + "\\n");
if (process.env.STAND_IN_DRIVER === "dies") {
  process.kill(process.pid, "SIGTERM");
} else {
  const server = require("node:http").createServer((request, response) => response.end("{}"));
  server.listen(0, "127.0.0.1");
  const launcher = require("node:path").join(__dirname, "launcher.mjs");
  spawn(process.execPath, [launcher], { stdio: "inherit" });
}
`;
const launcherScript = `
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync, writeSync } from "node:fs";
import { join } from "node:path";
writeSync(1, "launcher " + process.pid + "\\n");
const cwd = join(process.env.XDG_DATA_HOME, "game");
mkdirSync(cwd);
const game = spawn("sleep", ["infinity"], { cwd, detached: true, stdio: "inherit" });
writeSync(1, "game " + game.pid + "\\n");
writeFileSync(join(process.env.XDG_DATA_HOME, "game.pid"), String(game.pid));
setInterval(() => {}, 1 << 30);
`;
// Serves until its standard input closes; its base URL is its pid.
const serviceScript = `#!/bin/sh
echo $$
exec cat >/dev/null
`;
// The test file: argv[2] is how it ends. Every signal it sends is written out.
const testFileScript = `
import { existsSync, writeSync } from "node:fs";
import { join } from "node:path";
const [harness, ending] = process.argv.slice(2);
const kill = process.kill.bind(process);
process.kill = (pid, signal) => {
  writeSync(1, "kill " + pid + " " + signal + "\\n");
  return kill(pid, signal);
};
const { startDriver, startLauncherRig } = await import(harness);
setInterval(() => {}, 1 << 30);
if (ending === "driver dies") {
  await startDriver({ ...process.env, STAND_IN_DRIVER: "dies" }).catch((error) =>
    writeSync(1, "failed " + error.message + "\\n"));
  process.exit(0);
}
const rig = await startLauncherRig("tessaron-e2e-rig-");
writeSync(1, "home " + rig.home + "\\n");
while (!existsSync(join(rig.home, "game.pid"))) await new Promise((r) => setTimeout(r, 20));
if (ending === "uncaught error") setImmediate(() => { throw new Error("the test failed"); });
else if (ending === "exit") process.exit(0);
else process.kill(process.pid, ending);
`;

/**
 * Whether the process `pid` is gone or on its way: reaped, a zombie, exiting, or with a SIGKILL
 * pending (which stays in its shared pending set until it is reaped).
 */
function ending(pid) {
  let stat;
  let status;
  try {
    status = readFileSync(`/proc/${pid}/status`, "utf8");
    stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return true;
  }
  const [state, , , , , , flags] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const pending = [...status.matchAll(/^(?:SigPnd|ShdPnd):\s*([0-9a-f]+)$/gm)];
  const sigkill = 1n << 8n;
  return (
    state === "Z" ||
    state === "X" ||
    (Number(flags) & 0x4) !== 0 || // PF_EXITING
    pending.some(([, mask]) => (BigInt(`0x${mask}`) & sigkill) !== 0n)
  );
}

describe("the rig's own ends", () => {
  let folder;
  let service;

  before(async () => {
    folder = await mkdtemp(join(tmpdir(), "tessaron-e2e-rig-stand-ins-"));
    await mkdir(join(folder, "bin"));
    const driver = join(folder, "bin", "WebKitWebDriver");
    await writeFile(driver, `#!${process.execPath}\n${driverScript}`);
    await writeFile(join(folder, "bin", "launcher.mjs"), launcherScript);
    await writeFile(join(folder, "test-file.mjs"), testFileScript);
    service = join(folder, "service");
    await writeFile(service, serviceScript);
    for (const path of [driver, service]) chmodSync(path, 0o755);
  });

  after(async () => {
    if (folder) await rm(folder, { recursive: true, force: true });
  });

  /**
   * Runs the test file ending by `how` and hands `check` its end ({code, signal}), what it and
   * the stand-ins wrote ({driver, launcher, game, home, failed, kills}) and its error output as
   * soon as it has ended; then waits until no process holds its output (the stand-ins inherit
   * it). The stand-ins still running after a failed check are killed.
   */
  async function runTestFile(how, check) {
    const child = spawn(process.execPath, [join(folder, "test-file.mjs"), harness, how], {
      env: {
        ...process.env,
        PATH: `${join(folder, "bin")}:${process.env.PATH}`,
        TESSARON_E2E_TEST_SERVICE: service,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let errors = "";
    child.stderr.on("data", (chunk) => (errors += chunk));
    // What the stand-ins wrote before the test file ended: the check waits for it.
    const expected = how === "driver dies" ? ["driver", "failed"] : ["driver", "launcher", "game"];
    const said = { kills: [] };
    let heard;
    const allSaid = new Promise((resolve) => (heard = resolve));
    const lines = createInterface({ input: child.stdout });
    lines.on("line", (line) => {
      const [, key, value] = /^(\w+) (.*)$/.exec(line) ?? [];
      if (key === "kill") said.kills.push(value);
      else if (key) said[key] = key === "home" || key === "failed" ? value : Number(value);
      if (expected.every((name) => name in said)) heard();
    });
    const closed = once(lines, "close");
    const [code, signal] = await once(child, "exit");
    try {
      await Promise.race([allSaid, closed]);
      check({ code, signal, said, errors });
      await closed;
    } finally {
      for (const pid of [said.game, said.launcher, said.driver]) {
        if (pid && !ending(pid)) process.kill(pid, "SIGKILL");
      }
      if (said.home) await rm(said.home, { recursive: true, force: true });
    }
  }

  for (const [how, end] of [
    ["SIGTERM", { code: null, signal: "SIGTERM" }],
    ["SIGINT", { code: null, signal: "SIGINT" }],
    ["SIGHUP", { code: null, signal: "SIGHUP" }],
    ["uncaught error", { code: 1, signal: null }],
    ["exit", { code: 0, signal: null }],
  ]) {
    test(`a test file ended by ${how} leaves no driver, launcher or game`, guard, async () => {
      await runTestFile(how, ({ code, signal, said, errors }) => {
        assert.deepEqual({ code, signal }, end, errors);
        for (const name of ["driver", "launcher", "game"]) {
          assert.ok(said[name], `the ${name} never started: ${errors}`);
          assert.ok(ending(said[name]), `the ${name} (${said[name]}) outlived the test file`);
        }
      });
    });
  }

  const killedAtStart = "a driver killed during its start is told at once, its group not signalled";
  test(killedAtStart, guard, async () => {
    await runTestFile("driver dies", ({ said, errors }) => {
      assert.match(said.failed ?? "", /WebKitWebDriver ended by SIGTERM during its start/, errors);
      const toGroup = said.kills.filter((kill) => kill.startsWith(`-${said.driver} `));
      assert.deepEqual(toGroup, [], "the ended driver's group number was signalled");
    });
  });

  test("the service's stop returns when a signal has killed the service", guard, async () => {
    const started = await startTestService(service);
    const pid = Number(started.baseUrl);
    process.kill(pid, "SIGKILL");
    // Reaped by this process: its end has been told.
    while (existsSync(`/proc/${pid}`)) await pause(20);
    await started.stop();
  });
});
