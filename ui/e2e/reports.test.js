// Reports, news and links through the page's own bridge in the real launcher window: the news
// the test service scripts (one with a banner image), a launcher-log report and
// what the service received, a crash report before any game, the community link (the shipped
// address is not reachable from the test machine), external links and the log folder opened
// through a recording xdg-open placed first on the launcher's PATH.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//     npm run e2e        (in ui/, under scripts/with-test-env; the CTest test ui_e2e sets all this)
import assert from "node:assert/strict";
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import { invokeInPage, requiredEnv, startLauncherRig, withSession } from "./harness.js";

const binary = requiredEnv("TESSARON_E2E_BINARY");
const storageName = "DuskHollow"; // the brand document's storageName
const waitMs = 15_000;
// A 1x1 PNG.
const bannerPng =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

/** The lines a file holds once it holds `count` of them (or the time is up). */
async function linesOf(path, count) {
  const limit = Date.now() + waitMs;
  for (;;) {
    const text = await readFile(path, "utf8").catch(() => "");
    const lines = text.split("\n").filter(Boolean);
    if (lines.length >= count || Date.now() > limit) return lines;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("reports, news and links", () => {
  let files;
  let rig;

  before(async () => {
    files = await mkdtemp(join(tmpdir(), "tessaron-e2e-reports-files-"));
    await writeFile(join(files, "banner.png"), Buffer.from(bannerPng, "base64"));
    await writeFile(
      join(files, "news.json"),
      JSON.stringify([
        {
          id: "spring",
          title: "Весенний ивент",
          body: "Начинаем в субботу",
          publishedAtUnixNanos: 1_700_000_000_000_000_000,
          tag: "ивент",
          link: "https://duskhollow.example/news/spring",
          bannerFile: "banner.png",
        },
        { id: "plain", title: "Без меток", body: "", publishedAtUnixNanos: 5 },
      ]),
    );
    // The launcher opens links and folders with xdg-open; this one only writes its argument.
    const bin = join(files, "bin");
    await mkdir(bin);
    const opener = join(bin, "xdg-open");
    await writeFile(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${join(files, "opened")}"\n`);
    await chmod(opener, 0o755);
    rig = await startLauncherRig(
      "tessaron-e2e-reports-",
      ["--news", join(files, "news.json"), "--report-log", join(files, "reports")],
      { PATH: `${bin}:${process.env.PATH}` },
    );
  });

  after(async () => {
    await rig?.stop();
    if (files) await rm(files, { recursive: true, force: true });
  });

  test("every command of reports, news and links answers through the bridge", async () => {
    await withSession(rig.driver.url, binary, async (session) => {
      await session.wait(until.elementLocated(By.css("#view[data-view=launcher]")), waitMs);

      const news = await invokeInPage(session, "news");
      assert.ok(news.ok, `news failed: ${news.error}`);
      assert.deepEqual(news.value, [
        {
          id: "spring",
          title: "Весенний ивент",
          body: "Начинаем в субботу",
          publishedAtUnixNanos: 1_700_000_000_000_000_000,
          tag: "ивент",
          link: "https://duskhollow.example/news/spring",
          bannerDataUri: `data:image/png;base64,${bannerPng}`,
        },
        {
          id: "plain",
          title: "Без меток",
          body: "",
          publishedAtUnixNanos: 5,
          tag: null,
          link: null,
          bannerDataUri: null,
        },
      ]);

      assert.deepEqual(await invokeInPage(session, "send_launcher_log"), {
        ok: true,
        value: "Журнал получен",
      });
      const [received] = (await linesOf(join(files, "reports"), 1)).map((l) => JSON.parse(l));
      assert.equal(received.method, "ReportLauncherLog");
      assert.match(received.log, /launcher initialised/);
      assert.deepEqual(received.attributes, {
        launcher: "2.0.4",
        os: "linux",
        platform: "PLATFORM_LINUX",
      });

      const crash = { build: "dusk", buildVersion: "1.0", loader: "fabric", exitCode: 1, session: 0 };
      assert.deepEqual(await invokeInPage(session, "report_crash", crash), {
        ok: false,
        error: "Игра ещё не запускалась",
      });

      // The shipped address of the community document does not resolve here.
      assert.deepEqual(await invokeInPage(session, "discord_invite"), {
        ok: false,
        error: "Не удалось получить настройки сообщества",
      });

      assert.deepEqual(await invokeInPage(session, "open_external", { url: "mailto:a@b.example" }), {
        ok: false,
        error: "only http and https links can be opened",
      });
      const link = "HTTPS://duskhollow.example/news/spring";
      assert.deepEqual(await invokeInPage(session, "open_external", { url: link }), {
        ok: true,
        value: null,
      });
      assert.deepEqual(await invokeInPage(session, "open_launcher_logs"), { ok: true, value: null });
      const opened = await linesOf(join(files, "opened"), 2);
      assert.deepEqual(opened.sort(), [join(rig.home, storageName, "logs"), link].sort());
      // Only the crash report was refused before sending: one report reached the service.
      assert.equal((await linesOf(join(files, "reports"), 1)).length, 1);
    });
  });
});
