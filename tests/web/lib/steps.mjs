// Small steps the kiosk tests share: moving the browser clock and reading what the page shows.

// Moves the page's clock forward in small steps, letting the page handle the answers that arrive
// meanwhile, so a request in flight is not timed out by a jump of the clock.
export async function advance(page, ms, step = 250) {
  for (let left = ms; left > 0; left -= step) {
    await page.clock.runFor(Math.min(step, left));
    await page.evaluate(() => 0);
  }
}

export async function visible(page, selector, timeout = 10000) {
  await page.locator(selector).waitFor({ state: "visible", timeout });
}

export async function hidden(page, selector, timeout = 10000) {
  await page.locator(selector).waitFor({ state: "hidden", timeout });
}

export async function text(page, selector) {
  return (await page.locator(selector).textContent()) || "";
}

// Polls `fn` (run in node) until it holds; fails after `timeout` ms of real time.
export async function until(fn, what, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error("esperando: " + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export async function scan(page, code) {
  await page.keyboard.type(code);
  await page.keyboard.press("Enter");
}
