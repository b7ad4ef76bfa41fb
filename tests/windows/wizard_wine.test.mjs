// QuilloraTotem-Installer.exe -preview under wine, its page in Debian's chromium on Linux: the
// wizard writes its address to the file QUILLORA_SETUP_URLFILE names, the page loads from the
// Windows program's server, takes the token out of its address, and the guarded API answers it
// (the state it shows, and a code preview); the page's finish ends the program with status 0.
// (Started by the Windows build's CTest with QUILLORA_WINE_RUN, QUILLORA_WINE_PREFIX,
// QUILLORA_WINDOWS_INSTALLER and QUILLORA_CHROMIUM.)
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import { openKiosk, assertNoPageErrors } from "../web/lib/browser.mjs";
import { until, within, onPanel, press, text, waitText, typeCode, recordRequests } from "../web/lib/wizard_e2e_steps.mjs";

// Wine's start on a busy machine takes a while.
const START = 180000;

function winePath(p) {
  return "Z:" + p.replaceAll("/", "\\");
}

test("the wizard served by the Windows program loads in chromium and its guarded API answers the page", async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "wizard-wine-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const urlFile = path.join(dir, "wizard-url");
  const env = { ...process.env, QUILLORA_SETUP_URLFILE: winePath(urlFile), QUILLORA_DISCOVERY: "off" };
  for (const k of Object.keys(env)) if (/^(AGENT_|CENTRAL_API_URL|QUILLORA_(CLOUD_URL|NODES))/.test(k)) delete env[k];
  let output = "";
  const wizard = spawn(process.env.QUILLORA_WINE_RUN, [process.env.QUILLORA_WINE_PREFIX, process.env.QUILLORA_WINDOWS_INSTALLER, "-preview"],
    { env, stdio: ["ignore", "pipe", "pipe"] });
  for (const s of [wizard.stdout, wizard.stderr]) s.on("data", (d) => (output += d.toString()));
  const exited = new Promise((r) => wizard.on("exit", (code) => r(code)));
  t.after(() => wizard.kill("SIGKILL"));

  const url = await until(() => fs.existsSync(urlFile) && fs.readFileSync(urlFile, "utf8"), "o endereço do assistente", START);
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\/\?t=([0-9a-f]{32})$/.exec(url);
  assert.ok(m, "endereço inesperado: " + url);

  const kiosk = await openKiosk(t);
  const { page } = kiosk;
  const asked = recordRequests(page);
  const answered = [];
  page.on("response", (r) => answered.push([new URL(r.url()).pathname, r.status()]));
  await kiosk.goto(url);
  await onPanel(page, "welcome", START);
  assert.equal(await page.title(), "Instalação do Quillora Totem");
  assert.ok(!page.url().includes("t="), "o token ficou no endereço: " + page.url());
  assert.match(await text(page, "#sidebar-sub"), /^Versão \d+\.\d+\.\d+/);
  assert.deepEqual(answered.filter(([p]) => p === "/api/state").map(([, s]) => s).slice(0, 1), [200]);

  // A code preview: a guarded call the page makes with what the person typed.
  await press(page, "welcome", "Começar");
  await typeCode(page, "abcd-2345");
  await onPanel(page, "preview", START);
  await waitText(page, "#preview-name", "Entrada principal");
  assert.ok(answered.some(([p, s]) => p === "/api/code/preview" && s === 200), JSON.stringify(answered));
  // Nothing but the wizard's own server was asked for.
  assert.deepEqual(asked.filter((u) => !u.startsWith(`http://127.0.0.1:${m[1]}/`)), []);
  assertNoPageErrors(assert, kiosk);

  // The page's finish ends the wizard.
  const finish = await page.evaluate(async (token) => (await fetch("/api/finish", { method: "POST", headers: { "X-Setup-Token": token } })).status, m[2]);
  assert.equal(finish, 200);
  assert.equal(await within(exited, START), 0, output);
});
