// The wizard's private forward page in chromium: the installer hands the browser a file:// page
// (so the token never sits on a command line), and that page must reach the wizard's address.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import { openKiosk, assertNoPageErrors } from "./lib/browser.mjs";

const INSTALLER = path.join(process.env.QUILLORA_BIN_DIR || "", "cmd/installer/QuilloraTotem-Installer");

async function until(fn, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("tempo esgotado");
    await new Promise((r) => setTimeout(r, 50));
  }
}

test("the forward page leads chromium to the wizard's page with the token", async (t) => {
  if (!fs.existsSync(INSTALLER)) return t.skip("instalador não compilado");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "wizard-forward-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const sim = path.join(dir, "sim");
  const tmp = path.join(dir, "tmp");
  fs.mkdirSync(sim);
  fs.mkdirSync(tmp);
  // No Edge or Chrome on this machine: the wizard hands its page to the default browser, which
  // the stand-in records.
  const env = { ...process.env, QUILLORA_SIM_ROOT: sim, QUILLORA_SIM_ELEVATED: "0", TMPDIR: tmp, QUILLORA_DISCOVERY: "off" };
  delete env.QUILLORA_SETUP_URLFILE;
  const wizard = spawn(INSTALLER, ["-preview"], { env, stdio: "ignore" });
  const exited = new Promise((r) => wizard.on("exit", (code) => r(code)));
  t.after(() => wizard.kill("SIGKILL"));
  const log = path.join(sim, "opened-urls.log");
  const opened = (await until(() => fs.existsSync(log) && fs.readFileSync(log, "utf8").trim(), 30000)).split("\n")[0];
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
  wizard.kill("SIGTERM");
  assert.equal(await exited, 0);
  assert.deepEqual(fs.readdirSync(tmp), [], "the run folder is removed at the end");
});
