// The sign-in through the page's bridge in the real launcher window, against the test
// service's scripted account with a second factor: login (asked for the code, then signed
// in), a restart that restores the session from the credential store, logout, and a restart
// that stays signed out.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//     npm run e2e        (in ui/, under scripts/with-test-env; the CTest test ui_e2e sets all this)
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { requiredEnv, startLauncherRig, withSession } from "./harness.js";

const binary = requiredEnv("TESSARON_E2E_BINARY");
const storageName = "DuskHollow"; // the brand document's storageName
const password = "e2e-password-secret";
const code = "135790";
const account = `vera:${password}:${code}:uuid-vera:Vera`;

/** One command through the page's bridge: {ok, value} or {ok: false, error}. */
async function invoke(session, name, args = {}) {
  return session.executeAsyncScript(
    `const [name, args, done] = arguments;
     const bridge = window.__TESSARON_IPC__ ?? window.__TESSARON__;
     bridge.invoke(name, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error }));`,
    name,
    args,
  );
}

const signedOut = { signedIn: false, username: null, uuid: null };
const signedIn = { signedIn: true, username: "Vera", uuid: "uuid-vera" };

describe("sign-in in the launcher window", () => {
  let rig;

  before(async () => {
    rig = await startLauncherRig("tessaron-e2e-account-", ["--account", account]);
  });

  after(async () => {
    await rig?.stop();
  });

  test("login with a second factor, restore after a restart, logout", async () => {
    await withSession(rig.driver.url, binary, async (session) => {
      assert.deepEqual(await invoke(session, "auth_status"), { ok: true, value: signedOut });
      assert.deepEqual(await invoke(session, "restore_session"), { ok: true, value: signedOut });

      const asked = await invoke(session, "login", { username: "vera", password, code: "" });
      assert.deepEqual(asked, {
        ok: false,
        error: { kind: "secondFactor", message: "Введите код из приложения-аутентификатора" },
      });
      const wrong = await invoke(session, "login", { username: "vera", password, code: "000000" });
      assert.deepEqual(wrong, {
        ok: false,
        error: { kind: "failed", message: "Неверный логин, пароль или код" },
      });
      const missing = await invoke(session, "login", { username: "vera", password });
      assert.equal(missing.ok, false);

      const done = await invoke(session, "login", { username: "vera", password, code });
      assert.deepEqual(done, {
        ok: true,
        value: { uuid: "uuid-vera", name: "Vera", endpointId: "local" },
      });
      assert.deepEqual(await invoke(session, "auth_status"), { ok: true, value: signedIn });
    });

    // The next start brings the session back from the credential store.
    await withSession(rig.driver.url, binary, async (session) => {
      assert.deepEqual(await invoke(session, "auth_status"), { ok: true, value: signedOut });
      assert.deepEqual(await invoke(session, "restore_session"), { ok: true, value: signedIn });
      assert.deepEqual(await invoke(session, "auth_status"), { ok: true, value: signedIn });
      assert.deepEqual(await invoke(session, "logout"), { ok: true, value: null });
      assert.deepEqual(await invoke(session, "auth_status"), { ok: true, value: signedOut });
    });

    // Signed out stays signed out, though config.json still names the account.
    await withSession(rig.driver.url, binary, async (session) => {
      assert.deepEqual(await invoke(session, "restore_session"), { ok: true, value: signedOut });
    });
    const config = JSON.parse(await readFile(join(rig.home, storageName, "config.json"), "utf8"));
    assert.equal(config.selectedAccount.uuid, "uuid-vera");

    // No secret reached the launcher's log.
    const logs = join(rig.home, storageName, "logs");
    let log = "";
    for (const name of await readdir(logs)) log += await readFile(join(logs, name), "utf8");
    for (const secret of [password, code]) assert.ok(!log.includes(secret), secret);
    assert.match(log, /signed in as Vera/);
    assert.match(log, /session restored for Vera/);
  });
});
