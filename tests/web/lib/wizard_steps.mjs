// Steps the setup page tests share: opening the page against the scripted wizard with the page
// clock stopped, walking its screens, and reading what it shows. Page time moves only when a step
// moves it; real-time limits are guards for a busy machine.
import { before, after } from "node:test";
import { launchBrowser, openKiosk } from "./browser.mjs";
import { startScriptedWizard } from "./scripted_wizard.mjs";
import { advanceUntil, until } from "./steps.mjs";
import { tasks } from "./wizard_dom.mjs";

export { text, cells, rows, tasks } from "./wizard_dom.mjs";

export const EVIL = "<img src=x onerror=window.__x=1>";
export const CODE = "ABCD1234";

// Opens the page of `wizard` in a new context of `browser` and waits until its start-up calls
// were answered (`waitAgent` false: only the state call). Reduced motion unless `motion` is set:
// screen changes then need no real time to settle.
export async function openWizard(t, browser, wizard, opts) {
  const o = Object.assign({ clock: true, waitAgent: true, motion: false }, opts || {});
  const kiosk = await openKiosk(t, {
    browser,
    clock: o.clock,
    viewport: o.viewport,
    colorScheme: o.colorScheme,
    reducedMotion: o.motion ? "no-preference" : "reduce",
  });
  // "Concluir" closes the window; the test keeps it open to read it, and counts the tries. Each path
  // the page fetches is counted as it is sent, so a step can wait for what is on its way.
  await kiosk.page.addInitScript(() => {
    window.close = () => {
      window.__closeTries = (window.__closeTries || 0) + 1;
    };
    const send = window.fetch;
    window.__sent = {};
    window.fetch = function (input, init) {
      const path = new URL(typeof input === "string" ? input : input.url, location.href).pathname;
      window.__sent[path] = (window.__sent[path] || 0) + 1;
      return send.call(this, input, init);
    };
  });
  await kiosk.page.goto(wizard.url);
  const started = o.waitAgent ? "/api/agent" : "/api/state";
  await until(() => wizard.calls.some((c) => c.path === started && c.status !== undefined), "início da página");
  await settle(kiosk.page);
  return { kiosk, page: kiosk.page };
}

// One browser for the suite file; the returned `rig(t, setup, opts)` starts a scripted wizard,
// lets `setup` script it, and opens its page in a new context.
export function wizardSuite() {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });
  return async function rig(t, setup, opts) {
    const wizard = await startScriptedWizard();
    t.after(() => wizard.close());
    if (setup) setup(wizard);
    const { kiosk, page } = await openWizard(t, browser, wizard, opts);
    return { wizard, kiosk, page };
  };
}

// Lets the page handle what already arrived, without moving its clock.
export async function settle(page) {
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => 0);
    await new Promise((r) => setTimeout(r, 15));
  }
}

// Moves page time by `ms` in steps, handling answers in between.
export async function runFor(page, ms, step = 100) {
  for (let left = ms; left > 0; left -= step) {
    await page.clock.runFor(Math.min(step, left));
    await settle(page);
  }
}

// Names of the panels marked current (one when the page is right).
export async function currentPanels(page) {
  return page.evaluate(() => [...document.querySelectorAll('[data-panel][data-current="true"]')].map((p) => p.dataset.panel).join(","));
}

export async function waitPanel(page, name, maxMs = 3000) {
  await advanceUntil(page, async () => (await currentPanels(page)) === name, "tela " + name, maxMs, 100);
}

// Waits, moving page time at most `maxMs`, for the final screen. The page asks the agent's state
// before it shows that screen, and the call's way takes real time, not page time.
export async function waitDone(page, wizard, maxMs = 3000) {
  const shown = async () => {
    await answered(page, wizard, "/api/agent");
    await settle(page);
    return (await currentPanels(page)) === "done";
  };
  await advanceUntil(page, shown, "tela done", maxMs, 100);
}

// Waits, moving page time at most `maxMs`, until `fn` holds.
export async function waitFor(page, fn, what, maxMs = 3000, step = 100) {
  return advanceUntil(page, fn, what, maxMs, step);
}

export function panel(page) {
  return page.locator('[data-panel][data-current="true"]');
}

export function button(page, name) {
  return panel(page).getByRole("button", { name, exact: true });
}

// Whether the current screen shows a button of that name.
export async function hasButton(page, name) {
  const b = button(page, name);
  return (await b.count()) > 0 && (await b.first().isVisible());
}

export async function press(page, name) {
  await button(page, name).click();
}

export async function isShown(page, selector) {
  return page.evaluate((s) => {
    const e = document.querySelector(s);
    if (!e || e.hidden || e.closest("[hidden]")) return false;
    const st = getComputedStyle(e);
    return st.display !== "none" && st.visibility !== "hidden";
  }, selector);
}

export async function codeState(page) {
  return page.getAttribute("#code-cells", "data-state");
}

export async function focused(page) {
  return page.evaluate(() => (document.activeElement ? document.activeElement.id : ""));
}

export async function task(page, id) {
  return (await tasks(page)).find((x) => x.id === id);
}

export async function stages(page) {
  return page.evaluate(() =>
    Object.fromEntries([...document.querySelectorAll("#sidebar [data-stage]")].map((s) => [s.dataset.stage, s.getAttribute("aria-current") === "step" ? "current" : s.dataset.done === "true" ? "done" : ""]))
  );
}

// Waits until the code field has the focus, then types `code` into it.
export async function typeCode(page, code) {
  await waitFor(page, async () => (await focused(page)) === "code-input", "foco no código", 1000);
  await page.keyboard.type(code);
}

// Welcome → code screen.
export async function toCode(page) {
  await press(page, "Começar");
  await waitPanel(page, "code");
}

// Welcome → code → preview (or manual, when the answer has no kind).
export async function toPreview(page, code = CODE, target = "preview") {
  await toCode(page);
  await typeCode(page, code);
  await waitPanel(page, target);
}

// The current screen's "Continuar" → printer screen.
export async function toPrinter(page) {
  await press(page, "Continuar");
  await waitPanel(page, "printer");
}

// Printer screen → install screen, until a progress answer said done.
export async function install(page, wizard, label = "Instalar sem impressora") {
  const before = wizard.count("GET", "/api/progress");
  await press(page, label);
  await waitPanel(page, "install");
  await waitQuiet(page, wizard, async () => wizard.callsTo("GET", "/api/progress").slice(before).some((c) => c.answer && c.answer.done), "instalação concluída", 10000, 100);
}

// Like `waitFor`, but before each step of page time waits until the page's calls (other than the
// heartbeat) were answered, so that no step of the clock falls between a call and its answer.
export async function waitQuiet(page, wizard, fn, what, maxMs, step = 500) {
  const realEnd = Date.now() + 120000;
  let used = 0;
  for (;;) {
    await until(() => !wizard.calls.some((c) => c.path !== "/api/state" && c.status === undefined), "chamadas respondidas");
    await settle(page);
    if (await fn()) return used;
    if (used >= maxMs || Date.now() > realEnd) throw new Error("esperando (" + used + " ms de página): " + what);
    await page.clock.runFor(step);
    used += step;
  }
}

// Resolves once the browser holds the whole answer to the next call of `path`: ask before the
// answer is released, await after, then settle. For a page that shows nothing new on an answer
// but times from it (the wizard counts a call when it sends the answer, not when the page has it).
export function received(page, path) {
  return page.waitForEvent("requestfinished", { predicate: (r) => new URL(r.url()).pathname === path, timeout: 60000 });
}

// Waits in real time until every call of `path` the page has sent reached the wizard and was
// answered. Page time must not move while a call travels: on a busy machine it may take longer than
// a step, and the page's next timer would then come early.
export async function answered(page, wizard, path) {
  await until(async () => {
    const sent = await page.evaluate((p) => (window.__sent || {})[p] || 0, path);
    const calls = wizard.calls.filter((c) => c.path === path);
    return calls.length >= sent && calls.every((c) => c.status !== undefined);
  }, "chamadas de " + path + " respondidas");
}

// Moves page time until the n-th call of a route was answered.
export async function untilCalls(page, wizard, method, path, n, maxMs = 3000, step = 100) {
  const enough = async () => {
    await answered(page, wizard, path);
    return wizard.callsTo(method, path).filter((c) => c.status !== undefined).length >= n;
  };
  return waitFor(page, enough, n + " chamadas de " + path, maxMs, step);
}
