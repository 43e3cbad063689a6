// What the end-to-end tests stand on: WebKitWebDriver on a loopback port of its own, sessions on our
// own executable (started by the driver with --automation), the local test service, and
// screenshots into the build's artifacts folder.
import { execFile, spawn } from "node:child_process";
import { createPrivateKey, createPublicKey, randomBytes } from "node:crypto";
import { once } from "node:events";
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { mkdir, mkdtemp, readdir, readFile, readlink, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { crc32, deflateSync } from "node:zlib";

import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const startLimitMs = 30_000;
const sessionLimitMs = 60_000;

export function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (CTest sets it; see ui/e2e/CMakeLists.txt)`);
  return value;
}

/**
 * The IPv4 port the process `pid` listens on, or null while it listens on none: its sockets'
 * inodes looked up among the listening rows (state 0A) of its /proc/<pid>/net/tcp.
 */
async function listeningPort(pid) {
  const inodes = new Set();
  for (const fd of await readdir(`/proc/${pid}/fd`).catch(() => [])) {
    const target = await readlink(`/proc/${pid}/fd/${fd}`).catch(() => "");
    const socket = /^socket:\[(\d+)\]$/.exec(target);
    if (socket) inodes.add(socket[1]);
  }
  const table = await readFile(`/proc/${pid}/net/tcp`, "utf8").catch(() => "");
  for (const row of table.split("\n").slice(1)) {
    const [, local, , state, , , , , , inode] = row.trim().split(/\s+/);
    if (state === "0A" && inodes.has(inode)) return parseInt(local.split(":")[1], 16);
  }
  return null;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The /proc/<pid>/stat fields of the process `pid` that the rig goes by: {pid, name, state,
 * parent, group, started} (the start time, in clock ticks since the boot); null once it has gone.
 * Synchronous, so that a test file's 'exit' handler can read it too.
 */
function processRow(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return null; // ended meanwhile
  }
  const close = stat.lastIndexOf(")");
  if (close < 0) return null;
  // state, parent, process group, …, the start time 20th; the name may hold spaces, so it ends
  // at the last ')'.
  const fields = stat.slice(close + 2).split(" ");
  return {
    pid: Number(pid),
    name: stat.slice(stat.indexOf("(") + 1, close),
    state: fields[0],
    parent: Number(fields[1]),
    group: Number(fields[2]),
    started: fields[19],
  };
}

/** Every process's processRow. */
function processRows() {
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .map(processRow)
    .filter((row) => row !== null);
}

/** Whether the process `pid` runs: it is neither gone nor a zombie left to its parent. */
export function alive(pid) {
  const row = processRow(pid);
  return row !== null && row.state !== "Z";
}

/** The live processes (ids) that `pick` chooses by their processRows fields. */
function processesWhere(pick) {
  return processRows()
    .filter((p) => p.state !== "Z" && pick(p))
    .map((p) => p.pid);
}

/** The live children of `parent` whose name begins with `prefix`. */
export function childProcesses(parent, prefix = "") {
  return processesWhere((p) => p.parent === parent && p.name.startsWith(prefix));
}

const ended = (child) => child.exitCode !== null || child.signalCode !== null;
const howEnded = (child) =>
  child.signalCode !== null ? `by ${child.signalCode}` : `with status ${child.exitCode}`;

// The process groups of the drivers started here, each with its leader's (the driver's) start
// time, and the folders of the rigs not stopped yet: a test file that ends without its stops (by
// a signal, an uncaught error or an exit) ends the groups and every process working under the
// folders (the games, each in a process group of its own) as it goes. None of them is in this
// process's group, so a signal to that (a Ctrl-C) does not reach them.
const ownGroups = new Map();
const ownFolders = new Set();
let endingHooked = false;

/**
 * Sends `signal` to the group of the driver `group` while it is ours: it has members, and its
 * leader, if it still runs, is the driver that was started (an emptied group's number may be
 * another's by now).
 */
function signalOwnGroup(group, signal) {
  const own = ownGroups.get(group);
  if (own === undefined) return;
  const members = processRows().filter((p) => p.group === group);
  const leader = members.find((p) => p.pid === group);
  if (members.length === 0 || (leader !== undefined && leader.started !== own.started)) return;
  try {
    process.kill(-group, signal);
  } catch {
    /* emptied meanwhile */
  }
}

/** Kills every process working in a folder under one of `folders` (the games started there). */
function killProcessesUnder(folders) {
  for (const { pid } of processRows()) {
    if (pid === process.pid) continue;
    let cwd;
    try {
      cwd = readlinkSync(`/proc/${pid}/cwd`);
    } catch {
      continue; // ended meanwhile, or not ours to read
    }
    if (!folders.some((folder) => cwd.startsWith(`${folder}/`))) continue;
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      /* gone already */
    }
  }
}

/** Has this process end what its drivers and rigs left, however it ends. */
function hookEnding() {
  if (endingHooked) return;
  endingHooked = true;
  // All synchronous: an 'exit' handler cannot wait, and a signal's must be done before the
  // signal is raised again.
  const endAll = () => {
    for (const group of ownGroups.keys()) signalOwnGroup(group, "SIGKILL");
    killProcessesUnder([...ownFolders]);
  };
  process.on("exit", endAll);
  for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
    process.once(signal, () => {
      endAll();
      process.kill(process.pid, signal);
    });
  }
}

/**
 * Marks the group that the driver `child` leads as ours until it ends: a driver that ends by
 * itself takes what is left of its group along (its launchers have no session left), unless its
 * stop is under way, which ends the group itself.
 */
function endWithThisProcess(child) {
  hookEnding();
  const group = child.pid;
  const own = { started: processRows().find((p) => p.pid === group)?.started, stopping: false };
  ownGroups.set(group, own);
  child.once("exit", () => {
    if (own.stopping) return;
    signalOwnGroup(group, "SIGKILL");
    ownGroups.delete(group);
  });
}

/**
 * Ends `child` and everything in its process group (which it leads): the launchers the driver
 * started and their engine processes go with it. A launcher whose page has gone may not close at
 * the session's end, and one left behind would keep the test file's output open.
 */
async function stopGroup(child) {
  const group = child.pid;
  const own = ownGroups.get(group);
  // A driver that ended by itself took what was left of its group along, and the group's number
  // may be another's by now.
  if (own === undefined) return;
  own.stopping = true;
  const members = () => processesWhere((p) => p.group === group);
  const exited = ended(child) ? null : once(child, "exit");
  signalOwnGroup(group, "SIGTERM");
  for (const [last, next] of [
    [Date.now() + 5_000, "SIGKILL"],
    [Date.now() + 30_000, null],
  ]) {
    while (members().length > 0 && Date.now() < last) await pause(50);
    if (members().length === 0) break;
    if (next === null) throw new Error(`processes of group ${group} outlived SIGKILL`);
    signalOwnGroup(group, next);
  }
  await exited;
  ownGroups.delete(group);
}

/**
 * The process id of the stand-in game that a launcher under `home` started, or null: the JVM
 * working in a folder under `home` (its main class reaches it on standard input).
 */
export async function standInGame(home) {
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const [exe, cwd] = await Promise.all(
      ["exe", "cwd"].map((link) => readlink(`/proc/${entry}/${link}`).catch(() => "")),
    );
    if (basename(exe) === "java" && cwd.startsWith(`${home}/`)) return Number(entry);
  }
  return null;
}

/** A PNG of 8-bit RGB rows, each a filter byte (0) and then the row's pixels. */
export function rgbPng(width, height, rows) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/**
 * The environment of a launcher run against the test service at `baseUrl`, with a launcher
 * folder of its own under `home` ($XDG_DATA_HOME/<storageName>).
 */
export function launcherEnv(home, baseUrl) {
  const env = {
    ...process.env,
    XDG_DATA_HOME: home,
    TESSARON_BASE: baseUrl,
    // GTK and WebKit keep allocations until the process ends.
    ASAN_OPTIONS: [...(process.env.ASAN_OPTIONS ?? "").split(":"), "detect_leaks=0"]
      .filter(Boolean)
      .join(":"),
  };
  delete env.TESSARON_STORAGE_NAME;
  // The launcher trusts the key of its own configuration block, not one a developer set.
  delete env.TESSARON_SERVER_PUBKEY_HEX;
  return env;
}

/**
 * Starts WebKitWebDriver. `env` is the environment of the driver and so of every program it
 * starts for a session.
 */
export async function startDriver(env) {
  // Port 0: the driver binds a port the system picks, read back from its own socket, so no
  // other program can take the port between its choice and the driver's bind.
  // In a process group of its own, which the launchers it starts share: the stop ends them all.
  const child = spawn("WebKitWebDriver", ["--port=0"], { env, stdio: "inherit", detached: true });
  if (child.pid !== undefined) endWithThisProcess(child);
  let spawnError = null;
  child.once("error", (error) => (spawnError = error));
  let url = null;
  const limit = Date.now() + startLimitMs;
  for (;;) {
    if (spawnError) throw spawnError;
    if (ended(child)) throw new Error(`WebKitWebDriver ended ${howEnded(child)} during its start`);
    if (url === null && child.pid !== undefined) {
      const port = await listeningPort(child.pid);
      if (port !== null) url = `http://127.0.0.1:${port}`;
    }
    try {
      if (url !== null && (await fetch(`${url}/status`)).ok) break;
    } catch {
      /* not answering yet */
    }
    if (Date.now() > limit) {
      await stopGroup(child);
      throw new Error("WebKitWebDriver did not answer on its port");
    }
    await pause(50);
  }
  return { url, stop: () => stopGroup(child) };
}

/**
 * A session on `binary`: the driver starts it with --automation and drives its window "main".
 * No browserName: WebKitWebDriver would compare it with the name our program gives the
 * automation session and refuse any other.
 */
export function openSession(driverUrl, binary) {
  const capabilities = new Capabilities({
    "webkitgtk:browserOptions": { binary, args: ["--automation"] },
  });
  return WebDriver.createSession(new Executor(new HttpClient(driverUrl)), capabilities);
}

/**
 * Runs `body` with a new session and ends the session (which closes the window) after it.
 * WebKitWebDriver waits without end for a program that never opens its automation session
 * (one that ends at once, or opens no window), so the start has a time limit.
 */
export async function withSession(driverUrl, binary, body) {
  const session = await startSession(driverUrl, binary);
  let failed = false;
  try {
    return await body(session);
  } catch (error) {
    failed = true;
    throw error;
  } finally {
    await session.quit().catch((error) => {
      if (!failed) throw error;
    });
  }
}

/** A new session on `binary` once its program has opened it, within the start's time limit. */
export async function startSession(driverUrl, binary) {
  const session = openSession(driverUrl, binary);
  const started = session.getSession();
  started.catch(() => {}); // a late failure after the time limit is of no interest
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`${binary} opened no automation session in ${sessionLimitMs} ms`)),
      sessionLimitMs,
    );
  });
  try {
    await Promise.race([started, limit]);
  } finally {
    clearTimeout(timer);
  }
  return session;
}

/**
 * tessaron-test-service with one plain HTTP endpoint and the program's options `args`; answers
 * its base URL and a stop.
 */
export async function startTestService(program, args = []) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const baseUrl = await new Promise((resolve, reject) => {
    const early = () => reject(new Error(`the test service ended ${howEnded(child)} early`));
    child.once("error", reject);
    child.once("exit", early);
    lines.once("line", (line) => {
      child.off("exit", early);
      resolve(line.trim());
    });
  });
  lines.on("line", () => {});
  return {
    baseUrl,
    // The service serves until its standard input closes.
    stop: async () => {
      if (ended(child)) return;
      const exited = once(child, "exit");
      child.stdin.end();
      const late = setTimeout(() => child.kill("SIGKILL"), 5_000);
      await exited;
      clearTimeout(late);
    },
  };
}

/**
 * Waits until the fonts are in and two more frames are drawn. Right after the first paint the
 * window's picture can still be the empty one; by then it shows the page.
 */
export async function settled(session) {
  await session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
     document.fonts.ready.then(frame).then(frame).then(() => done());`,
  );
}

const artifactsDir = process.env.TESSARON_E2E_ARTIFACTS || join(tmpdir(), "tessaron-e2e");

/** Saves a screenshot of the session's window as artifacts/<name>.png; answers the path. */
export async function saveScreenshot(session, name) {
  await settled(session);
  await mkdir(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${name}.png`);
  await writeFile(path, Buffer.from(await session.takeScreenshot(), "base64"));
  return path;
}

/**
 * What a suite of launcher sessions stands on: a launcher folder of its own (XDG_DATA_HOME is a
 * new temporary folder `home`), the test service (TESSARON_BASE; started with `serviceArgs`)
 * and the driver, whose environment (and the launcher's) `envExtra` adds to. `stop` ends them,
 * every launcher the driver started and every game working under the folder, and removes it.
 */
export async function startLauncherRig(prefix, serviceArgs = [], envExtra = {}) {
  const home = await mkdtemp(join(tmpdir(), prefix));
  hookEnding();
  ownFolders.add(home);
  let service;
  let driver;
  const stop = async () => {
    try {
      await driver?.stop();
    } finally {
      killProcessesUnder([home]);
      ownFolders.delete(home);
      await service?.stop();
      await rm(home, { recursive: true, force: true });
    }
  };
  try {
    service = await startTestService(requiredEnv("TESSARON_E2E_TEST_SERVICE"), serviceArgs);
    driver = await startDriver({ ...launcherEnv(home, service.baseUrl), ...envExtra });
  } catch (error) {
    await stop();
    throw error;
  }
  return { home, service, driver, stop };
}

/**
 * startLauncherRig against the test service's sample builds, signed with a new key (the service
 * is started with `serviceArgs` besides it), and `launcher`: a copy of the program re-branded to
 * trust that key.
 */
export async function startBuildsRig(prefix, serviceArgs = []) {
  const seed = randomBytes(32);
  const rig = await startLauncherRig(prefix, ["--builds", seed.toString("hex"), ...serviceArgs]);
  try {
    return { ...rig, launcher: await rebrandedLauncher(rig.home, publicKeyHex(seed)) };
  } catch (error) {
    await rig.stop();
    throw error;
  }
}

/** Waits until `check` answers something truthy and answers that; fails naming `what`. */
export async function waitFor(session, what, check, limitMs = 20_000) {
  let last;
  await session.wait(
    async () => {
      last = await check();
      return Boolean(last);
    },
    limitMs,
    what,
  );
  return last;
}

/** Runs a command through the bridge the page uses; resolves to {ok, value} or {ok, error}. */
export function invokeInPage(session, command, args = {}) {
  return session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
     bridge.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: String(error) }));`,
    command,
    args,
  );
}

/** invokeInPage for a command that must succeed: its value, or a failed test naming it. */
export async function answerInPage(session, command, args = {}) {
  const reply = await invokeInPage(session, command, args);
  if (!reply.ok) throw new Error(`${command} failed: ${reply.error}`);
  return reply.value;
}

const brandDocument = new URL("../../app/resources/tessaron.client.json", import.meta.url);

/** The raw Ed25519 public key (hex) of a 32-byte private seed (RFC 8032). */
export function publicKeyHex(seed) {
  const pkcs8Prefix = Buffer.from("302e020100300506032b657004220420", "hex");
  const key = createPrivateKey({
    key: Buffer.concat([pkcs8Prefix, seed]),
    format: "der",
    type: "pkcs8",
  });
  return createPublicKey(key).export({ format: "der", type: "spki" }).subarray(-32).toString("hex");
}

/** A copy of the launcher whose configuration block trusts only `keyHex`. */
export async function rebrandedLauncher(folder, keyHex) {
  const config = JSON.parse(await readFile(brandDocument, "utf8"));
  config.serverPublicKeyHex = keyHex;
  config.trustedPublicKeysHex = [keyHex];
  const configPath = join(folder, "tessaron.client.json");
  await writeFile(configPath, JSON.stringify(config));
  const copy = join(folder, "tessaron");
  await promisify(execFile)(requiredEnv("TESSARON_E2E_APPLY_CONFIG"), [
    requiredEnv("TESSARON_E2E_BINARY"),
    configPath,
    copy,
  ]);
  return copy;
}

/** sync_profile with a channel whose messages are dropped; answers the sync's outcome. */
export function syncInPage(session, profile) {
  return session.executeAsyncScript(
    `const [profile, done] = arguments;
     const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
     const channel = new window.__TESSARON__.Channel(() => {});
     bridge.invoke("sync_profile", { profile, onEvent: channel }).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: JSON.stringify(error) }));`,
    profile,
  );
}
