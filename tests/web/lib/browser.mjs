// Opens the kiosk page in Debian's chromium through playwright-core for one test: a new empty
// context (no storage, cookies or permissions of another test), every request outside loopback
// aborted (an offline kiosk) and recorded, page errors collected. The contexts of one suite file
// share one browser: starting chromium costs more than most tests.
import { after } from "node:test";
import path from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.QUILLORA_CHROMIUM || "/usr/bin/chromium";
export const PAGE = process.env.QUILLORA_KIOSK_HTML || path.resolve(import.meta.dirname, "../../../build/kiosk/generated/ui/kiosk.html");

const ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function isLoopback(url) {
  if (url.startsWith("data:") || url.startsWith("blob:")) return true;
  try {
    const h = new URL(url).hostname;
    return h === "127.0.0.1" || h === "localhost" || h === "[::1]" || /^127\./.test(h);
  } catch (_) {
    return false;
  }
}

// One headless chromium for a whole suite file; the caller closes it (e.g. in `after`).
export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
}

// The suite file's browser, started by its first test and closed after its last.
let suiteBrowser = null;
function sharedBrowser() {
  if (!suiteBrowser) {
    suiteBrowser = launchBrowser();
    // A browser that failed to start is tried again by the next test.
    suiteBrowser.catch(() => {
      suiteBrowser = null;
    });
  }
  return suiteBrowser;
}
after(async () => {
  const b = suiteBrowser && (await suiteBrowser.catch(() => null));
  suiteBrowser = null;
  if (b) await b.close();
});

// A fresh context for one test, closed with it: of `opts.browser` when given, else of the suite
// file's browser. `opts.colorScheme` and `opts.reducedMotion` set the media the page sees.
export async function openKiosk(t, opts) {
  const o = opts || {};
  const settings = {
    viewport: o.viewport || { width: 1280, height: 800 },
    hasTouch: true,
    locale: "pt-BR",
    serviceWorkers: "block",
    colorScheme: o.colorScheme || "light",
    reducedMotion: o.reducedMotion || "no-preference",
  };
  const browser = o.browser || (await sharedBrowser());
  const context = await browser.newContext(settings);
  const outside = [];
  const errors = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (isLoopback(url)) return route.continue();
    outside.push(url);
    return route.abort("internetdisconnected");
  });
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push("pageerror: " + e.message));
  page.on("console", (m) => {
    if (m.type() === "error" && !/Failed to load resource|ERR_INTERNET_DISCONNECTED|net::ERR_/.test(m.text())) errors.push("console: " + m.text());
  });
  if (o.clock === "natural") {
    // The page's time flows; the test may jump it forward.
    await page.clock.install();
    flowingClocks.add(page);
  } else if (o.clock) {
    // The page's time stands still unless the test moves it. The clock runs from its install to
    // the pause, and only forward: a minute of it covers a slow step on a busy machine.
    const t0 = new Date("2026-03-10T12:00:00Z").getTime();
    await page.clock.install({ time: t0 - 59000 });
    await page.clock.pauseAt(t0 + 1000);
  }
  if (o.storage) {
    await page.addInitScript((items) => {
      if (sessionStorage.getItem("__seeded")) return;
      sessionStorage.setItem("__seeded", "1");
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, o.storage);
  }
  const kiosk = {
    context,
    page,
    outside,
    errors,
    async goto(url) {
      await page.goto(url);
      await page.waitForFunction(() => document.documentElement.dataset.ready === "1", null, { timeout: 60000 });
    },
    async close() {
      await context.close();
    },
  };
  t.after(async () => {
    await kiosk.close();
  });
  return kiosk;
}

// Fails the test when the page threw or logged an error.
export function assertNoPageErrors(assert, kiosk) {
  assert.deepEqual(kiosk.errors, [], "erros na página");
}

// The pages whose clock flows (opened with clock "natural"); see `scan`.
export const flowingClocks = new WeakSet();

// The online resources the page may try; nothing else may leave loopback.
export const ONLINE_HOSTS = ["cdn.jsdelivr.net", "fonts.googleapis.com"];
