// Small steps the kiosk tests share: moving the browser clock and reading what the page shows.
// Waits end as soon as the state holds; their real-time limits are only a guard, long enough for
// a machine busy with other builds (page time is what the tests measure).
import { flowingClocks } from "./browser.mjs";

const REAL_LIMIT = 60000;

// Moves the page's clock forward in small steps, letting the page handle the answers that arrive
// meanwhile, so a request in flight is not timed out by a jump of the clock.
export async function advance(page, ms, step = 250) {
  for (let left = ms; left > 0; left -= step) {
    await page.clock.runFor(Math.min(step, left));
    await page.evaluate(() => 0);
  }
}

// On a time-out the error also tells which screens the page showed instead.
export async function visible(page, selector, timeout = REAL_LIMIT) {
  try {
    await page.locator(selector).waitFor({ state: "visible", timeout });
  } catch (e) {
    e.message += "\nna tela: " + (await shownScreens(page));
    throw e;
  }
}

async function shownScreens(page) {
  const shown = await page
    .evaluate(() =>
      [...document.querySelectorAll("section.card, #message")]
        .filter((x) => !x.hidden && x.offsetParent !== null)
        .map((x) => "#" + x.id + (x.dataset.screen ? "[" + x.dataset.screen + "]" : "") + ": " + x.innerText.replace(/\s+/g, " ").slice(0, 200))
    )
    .catch((x) => ["(página ilegível: " + x.message + ")"]);
  return shown.join(" | ") || "(nenhuma)";
}

export async function hidden(page, selector, timeout = REAL_LIMIT) {
  await page.locator(selector).waitFor({ state: "hidden", timeout });
}

export async function text(page, selector) {
  return (await page.locator(selector).textContent()) || "";
}

// Polls `fn` (run in node) until it holds; fails after `timeout` ms of real time.
export async function until(fn, what, timeout = REAL_LIMIT) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error("esperando: " + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Runs `check` (assertions, in node) until it passes; after `timeout` ms of real time its last
// failure is the test's. For what the page draws from an answer the test has only seen sent.
export async function eventually(check, timeout = REAL_LIMIT) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Types a code and Enter as a keyboard-wedge reader does. A reader sends the whole code in one
// burst, far inside the pause after which the page takes what it has as the code (a few hundred
// ms); the test's typing is slower on a busy machine, so a flowing page clock stands still meanwhile.
export async function scan(page, code) {
  const flows = flowingClocks.has(page);
  if (flows) await holdClock(page);
  try {
    await page.keyboard.type(code);
    await page.keyboard.press("Enter");
  } finally {
    if (flows) {
      // The page's time stood still while the keys went in. The agent weighs each check-in's
      // deadline by the machine's clock, as the page's own would be on a kiosk, so the page's time
      // comes back up to the machine's instead of falling further behind with every scan.
      const now = await page.evaluate(() => Date.now());
      if (Date.now() > now) await page.clock.setSystemTime(Date.now());
      await page.clock.resume();
    }
  }
}

// Pauses a flowing page clock about where it is (it cannot be paused in its past).
export async function holdClock(page) {
  for (let ahead = 10; ; ahead *= 2) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (e) {
      if (!String(e && e.message).includes("past") || ahead > 5000) throw e;
    }
  }
}

// Moves the page's clock forward `step` ms at a time until `fn` (run in node) holds, at most
// `maxMs` of page time; answers arriving meanwhile are handled between steps. Returns the page
// time used. `realLimit` bounds the real time a long walk of page time may take.
export async function advanceUntil(page, fn, what, maxMs, step = 100, realLimit = REAL_LIMIT) {
  const realEnd = Date.now() + realLimit;
  let used = 0;
  for (;;) {
    if (await fn()) return used;
    if (used >= maxMs || Date.now() > realEnd) throw new Error("esperando (" + used + " ms de página): " + what);
    await page.clock.runFor(step);
    used += step;
    await page.evaluate(() => 0);
    await new Promise((r) => setTimeout(r, 10));
  }
}

// Types `keys` as a reader's burst in page time: after each key the page clock moves 10 to 30 ms,
// so the page sees a reader's speed however slowly the test itself runs. "\n" presses Enter.
// For a page whose clock stands still.
export async function readerBurst(page, keys) {
  const gaps = [10, 30, 20];
  for (let i = 0; i < keys.length; i++) {
    if (keys[i] === "\n") await page.keyboard.press("Enter");
    else await page.keyboard.type(keys[i]);
    await page.clock.runFor(gaps[i % gaps.length]);
  }
}

// Types `keys` at a person's pace in page time (a key every 150 ms), for a page whose clock
// stands still.
export async function typeByHand(page, keys) {
  for (const k of keys) {
    await page.clock.runFor(150);
    await page.keyboard.type(k);
  }
  await page.clock.runFor(150);
}

// Opens the walk-up screen and answers its default steps (name, e-mail, the first category) on the
// physical keyboard, up to its review. `onStep(step)` runs on the name and category screens before
// they are answered.
export async function walkUpToReview(page, name, email, onStep = async () => {}) {
  await page.click("#btn-nao-inscrito");
  await visible(page, "#selfreg");
  await onStep("nome");
  await page.keyboard.type(name);
  await page.keyboard.press("Enter");
  await page.keyboard.type(email);
  await page.keyboard.press("Enter");
  await visible(page, "#sr-choices");
  await onStep("categoria");
  await page.click("#sr-choices button >> nth=0");
  await page.click("#sr-next");
  await visible(page, "#sr-review");
}

// Asserts that a call the page made to the agent (a scripted agent's record) carried the moment
// after which the agent must not act on it: "X-Request-Deadline" in the page's epoch milliseconds,
// after `sentAt` (page time) and at least a second before the page stops waiting (`timeoutMs`).
export function assertDeadline(assert, call, sentAt, timeoutMs, what) {
  const d = call.headers["x-request-deadline"];
  assert.match(String(d), /^\d+$/, what + ": X-Request-Deadline " + d);
  assert.ok(Number(d) > sentAt && Number(d) <= sentAt + timeoutMs - 1000, what + ": deadline " + d + " for a call sent at " + sentAt);
}
