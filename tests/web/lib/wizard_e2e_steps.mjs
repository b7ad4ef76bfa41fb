// Steps the wizard's end-to-end browser tests share, around the real installer program: the
// panels and hooks of the setup page, the forward page, what the page requested, and screenshots
// kept under the build folder. Waits end as soon as the state holds; their real-time limits are
// guards for a busy machine.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import { text } from "./wizard_dom.mjs";

export { text, cells, rows, rowNames, tasks } from "./wizard_dom.mjs";

export const BIN_DIR = process.env.QUILLORA_BIN_DIR || path.resolve(import.meta.dirname, "../../../build/release");
export const INSTALLER = path.join(BIN_DIR, "cmd/installer/QuilloraTotem-Installer");
const LIMIT = 60000;

export async function until(fn, what, timeout = LIMIT) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("esperando: " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// What `promise` gives, or `late` when it takes longer than `ms` (the timer does not hold the test).
export async function within(promise, ms, late = "ainda rodando") {
  let timer;
  const limit = new Promise((r) => (timer = setTimeout(() => r(late), ms)));
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

export function panel(page, name) {
  return page.locator(`[data-panel="${name}"]`);
}

export async function currentPanel(page) {
  return page.locator('[data-panel][data-current="true"]').getAttribute("data-panel");
}

export async function onPanel(page, name, timeout = LIMIT) {
  await until(async () => (await page.locator('[data-panel][data-current="true"]').count()) === 1 && (await currentPanel(page)) === name,
    "o painel " + name + " (está em " + (await currentPanel(page).catch(() => "?")) + ")", timeout);
}

// Presses the button named `name` (exactly) on the panel shown now, which must be `panelName`.
export async function press(page, panelName, name) {
  await onPanel(page, panelName);
  await panel(page, panelName).getByRole("button", { name, exact: true }).click();
}

// Waits until the text of `selector` equals `want` (white space folded); returns it.
export async function waitText(page, selector, want, timeout = LIMIT) {
  let last = "";
  try {
    await until(async () => (last = await text(page, selector)) === want, selector, timeout);
  } catch (e) {
    throw new Error(`${selector}: esperava ${JSON.stringify(want)}, está ${JSON.stringify(last)}`);
  }
  return last;
}

export async function isHidden(page, selector) {
  return (await page.locator(selector).getAttribute("hidden")) !== null;
}

// Types a code into the code panel's field as a technician would.
export async function typeCode(page, code) {
  await onPanel(page, "code");
  await page.locator("#code-input").focus();
  await page.keyboard.type(code, { delay: 30 });
}

// Every URL the page asked for, in order.
export function recordRequests(page) {
  const urls = [];
  page.on("request", (r) => urls.push(r.url()));
  return urls;
}

// Opens the wizard's forward page (a file:// page, allowed for this one navigation) and waits for
// the setup page it leads to; returns the wizard's origin.
export async function openThroughForward(kiosk, forward) {
  await kiosk.context.route((url) => url.protocol === "file:", (route) => route.continue());
  await kiosk.page.goto(forward);
  await kiosk.page.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\//, { timeout: LIMIT });
  await onPanel(kiosk.page, "welcome");
  return new URL(kiosk.page.url()).origin;
}

export function screenshotDir() {
  const dir = path.join(BIN_DIR, "tests/web/screenshots");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// The page in the light and the dark palette, saved as <name>-light.png and <name>-dark.png, once
// the shown panel has slid into place and the palette's transitions are over.
export async function shootBoth(page, name) {
  const dir = screenshotDir();
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction(() => {
      const p = document.querySelector('[data-panel][data-current="true"]');
      return p && getComputedStyle(p).transform === "none" && document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity || a.playState !== "running");
    }, null, { timeout: LIMIT });
    await page.screenshot({ path: path.join(dir, `${name}-${scheme}.png`) });
  }
  // A focused field must not scroll the screens' frame: its content would sit under the side bar.
  assert.equal(await page.evaluate(() => document.getElementById("stage").scrollLeft), 0, "o quadro das telas rolou");
  await page.emulateMedia({ colorScheme: "light" });
}

// The installer program in demonstration mode on an empty simulated machine without Edge or
// Chrome, so it hands its forward page to the default browser (which the machine records).
// Returns {forward (that page's file:// address), tmp (its TMPDIR), exited (a promise of its exit
// code), stderr()}.
export async function startPreviewWizard(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "wizard-preview-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const sim = path.join(dir, "sim");
  const tmp = path.join(dir, "tmp");
  fs.mkdirSync(sim);
  fs.mkdirSync(tmp);
  const env = { ...process.env, QUILLORA_SIM_ROOT: sim, QUILLORA_SIM_ELEVATED: "0", TMPDIR: tmp, QUILLORA_DISCOVERY: "off" };
  for (const k of Object.keys(env)) if (/^(AGENT_|CENTRAL_API_URL|QUILLORA_(CLOUD_URL|NODES|SETUP_URLFILE))/.test(k)) delete env[k];
  let stderr = "";
  const wizard = spawn(INSTALLER, ["-preview"], { env, stdio: ["ignore", "ignore", "pipe"] });
  wizard.stderr.on("data", (d) => (stderr += d.toString()));
  const exited = new Promise((r) => wizard.on("exit", (code) => r(code)));
  t.after(() => wizard.kill("SIGKILL"));
  const log = path.join(sim, "opened-urls.log");
  const forward = (await until(() => fs.existsSync(log) && fs.readFileSync(log, "utf8").trim(), "o endereço aberto", 30000)).split("\n")[0];
  return { forward, tmp, exited, stop: () => wizard.kill("SIGTERM"), stderr: () => stderr };
}
