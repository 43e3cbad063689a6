// The player's face through the page's own bridge in the real launcher window: signed out
// there is no picture (null, not an error); signed in, the head drawn from the skin that the
// test service's session server names for the account, the same answer again from the cache,
// and null again after sign-out.
//
//   TESSARON_E2E_BINARY=<executable> TESSARON_E2E_TEST_SERVICE=<tessaron-test-service> \
//     npm run e2e        (in ui/, under scripts/with-test-env; the CTest test ui_e2e sets all this)
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { By, until } from "selenium-webdriver";

import { invokeInPage, requiredEnv, startLauncherRig, withSession } from "./harness.js";

const binary = requiredEnv("TESSARON_E2E_BINARY");
const waitMs = 15_000;
const password = "e2e-face-password";
// The test service gives every scripted account a skin of this one colour.
const account = `mia:${password}::0f1e2d3c4b5a69788796a5b4c3d2e1f0:Mia`;

/** The size and the centre pixel of a PNG data URI, as the page's own canvas reads them. */
function pictureOf(session, uri) {
  return session.executeAsyncScript(
    `const [uri, done] = arguments;
     const image = new Image();
     image.onload = () => {
       const canvas = document.createElement("canvas");
       canvas.width = image.naturalWidth;
       canvas.height = image.naturalHeight;
       const context = canvas.getContext("2d");
       context.drawImage(image, 0, 0);
       const p = context.getImageData(4, 4, 1, 1).data;
       done({ width: image.naturalWidth, height: image.naturalHeight, pixel: Array.from(p) });
     };
     image.onerror = () => done(null);
     image.src = uri;`,
    uri,
  );
}

describe("the player's face", () => {
  let rig;

  before(async () => {
    rig = await startLauncherRig("tessaron-e2e-face-", ["--account", account]);
  });

  after(async () => {
    await rig?.stop();
  });

  test("null signed out, the skin's head signed in, null again after sign-out", async () => {
    await withSession(rig.driver.url, binary, async (session) => {
      await session.wait(until.elementLocated(By.css("#view[data-view=launcher]")), waitMs);
      assert.deepEqual(await invokeInPage(session, "player_face"), { ok: true, value: null });

      const login = await invokeInPage(session, "login", { username: "mia", password, code: "" });
      assert.ok(login.ok, `login failed: ${login.error}`);

      const face = await invokeInPage(session, "player_face");
      assert.ok(face.ok, `player_face failed: ${face.error}`);
      assert.match(face.value, /^data:image\/png;base64,[A-Za-z0-9+/]+=*$/);
      assert.deepEqual(await pictureOf(session, face.value), {
        width: 8,
        height: 8,
        pixel: [40, 120, 200, 255],
      });
      assert.deepEqual(await invokeInPage(session, "player_face"), face);

      const logout = await invokeInPage(session, "logout");
      assert.ok(logout.ok, `logout failed: ${logout.error}`);
      assert.deepEqual(await invokeInPage(session, "player_face"), { ok: true, value: null });
    });
  });
});
