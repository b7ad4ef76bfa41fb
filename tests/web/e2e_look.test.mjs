// What the visitor sees drawn, end to end with the real agent binary, the fake cloud and the fake
// printer on random loopback ports: the banner of an agent that does not answer against the
// outcome of a check-in that it did answer.
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { openKiosk, assertNoPageErrors } from "./lib/browser.mjs";
import { startRig, startAgent, e2eAvailable, until, defaultSeed } from "./lib/e2e_rig.mjs";
import { visible, text, advanceUntil, holdClock } from "./lib/steps.mjs";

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
