// What the visitor sees drawn, end to end with the real agent binary, the fake cloud and the fake
// printer on random loopback ports: the banner of an agent that does not answer against the
// outcome of a check-in that it did answer, and the page's colours and fit in the event's look.
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { openKiosk, assertNoPageErrors } from "./lib/browser.mjs";
import { startRig, startAgent, e2eAvailable, until, defaultSeed } from "./lib/e2e_rig.mjs";
import { visible, text, scan, advanceUntil, holdClock } from "./lib/steps.mjs";
import { misplacedButtons, lowContrastTexts } from "./lib/drawn.mjs";

async function rig(t, seed) {
  if (!e2eAvailable(t)) return null;
  const peers = await startRig(t, seed);
  const agent = await startAgent(t, peers);
  const kiosk = await openKiosk(t, { clock: "natural" });
  await kiosk.goto(agent.url + "/");
  return { peers, agent, kiosk, page: kiosk.page };
}

// The page's clock, held, brought up to the machine's: the agent weighs a check-in's deadline by
// the machine's clock, as the page's own would be on a kiosk. Fires no timer of the page.
async function catchUp(page) {
  const now = await page.evaluate(() => Date.now());
  if (Date.now() > now) await page.clock.setSystemTime(Date.now());
}

const jobsWith = async (peers, needle) => (await peers.jobs()).filter((j) => j.bytes.includes(needle));

// The page tries a failed check-in again after a short gap of its own time.
const ATTEMPT_GAP = 500;

// How the agent goes away and comes back. `gone` tells, from the page's requests, that the check-in
// is waiting on the agent: a stalled agent holds the first call open, a dead one refuses it.
const OUTAGES = [
  {
    name: "stalled",
    stop: async (r) => r.agent.proc.kill("SIGSTOP"),
    gone: (calls) => calls.some((c) => c.path === "/api/v1/checkin/preview"),
    back: async (r) => r.agent.proc.kill("SIGCONT"),
  },
  {
    name: "restarted",
    stop: async (r) => r.agent.stop("SIGKILL"),
    gone: (calls) => calls.some((c) => c.path === "/api/v1/checkin" && c.failed),
    back: async (r, t) => {
      await startAgent(t, r.peers, r.agent.port);
      await catchUp(r.page);
      await r.page.clock.runFor(ATTEMPT_GAP);
    },
  },
];

for (const outage of OUTAGES) {
  test("the unavailable banner goes as soon as the agent answers and never covers the badge's success: agent " + outage.name, async (t) => {
    const r = await rig(t);
    if (!r) return;
    const { peers, kiosk, page } = r;
    await until(async () => (await page.getAttribute("#printer-ind", "data-tone")) === "green", "pronto");
    // The page's time stands still from here on, so no status poll can tidy up behind the test.
    await holdClock(page);
    await outage.stop(r);
    await advanceUntil(page, () => page.locator("#banner").isVisible(), "faixa de indisponível", 15000);
    assert.equal(await text(page, "#banner"), "Totem temporariamente indisponível. Por favor, dirija-se à recepção.");

    // Every moment the banner and the confirmation are drawn together.
    await page.evaluate(() => {
      window.__covered = [];
      const check = () => {
        const banner = document.getElementById("banner");
        if (!banner.hidden && !document.getElementById("confirm").hidden) window.__covered.push(banner.textContent + " | " + document.getElementById("confirm-job-title").textContent);
      };
      new MutationObserver(check).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["hidden"] });
    });
    const calls = [];
    page.on("request", (q) => calls.push({ path: new URL(q.url()).pathname }));
    page.on("requestfailed", (q) => calls.push({ path: new URL(q.url()).pathname, failed: true }));
    await catchUp(page);
    await page.keyboard.type("QR-ANA-001");
    await page.keyboard.press("Enter");
    await visible(page, "#processing");
    await until(() => outage.gone(calls), "check-in à espera do agente");
    await outage.back(r, t);

    await visible(page, "#confirm");
    assert.ok(await page.locator("#banner").isHidden(), "the agent answered: no banner over its answer");
    await page.clock.resume();
    await until(async () => (await text(page, "#confirm-job-title")) === "Pronto! Retire seu crachá na saída da impressora.", "crachá pronto");
    await until(async () => (await page.getAttribute("#printer-ind", "data-tone")) === "green", "indicador pronto de novo");
    assert.deepEqual(await page.evaluate(() => window.__covered), []);
    assert.equal((await jobsWith(peers, "Ana Souza")).length, 1);
    assertNoPageErrors(assert, kiosk);
  });
}

// The screens a visitor walks through, at the kiosk sizes in the three languages, for a light, a
// dark and a brand-coloured operating background and the largest text size: every text reads on
// what is drawn behind it (its computed colours against the colours painted under it, the page's
// backdrop included) and every button lies whole inside its card and the screen.
const VIEWS = [
  [{ width: 1024, height: 600 }, "horizontal", "es"],
  [{ width: 1024, height: 600 }, "horizontal", "pt"],
  [{ width: 1280, height: 800 }, "horizontal", "en"],
  [{ width: 1280, height: 800 }, "rotate-90", "es"],
  [{ width: 1920, height: 1080 }, "horizontal", "pt"],
  [{ width: 1080, height: 1920 }, "vertical", "es"],
];
const LOOKS = [
  ["light", {}],
  ["dark", { operation: { background: "#0F172A" } }],
  ["brand", { brand: { primary: "#BE123C", accent: "#FDE047" }, operation: { background: "#E11D48" } }],
  ["largest text", { operation: { text_size: "xlarge" } }],
];

async function atView(page, [viewport, orientation, lang]) {
  await page.setViewportSize(viewport);
  await page.evaluate(([o, l]) => {
    window.Quillora.applyOrientation(o);
    window.Quillora.applyScale();
    window.Quillora.setTotemLanguage(l);
  }, [orientation, lang]);
}

for (const [name, kioskConfig] of LOOKS) {
  test("every text readable and every button whole on the visitor's screens: " + name + " look", async (t) => {
    const r = await rig(t, Object.assign(defaultSeed(), { kiosk_config: Object.assign({ enabled: false }, kioskConfig) }));
    if (!r) return;
    const { kiosk, page } = r;
    await kiosk.page.emulateMedia({ reducedMotion: "reduce" });
    const seen = [];
    const see = async (where) => {
      for (const l of [...(await misplacedButtons(page, "#app")), ...(await lowContrastTexts(page, "#app"))]) seen.push(where + ": " + l);
    };
    for (const view of VIEWS) {
      const where = view[0].width + "x" + view[0].height + " " + view[1] + " " + view[2];
      await atView(page, view);
      await visible(page, "#btn-inscrito");
      await see(where + " início");
      await page.click("#btn-inscrito");
      await visible(page, "#search");
      await see(where + " busca");
      await page.click("#search-close");
      await visible(page, "#idle");
      await scan(page, "QR-ANA-001");
      await visible(page, "#confirm");
      await until(async () => (await page.getAttribute("#confirm-job", "data-tone")) === "green", "crachá pronto");
      await see(where + " confirmação");
      await page.click("#confirm-done");
      await visible(page, "#idle");
    }
    assert.deepEqual(seen, []);
    assertNoPageErrors(assert, kiosk);
  });
}
