// Start-up of our launcher window beside the bare shell showing a static page: time from
// process start to the page's first paint, and memory once the page has loaded. Both programs
// are started by WebKitWebDriver with --automation, the same way, alternately, each on its own
// data folder (kept across its runs, as a player's is); the first run of each is a warm-up.
//
//   node bench/startup.mjs <our executable> <bare shell> <tessaron-test-service> [runs]
//   (bench/startup.sh sets it up; the launcher's service address points at the test service)
//
// Ours is also timed to the first frame of its sign-in screen (the page's performance mark
// "tessaron:login"), against the bare shell's first paint; and, signed in once beforehand so
// that the start restores the session, to the first frame of its home screen with 50 builds
// ("tessaron:home"), with the time from the build list's answer ("tessaron:builds-listed") to
// that frame.
//
// Process start: a wrapper script writes the wall-clock time (ns) and its pid, then execs the
// program, which keeps that pid. First paint: the document's "first-contentful-paint" entry
// (WebKit's own paint timing: the first text or image painted), turned into wall-clock time
// with performance.timeOrigin. Memory, read one second after the first paint once fonts are in:
// VmRSS of the program (/proc/<pid>/status) and the proportional set size (Pss,
// /proc/<pid>/smaps_rollup) summed over the program and the WebKit processes it started.
import { chmod, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { settled, startDriver, startTestService, withSession } from "../ui/e2e/harness.js";

const [ours, bare, testService, runsArg] = process.argv.slice(2);
if (!ours || !bare || !testService) {
  console.error("usage: node bench/startup.mjs <ours> <bare shell> <tessaron-test-service> [runs]");
  process.exit(2);
}
const runs = Math.max(1, Number(runsArg ?? 5));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function statusKiB(pid, field) {
  const text = await readFile(`/proc/${pid}/status`, "utf8");
  return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(text)[1]);
}

async function pssKiB(pid) {
  try {
    const text = await readFile(`/proc/${pid}/smaps_rollup`, "utf8");
    return Number(/^Pss:\s+(\d+) kB/m.exec(text)[1]);
  } catch {
    return 0; // gone meanwhile
  }
}

/** `pid` and all processes below it. */
async function processTree(pid) {
  const parents = new Map();
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      parents.set(Number(name), ppid);
    } catch {
      /* ended meanwhile */
    }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; ++i) {
    for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  }
  return tree;
}

async function wrapper(dir, name, program) {
  const path = join(dir, `${name}.sh`);
  await writeFile(
    path,
    `#!/bin/sh\necho "$$ $(date +%s%N)" > "$TESSARON_BENCH_MARK"\nexec '${program}' "$@"\n`,
  );
  await chmod(path, 0o755);
  return path;
}

async function measure(work, subject, service) {
  const mark = join(work, `${subject.name}.mark`);
  const driver = await startDriver({
    ...process.env,
    XDG_DATA_HOME: subject.data,
    TESSARON_BASE: service.baseUrl,
    TESSARON_BENCH_MARK: mark,
  });
  try {
    return await withSession(driver.url, subject.wrapper, async (session) => {
      let paint = null;
      for (let tries = 0; !paint && tries < 300; ++tries) {
        paint = await session.executeScript(
          `const fcp = performance.getEntriesByName("first-contentful-paint")[0];
           return fcp ? performance.timeOrigin + fcp.startTime : null;`,
        );
        if (!paint) await pause(50);
      }
      if (!paint) throw new Error(`${subject.name}: no first paint`);
      // Ours goes on from its first paint to the sign-in screen (the page marks its first frame).
      let signIn = null;
      for (let tries = 0; subject.name === "ours" && !signIn && tries < 300; ++tries) {
        signIn = await session.executeScript(
          `const mark = performance.getEntriesByName("tessaron:login")[0];
           return mark ? performance.timeOrigin + mark.startTime : null;`,
        );
        if (!signIn) await pause(50);
      }
      if (subject.name === "ours" && !signIn) throw new Error("ours: no sign-in screen");
      const [pid, startNs] = (await readFile(mark, "utf8")).trim().split(" ").map(Number);
      await settled(session);
      await pause(1000);
      const rss = await statusKiB(pid, "VmRSS");
      let pss = 0;
      for (const p of await processTree(pid)) pss += await pssKiB(p);
      const signInMs = signIn === null ? paint - startNs / 1e6 : signIn - startNs / 1e6;
      return { paintMs: paint - startNs / 1e6, signInMs, rssKiB: rss, pssKiB: pss };
    });
  } finally {
    await driver.stop();
  }
}

// A ListProfilesResponse of `count` builds, as the test service's --reply takes it (hex).
function profileList(count) {
  const varint = (n) => {
    const out = [];
    for (let v = BigInt(n); ; ) {
      const low = Number(v & 0x7fn);
      v >>= 7n;
      if (v === 0n) {
        out.push(low);
        return out;
      }
      out.push(low | 0x80);
    }
  };
  const bytes = (field, data) => [...varint((field << 3) | 2), ...varint(data.length), ...data];
  const text = (field, value) => bytes(field, [...Buffer.from(value, "utf8")]);
  const number = (field, value) => [...varint(field << 3), ...varint(value)];
  const list = [];
  for (let i = 0; i < count; ++i) {
    const summary = [
      ...text(1, `build-${String(i).padStart(2, "0")}`),
      ...text(2, "1.0"),
      ...number(3, 1_000_000 + i),
      ...text(5, "fabric"),
      ...bytes(7, [1, 4]),
      ...text(10, "1.20.1"),
    ];
    list.push(...bytes(1, summary));
  }
  return Buffer.from(list).toString("hex");
}

const homeAccount = { username: "bench", password: "bench-password", code: "" };

async function pageMark(session, name) {
  for (let tries = 0; tries < 300; ++tries) {
    const at = await session.executeScript(
      `const mark = performance.getEntriesByName(arguments[0])[0];
       return mark ? performance.timeOrigin + mark.startTime : null;`,
      name,
    );
    if (at) return at;
    await pause(50);
  }
  throw new Error(`ours: no ${name}`);
}

/** Signs in once on the subject's data folder, so that the next starts restore the session. */
async function signInOnce(work, subject, service) {
  const driver = await startDriver({ ...process.env, XDG_DATA_HOME: subject.data, TESSARON_BASE: service.baseUrl, TESSARON_BENCH_MARK: join(work, "sign-in.mark") });
  try {
    await withSession(driver.url, subject.wrapper, async (session) => {
      await pageMark(session, "tessaron:login");
      const reply = await session.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__TESSARON__.invoke("login", arguments[0]).then(() => done(null), (e) => done(JSON.stringify(e)));`,
        homeAccount,
      );
      if (reply !== null) throw new Error(`bench sign-in failed: ${reply}`);
    });
  } finally {
    await driver.stop();
  }
}

async function measureHome(work, subject, service) {
  const mark = join(work, "home.mark");
  const driver = await startDriver({ ...process.env, XDG_DATA_HOME: subject.data, TESSARON_BASE: service.baseUrl, TESSARON_BENCH_MARK: mark });
  try {
    return await withSession(driver.url, subject.wrapper, async (session) => {
      const home = await pageMark(session, "tessaron:home");
      const listed = await pageMark(session, "tessaron:builds-listed");
      const cards = await session.executeScript("return document.querySelectorAll('.build-card').length");
      if (cards !== 50) throw new Error(`ours: ${cards} build cards on the home screen`);
      const [, startNs] = (await readFile(mark, "utf8")).trim().split(" ").map(Number);
      return { homeMs: home - startNs / 1e6, renderMs: home - listed };
    });
  } finally {
    await driver.stop();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const work = await mkdtemp(join(tmpdir(), "tessaron-startup-bench-"));
const service = await startTestService(testService);
try {
  const subjects = [];
  for (const [name, program] of [["ours", ours], ["bare", bare]]) {
    subjects.push({
      name,
      wrapper: await wrapper(work, name, program),
      data: await mkdtemp(join(work, `${name}-data-`)),
      results: [],
    });
  }
  for (let run = 0; run <= runs; ++run) {
    for (const subject of subjects) {
      const result = await measure(work, subject, service);
      if (run > 0) subject.results.push(result); // run 0 warms caches
    }
  }

  // The home screen: a service with 50 builds and an account; ours signed in once on a data
  // folder of its own, then started as often as the rest.
  const homeService = await startTestService(testService, [
    "--account",
    `${homeAccount.username}:${homeAccount.password}::bench-uuid:Bench`,
    "--reply",
    `ListProfiles=${profileList(50)}`,
  ]);
  const homeResults = [];
  try {
    const signedIn = { ...subjects[0], data: await mkdtemp(join(work, "ours-home-")) };
    await signInOnce(work, signedIn, homeService);
    for (let run = 0; run <= runs; ++run) {
      const result = await measureHome(work, signedIn, homeService);
      if (run > 0) homeResults.push(result);
    }
  } finally {
    await homeService.stop();
  }

  const [o, b] = subjects.map((s) => ({
    paint: median(s.results.map((r) => r.paintMs)),
    signIn: median(s.results.map((r) => r.signInMs)),
    rss: median(s.results.map((r) => r.rssKiB)) / 1024,
    pss: median(s.results.map((r) => r.pssKiB)) / 1024,
  }));
  const row = (label, x, y, digits) =>
    console.log(
      `${label.padEnd(36)}${x.toFixed(digits).padStart(10)}${y.toFixed(digits).padStart(10)}` +
        `${(x / y).toFixed(2).padStart(8)}`,
    );
  console.log(`medians of ${runs} runs each (after one warm-up run)`);
  console.log(`ours: ${ours}\nbare: ${bare}\n`);
  console.log(`${"".padEnd(36)}${"ours".padStart(10)}${"bare".padStart(10)}${"ratio".padStart(8)}`);
  row("process start to first paint, ms", o.paint, b.paint, 0);
  row("start to the sign-in screen, ms", o.signIn, b.paint, 0);
  row("start to the home screen (50 builds)", median(homeResults.map((r) => r.homeMs)), b.paint, 0);
  console.log(
    `build list answered to the home screen drawn, ms: ${median(homeResults.map((r) => r.renderMs)).toFixed(1)} (goal: at most 100)`,
  );
  row("VmRSS of the program, MiB", o.rss, b.rss, 1);
  row("Pss with WebKit's processes, MiB", o.pss, b.pss, 1);
} finally {
  await service.stop();
  await rm(work, { recursive: true, force: true });
}
