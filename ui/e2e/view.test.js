// The launcher view driven as a player drives it, in the real window against the test service's
// playable sample build, a game server's player numbers, news with a banner and an account with a
// second factor: the sign-in with its code, the home screen with the counts and the news column,
// the news dialog, the build strip, the settings dialogs saving, the mods dialog, Play with the
// sync overlay up to the running game (the stand-in game on a real JVM), Stop, a game that ends
// with a non-zero code giving the crash dialog and its report reaching the service, and the sync
// overlay of a stalled download with its cancel. Every screen and dialog is saved as a screenshot
// in both themes.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//   TESSARON_E2E_APPLY_CONFIG=<tessaron-apply-config> npm run e2e
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { By, Key, until } from "selenium-webdriver";

import {
  answerInPage as answer,
  rgbPng,
  saveScreenshot,
  standInGame,
  startBuildsRig,
  withSession,
} from "./harness.js";

const waitMs = 15_000;
const password = "e2e-password-secret";
const code = "135790";
const account = `vera:${password}:${code}:uuid-vera:Vera`;

const css = (selector) => By.css(selector);
const located = (session, selector) => session.wait(until.elementLocated(css(selector)), waitMs);
// Asked of the page itself: findElements fails with a stale element when the page re-renders
// between the driver's search and its handle for what it found.
const present = (session, selector) =>
  session.executeScript("return document.querySelector(arguments[0]) !== null", selector);
const gone = async (session, selector) =>
  session.wait(
    () => session.executeScript("return document.querySelector(arguments[0]) === null", selector),
    waitMs,
    `${selector} stayed`,
  );

/**
 * Clicks `element` (or the element `selector` finds). Right after the theme switch's view
 * transition the driver can briefly find the page not interactable; the click is tried again.
 */
async function press(session, target) {
  const element = typeof target === "string" ? await located(session, target) : target;
  const limit = Date.now() + waitMs;
  for (;;) {
    try {
      return await element.click();
    } catch (error) {
      if (error.name !== "ElementNotInteractableError" || Date.now() > limit) throw error;
      await session.sleep(100);
    }
  }
}

/** Waits for `selector` to hold `expected` (or match it). */
async function shows(session, selector, expected) {
  await session.wait(async () => {
    const shown = await session.executeScript(
      "return document.querySelector(arguments[0])?.innerText ?? null",
      selector,
    );
    if (shown === null) return false;
    return expected instanceof RegExp ? expected.test(shown) : shown.includes(expected);
  }, waitMs, `${selector} never showed ${expected}`);
}

/** A key typed into the element that has the focus. */
async function typeKey(session, key) {
  await (await session.switchTo().activeElement()).sendKeys(key);
}

async function buttonNamed(session, label, scope = "") {
  const xpath = `${scope}//button[normalize-space(.)=${JSON.stringify(label)}]`;
  return session.wait(until.elementLocated(By.xpath(xpath)), waitMs);
}

/**
 * Switches the title bar's theme switch to `theme`. `scripted` clicks it from the page's script,
 * for a dialog that cannot be opened again (the layer under a dialog takes the pointer).
 */
async function setTheme(session, theme, scripted = false) {
  const now = await session.executeScript(
    "return document.documentElement.getAttribute('data-dusk-mode')",
  );
  if (now === theme) return;
  if (scripted) {
    await session.executeScript("document.querySelector('#title-bar #theme-switch').click()");
  } else {
    await press(session, "#title-bar #theme-switch");
  }
  await located(session, `html[data-dusk-mode=${theme}]`);
  // The switch's circle grows for 480 ms; the page takes input again once it has ended.
  await session.wait(
    () =>
      session.executeScript(
        `return document.getAnimations().every((a) =>
           !a.effect?.pseudoElement?.startsWith("::view-transition") || a.playState !== "running")`,
      ),
    waitMs,
  );
}

/** A screenshot of the current screen (or open dialog, `scripted`) in both themes. */
async function bothThemes(session, name, scripted = false) {
  for (const theme of ["light", "dark"]) {
    await setTheme(session, theme, scripted);
    await saveScreenshot(session, `view-${name}-${theme}`);
  }
  await setTheme(session, "light", scripted);
}

/**
 * Opens a dialog with a button of the page and saves it in both themes (the theme is switched
 * in the title bar while the dialog is closed); leaves it open in the light theme.
 */
async function dialogShots(session, opener, dialogId, name, ready) {
  for (const theme of ["dark", "light"]) {
    await setTheme(session, theme);
    await press(session, opener);
    await located(session, `#${dialogId}`);
    if (ready) await ready();
    await session.sleep(250); // the opening motion
    await saveScreenshot(session, `view-${name}-${theme}`);
    if (theme === "dark") await closeDialog(session, dialogId);
  }
}

async function closeDialog(session, dialogId) {
  await typeKey(session, Key.ESCAPE);
  await gone(session, `#${dialogId}`);
}

async function signIn(session) {
  await located(session, "[data-screen=login]");
  const user = await located(session, "input[name=username]");
  // The user name field has the focus first.
  await session.wait(
    async () => (await session.executeScript("return document.activeElement?.name")) === "username",
    waitMs,
    "the user name field did not take the focus",
  );
  await user.sendKeys("vera");
  await (await located(session, "input[name=password]")).sendKeys(password);
  await bothThemes(session, "login");
  await press(session, "[data-testid=login-submit]");

  const field = await located(session, "input[name=code]");
  await shows(session, "[data-testid=login-error]", "Введите код из приложения-аутентификатора");
  const submit = await located(session, "[data-testid=login-submit]");
  await field.sendKeys("13a5-79");
  assert.equal(await field.getAttribute("value"), "13579");
  assert.equal(await submit.isEnabled(), false);
  await field.sendKeys("0");
  assert.equal(await submit.isEnabled(), true);
  await bothThemes(session, "login-code");
  await press(session, submit);
  await located(session, "[data-screen=home]");
}

/**
 * A banner of our own drawing as a PNG: a dusk sky from violet to amber with a pale moon and a
 * line of hills.
 */
function bannerPng(width = 480, height = 180) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const t = y / height;
      let rgb = [Math.round(70 + 170 * t), Math.round(40 + 90 * t), Math.round(120 - 40 * t)];
      const dx = x - width * 0.72;
      const dy = y - height * 0.36;
      if (dx * dx + dy * dy < (height * 0.16) ** 2) rgb = [250, 232, 200];
      const hill = height * (0.78 - 0.1 * Math.sin(x / 40) - 0.05 * Math.sin(x / 13));
      if (y > hill) rgb = [40, 28, 60];
      row.set(rgb, 1 + x * 3);
    }
    rows.push(row);
  }
  return rgbPng(width, height, rows);
}

const news = [
  {
    id: "autumn",
    title: "Осенний фестиваль в Сумеречной долине",
    body: "Ярмарка, турнир лучников и новые задания у старого маяка. Начинаем в субботу в 18:00.",
    publishedAtUnixNanos: 1_790_000_000_000_000_000,
    tag: "ивент",
    link: "https://duskhollow.example/news/autumn",
    bannerFile: "banner.png",
  },
  {
    id: "patch",
    title: "Обновление 3.1: новые руды",
    body: "Медь и аметист в шахтах, исправлены зависания при входе.",
    publishedAtUnixNanos: 1_789_000_000_000_000_000,
    tag: "обновление",
  },
  { id: "rules", title: "Правила сервера обновлены", body: "", publishedAtUnixNanos: 1_788_000_000_000_000_000 },
];

describe("the launcher view in the real window", () => {
  let rig;
  let files;

  before(async () => {
    files = await mkdtemp(join(tmpdir(), "tessaron-e2e-view-files-"));
    await writeFile(join(files, "banner.png"), bannerPng());
    await writeFile(join(files, "news.json"), JSON.stringify(news));
    rig = await startBuildsRig("tessaron-e2e-view-", [
      "--account",
      account,
      "--playable",
      "--status-peer",
      "17:120",
      "--news",
      join(files, "news.json"),
      "--report-log",
      join(files, "reports"),
    ]);
  });

  after(async () => {
    await rig?.stop();
    if (files) await rm(files, { recursive: true, force: true });
  });

  test("sign in with a code, pick builds, change the settings, choose mods, play, stop, crash", async () => {
    await withSession(rig.driver.url, rig.launcher, async (session) => {
      await onFailureShot(session, "view-failure-main", async () => {
        await mainRoad(session);
        await gameRoad(session, rig.home, join(files, "reports"));
      });
    });
  });
});

/** Runs `body`; when it fails, the window as it was is saved beside the other screenshots. */
async function onFailureShot(session, name, body) {
  try {
    await body();
  } catch (error) {
    await saveScreenshot(session, name).catch(() => {});
    throw error;
  }
}

async function mainRoad(session) {
  await signIn(session);

  // Home: the account chip, the first playable build selected, the strip with all three.
  await shows(session, "[data-testid=account-chip]", "Vera");
  await shows(session, "[data-testid=hero-title]", "DuskRPG.");
  await shows(session, "[data-testid=play]", "Установить");
  const cards = await session.findElements(css("[data-testid=build-row] .build-card"));
  assert.equal(cards.length, 3);
  // The game server's numbers: the build's own in the hero, the sum in the header.
  await shows(session, "[data-testid=hero]", /17\s\/\s120\sигроков на сервере/);
  await shows(session, "[data-testid=online-total]", /^\d+\s\/\s\d+\sиграют$/);
  // The news column: the newest item with its banner drawn, the next two as lines.
  await shows(session, "[data-testid=news-column] .news-card", news[0].title);
  await shows(session, "[data-testid=news-column]", news[2].title);
  await session.wait(
    () =>
      session.executeScript(
        "return document.querySelector('[data-testid=news-column] img.news-banner')?.naturalWidth === 480",
      ),
    waitMs,
    "the news banner was not drawn",
  );
  await bothThemes(session, "home");

  // The news dialog: every item, the banner text-free, Escape closes.
  await dialogShots(session, "[data-testid=news-column] .news-card", "news-dialog", "news", () =>
    shows(session, "#news-dialog", news[1].body),
  );
  await closeDialog(session, "news-dialog");

  // A locked build: its badge on the disabled main button; a build for another system.
  await press(session, ".build-card[data-build=classic]");
  await shows(session, "[data-testid=play]", "Нет доступа");
  assert.equal(await (await located(session, "[data-testid=play]")).isEnabled(), false);
  await press(session, ".build-card[data-build=mac-only]");
  await shows(session, "[data-testid=play]", "Нет для вашей ОС");
  await press(session, ".build-card[data-build=duskrpg]");
  await shows(session, "[data-testid=play]", "Установить");

  // The account menu: Escape closes it.
  await press(session, "[data-testid=account-chip]");
  await located(session, ".menu [role=menuitem]");
  await typeKey(session, Key.ESCAPE);
  await gone(session, ".menu");

  // General settings: the console switch saved, Tab stays inside, Escape closes.
  const settingsButton = await buttonNamed(session, "Настройки", "//header[@class='home-header']");
  await dialogShots(session, settingsButton, "general-dialog", "settings", () =>
    located(session, "[data-testid=install-dir]"),
  );
  const focusInside = () =>
    session.executeScript("return !!document.activeElement.closest('#general-dialog')");
  for (let i = 0; i < 12; i++) {
    await typeKey(session, Key.TAB);
    assert.ok(await focusInside(), "Tab left the dialog");
  }
  const before = await answer(session, "general_settings");
  await press(session, "#general-dialog [role=switch][aria-label='Консоль игры']");
  await press(session, await buttonNamed(session, "Сохранить", "//*[@id='general-dialog']"));
  await gone(session, "#general-dialog");
  assert.equal((await answer(session, "general_settings")).gameConsole, !before.gameConsole);

  // Build settings: the slider saved as the build's memory.
  await dialogShots(
    session,
    await buttonNamed(session, "Настройки сборки"),
    "build-dialog",
    "build-settings",
    () => located(session, "#build-dialog input[type=range]"),
  );
  const slider = await located(session, "#build-dialog input[type=range]");
  assert.equal(await slider.getAttribute("min"), "1024");
  await session.executeScript(
    `const s = arguments[0]; s.value = "2048"; s.dispatchEvent(new Event("input", { bubbles: true }));`,
    slider,
  );
  await shows(session, "[data-testid=memory-value]", "2 ГБ");
  await press(session, await buttonNamed(session, "Сохранить", "//*[@id='build-dialog']"));
  await gone(session, "#build-dialog");
  assert.equal((await answer(session, "build_settings", { profile: "duskrpg" })).maxMemoryMb, 2048);

  // Mods: the sample build's single group; choosing "low" hides the nested shaders.
  await dialogShots(session, await buttonNamed(session, "Моды"), "features-dialog", "mods", () =>
    located(session, "#features-dialog .feature-group"),
  );
  await located(session, "[data-option='graphics#hd/shaders#soft']");
  await press(session, "[data-option='graphics#low']");
  await gone(session, "[data-option='graphics#hd/shaders#soft']");
  await press(session, await buttonNamed(session, "Сохранить", "//*[@id='features-dialog']"));
  await gone(session, "#features-dialog");
  const features = await answer(session, "build_features", { profile: "duskrpg" });
  assert.deepEqual(features.selection.selected.graphics, ["low"]);

  // Play: the sync overlay shows its stages while the build installs.
  await session.executeScript(
    `window.__stagesSeen = [];
     new MutationObserver(() => {
       const stage = document.querySelector("[data-testid=sync-stage]")?.textContent;
       if (stage && window.__stagesSeen.at(-1) !== stage) window.__stagesSeen.push(stage);
     }).observe(document.body, { subtree: true, childList: true, characterData: true });`,
  );
  await press(session, "[data-testid=play]");
  await session.wait(
    async () =>
      (await session.executeScript("return document.querySelector('[data-phase=syncing]') === null")),
    waitMs,
  );
  await located(session, "[data-phase=running]");
  const stages = await session.executeScript("return window.__stagesSeen");
  assert.ok(stages.length > 0, "the sync overlay never showed");
  // The stages in order: planning, the download, the sync's end and the launch.
  const order = ["Синхронизация", "Проверка файлов", "Загрузка", "Установлено", "Проверяю файлы и запускаю игру"];
  const ranks = stages.map((stage) => order.indexOf(stage));
  assert.ok(ranks.every((rank, i) => rank >= 0 && (i === 0 || rank > ranks[i - 1])), `stages ${stages}`);
  assert.equal(stages.at(-1), "Проверяю файлы и запускаю игру");
  const { installDir } = await answer(session, "general_settings");
  assert.equal(await readFile(join(installDir, "duskrpg", "mods", "core.jar"), "utf8"), "core classes");
}

async function gameRunning(session, home) {
  await located(session, "[data-testid=running-bar]");
  await shows(session, "[data-testid=running-bar]", "Игра запущена — DuskRPG");
  let pid = null;
  await session.wait(async () => (pid = await standInGame(home)) !== null, waitMs, "no game process");
  return pid;
}

/**
 * The game the main road started: running with its bar, stopped with Stop (no crash), started
 * again and ended from outside with a non-zero code: the crash dialog with the game's last lines,
 * its report received by the service.
 */
async function gameRoad(session, home, reportLog) {
  const first = await gameRunning(session, home);
  assert.equal(await (await located(session, "[data-testid=play]")).isEnabled(), false);
  // The build's settings may change while its game runs; they apply at the next launch.
  assert.equal(await (await buttonNamed(session, "Настройки сборки")).isEnabled(), true);
  await bothThemes(session, "running");

  await press(session, "[data-testid=stop]");
  await located(session, "[data-phase=home]");
  await gone(session, "[data-testid=running-bar]");
  await session.wait(async () => (await standInGame(home)) === null, waitMs, "the game kept running");
  await shows(session, "[data-testid=play]", "Играть");
  // A crash dialog opens once the page's own call for the game's last lines is answered; a call
  // made after it is answered after it, so the dialog would be on screen by then.
  await answer(session, "game_log_tail", { lines: 1 });
  assert.equal(await present(session, "#crash-dialog"), false, "Stop gave a crash");

  await press(session, "[data-testid=play]");
  const second = await gameRunning(session, home);
  assert.notEqual(second, first);
  // Once the game has written its lines, it dies by a signal as a crashed game would: 128 + 9.
  await session.wait(
    async () =>
      (await answer(session, "game_log_tail", { lines: 40 })).some((line) =>
        line.text.includes("stand-in warning"),
      ),
    waitMs,
    "the game wrote no lines",
  );
  process.kill(second, "SIGKILL");
  await located(session, "#crash-dialog");
  await shows(session, "#crash-dialog", "Игра завершилась с ошибкой");
  await shows(session, "#crash-dialog", "Код выхода 137");
  await shows(session, "#crash-dialog .crash-log", "Setting user: Steve");
  await shows(session, "#crash-dialog .crash-log", "stand-in warning");
  await located(session, "[data-phase=home]");
  await session.sleep(250); // the opening motion
  await bothThemes(session, "crash", true);

  await press(session, await buttonNamed(session, "Отправить разработчикам", "//*[@id='crash-dialog']"));
  await shows(session, "#crash-dialog .ok-text", "Отчёт получен");
  await bothThemes(session, "crash-sent", true);
  let received = [];
  await session.wait(
    async () => {
      const text = await readFile(reportLog, "utf8").catch(() => "");
      received = text.split("\n").filter(Boolean).map((line) => JSON.parse(line));
      return received.some((report) => report.method === "ReportCrash");
    },
    waitMs,
    "the service received no crash report",
  );
  const report = received.find((entry) => entry.method === "ReportCrash");
  assert.equal(report.build, "duskrpg");
  assert.equal(report.exitCode, 137);
  assert.match(report.log, /Setting user: Steve/);
  await press(session, await buttonNamed(session, "Закрыть", "//*[@id='crash-dialog']"));
  await gone(session, "#crash-dialog");
  await shows(session, "[data-testid=play]", "Играть");
}

describe("the sync overlay of a stalled download", () => {
  let rig;

  before(async () => {
    rig = await startBuildsRig("tessaron-e2e-view-stall-", [
      "--account",
      account,
      "--stall-object",
      "mods/core.jar",
    ]);
  });

  after(async () => {
    await rig?.stop();
  });

  test("shows the progress of the download and cancels it without an error", async () => {
    await withSession(rig.driver.url, rig.launcher, (session) =>
      onFailureShot(session, "view-failure-stall", () => stalledRoad(session)),
    );
  });
});

async function stalledRoad(session) {
  await signIn(session);
  await press(session, "[data-testid=play]");
  await shows(session, "[data-testid=sync-stage]", "Загрузка");
  await shows(session, "[data-testid=sync-amount]", / \/ /);
  await shows(session, "[data-testid=sync-overlay]", /файл/);
  await bothThemes(session, "sync");

  const cancel = await located(session, "[data-testid=cancel-sync]");
  await press(session, cancel);
  await located(session, "[data-phase=home]");
  assert.equal(await present(session, "[data-testid=error-banner]"), false);
  await shows(session, "[data-testid=play]", "Установить");
}
