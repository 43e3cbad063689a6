// Start-up of our launcher window beside the bare shell showing a static page: time from
// process start to the page's first paint, and memory once the page has loaded. Both programs
// are started by WebKitWebDriver with --automation, the same way, alternately, each on its own
// data folder (kept across its runs, as a player's is); the first run of each is a warm-up.
//
//   node bench/startup.mjs <our executable> <bare shell> <tessaron-test-service> [runs]
//   (bench/startup.sh sets it up; the launcher's service address points at the test service)
//
// Ours is also timed to the first frame of its sign-in screen (the page's performance mark
// "tessaron:login"), against the bare shell's first paint.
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
  row("VmRSS of the program, MiB", o.rss, b.rss, 1);
  row("Pss with WebKit's processes, MiB", o.pss, b.pss, 1);
} finally {
  await service.stop();
  await rm(work, { recursive: true, force: true });
}
