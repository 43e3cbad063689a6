// The page in the launcher window of the real shell, driven through WebKitWebDriver: what the
// first start shows (brand, title, theme), a command through the page's own bridge, and the
// theme switch kept in the launcher folder's web data across a restart of the program.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//     npm run e2e        (in ui/, under a display; the CTest test ui_e2e sets all this)
import assert from "node:assert/strict";
import { mkdtemp, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import {
  launcherEnv,
  requiredEnv,
  saveScreenshot,
  startDriver,
  startTestService,
  withSession,
} from "./harness.js";

const binary = requiredEnv("TESSARON_E2E_BINARY");
const storageName = "DuskHollow"; // the brand document's storageName
const themeKey = "duskhollow.appearance.v1";
const waitMs = 15_000;

/** The launcher view once the page has started and, without an account, reached the sign-in. */
async function launcherView(session) {
  const view = await session.wait(until.elementLocated(By.css("#view[data-view=launcher]")), waitMs);
  await session.wait(until.elementLocated(By.css("[data-screen=login]")), waitMs);
  return view;
}

/** The theme as the page shows and stores it. */
async function themeState(session) {
  return session.executeScript(
    `const sw = document.querySelector("#theme-switch");
     return {
       root: document.documentElement.getAttribute("data-dusk-mode"),
       checked: sw.getAttribute("aria-checked"),
       switchTheme: sw.dataset.theme,
       stored: localStorage.getItem(arguments[0]),
     };`,
    themeKey,
  );
}

/** The drawing the wordmark shows (the two themes have their own). */
async function wordmarkDrawing(session) {
  return session.findElement(By.css("[data-testid=wordmark]")).getAttribute("src");
}

describe("the page in the launcher window", () => {
  let home;
  let service;
  let driver;

  before(async () => {
    home = await mkdtemp(join(tmpdir(), "tessaron-e2e-"));
    service = await startTestService(requiredEnv("TESSARON_E2E_TEST_SERVICE"));
    driver = await startDriver(launcherEnv(home, service.baseUrl));
  });

  after(async () => {
    await driver?.stop();
    await service?.stop();
    if (home) await rm(home, { recursive: true, force: true });
  });

  test("first start shows the brand's page in the light theme", async () => {
    await withSession(driver.url, binary, async (session) => {
      await launcherView(session);
      assert.equal(await session.getCurrentUrl(), "tessaron://app/index.html");
      assert.equal(await session.getTitle(), "DuskHollow");

      // The bridge object the page's ipc/native.ts reaches (either name: both have invoke).
      const reply = await session.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
         bridge.invoke("branding", {}).then(
           (value) => done({ ok: true, value }),
           (error) => done({ ok: false, error: String(error) }));`,
      );
      assert.ok(reply.ok, `branding failed: ${reply.error}`);
      const brand = reply.value;
      assert.equal(brand.windowTitle, "DuskHollow");
      assert.match(brand.primaryColor, /^#[0-9a-f]{6}$/i);

      const look = await session.executeScript(
        `const root = document.documentElement;
         const caption = document.querySelector(".title-bar-caption-strong");
         const probe = document.createElement("span");
         probe.style.color = arguments[0];
         document.body.append(probe);
         const expected = getComputedStyle(probe).color;
         probe.remove();
         return {
           primary: root.style.getPropertyValue("--ts-primary"),
           strong: root.style.getPropertyValue("--ts-primary-strong"),
           ink: root.style.getPropertyValue("--ts-primary-ink"),
           captionColor: getComputedStyle(caption).color,
           expected,
         };`,
        brand.primaryColor,
      );
      // The brand's values are set on the root element, and the title bar draws with them.
      assert.equal(look.primary, brand.primaryColor);
      assert.equal(look.strong, `color-mix(in srgb, ${brand.primaryColor} 84%, #171b22)`);
      assert.equal(look.ink, brand.primaryInk);
      assert.equal(look.captionColor, look.expected);

      const light = { root: "light", checked: "false", switchTheme: "light", stored: null };
      assert.deepEqual(await themeState(session), light);
      const wordmark = await session.findElement(By.css("[data-testid=wordmark]"));
      assert.ok(await wordmark.isDisplayed());
      assert.equal(await wordmark.getAttribute("alt"), brand.name);
      const loaded = await session.executeScript(
        "return arguments[0].complete && arguments[0].naturalWidth > 0;",
        wordmark,
      );
      assert.ok(loaded, "the wordmark drawing did not load");
      const toggle = await session.findElement(By.css("#title-bar #theme-switch"));
      assert.equal(await toggle.getAttribute("role"), "switch");
      assert.ok(await session.findElement(By.css("button[data-window-op=close]")).isDisplayed());

      await saveScreenshot(session, "e2e-launcher-light");
    });
  });

  test("the theme switch turns the page dark and the next start keeps it", async () => {
    let darkDrawing;
    await withSession(driver.url, binary, async (session) => {
      await launcherView(session);
      assert.equal((await themeState(session)).root, "light");
      const lightDrawing = await wordmarkDrawing(session);

      await session.findElement(By.css("#theme-switch")).click();
      await session.wait(
        until.elementLocated(By.css("html[data-dusk-mode=dark] #theme-switch[aria-checked=true]")),
        waitMs,
      );
      const dark = { root: "dark", checked: "true", switchTheme: "dark", stored: "dark" };
      assert.deepEqual(await themeState(session), dark);
      darkDrawing = await wordmarkDrawing(session);
      assert.notEqual(darkDrawing, lightDrawing, "the wordmark kept its light drawing");
    });

    // A new process on the same launcher folder.
    await withSession(driver.url, binary, async (session) => {
      await launcherView(session);
      const dark = { root: "dark", checked: "true", switchTheme: "dark", stored: "dark" };
      assert.deepEqual(await themeState(session), dark);
      assert.equal(await wordmarkDrawing(session), darkDrawing);
      await saveScreenshot(session, "e2e-launcher-dark");
    });

    // The web data lives in the launcher folder, nowhere else in the user's data folder.
    assert.deepEqual(await readdir(home), [storageName]);
  });
});
