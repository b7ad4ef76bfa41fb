// The wizard's private forward page in chromium: the installer hands the browser a file:// page
// (so the token never sits on a command line), and that page must reach the wizard's address.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { openKiosk, assertNoPageErrors } from "./lib/browser.mjs";
import { INSTALLER, startPreviewWizard } from "./lib/wizard_e2e_steps.mjs";

test("the forward page leads chromium to the wizard's page with the token", async (t) => {
  if (!fs.existsSync(INSTALLER)) return t.skip("instalador não compilado");
  const wizard = await startPreviewWizard(t);
  const opened = wizard.forward;
  assert.match(opened, /^file:\/\/.+\/open\.html$/);
  assert.ok(!opened.includes("?t="));

  const kiosk = await openKiosk(t);
  await kiosk.context.route((url) => url.protocol === "file:", (route) => route.continue());  // this one page only
  await kiosk.page.goto(opened);
  // The page takes the token from its address and then drops it from the address.
  await kiosk.page.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\/(\?t=[0-9a-f]{32})?$/, { timeout: 60000 });
  await kiosk.page.waitForSelector('[data-panel="welcome"][data-current="true"]', { timeout: 60000 });
  assert.equal(await kiosk.page.title(), "Instalação do Quillora Totem");
  assert.match(kiosk.page.url(), /^http:\/\/127\.0\.0\.1:\d+\/$/);
  assertNoPageErrors(assert, kiosk);
  wizard.stop();
  assert.equal(await wizard.exited, 0);
  assert.deepEqual(fs.readdirSync(wizard.tmp), [], "the run folder is removed at the end");
});
