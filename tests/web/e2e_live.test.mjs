// The cloud's live events reach the open kiosk page through the real agent: the rig's fake cloud
// pushes on the agent's stream, the agent stores and relays, the page changes without a reload.
import test from "node:test";
import assert from "node:assert/strict";
import { openKiosk, assertNoPageErrors } from "./lib/browser.mjs";
import { startRig, startAgent, e2eAvailable, until } from "./lib/e2e_rig.mjs";

test("a live kiosk configuration from the cloud turns the open page to staff mode", async (t) => {
  if (!e2eAvailable(t)) return;
  const peers = await startRig(t);
  const agent = await startAgent(t, peers);
  const kiosk = await openKiosk(t, { clock: "natural" });
  await kiosk.goto(agent.url + "/");
  const page = kiosk.page;
  await until(async () => (await peers.liveStreams()).open >= 1, "stream do agente com a nuvem", 20000);
  assert.equal(await page.textContent("#mode-text"), "Auto Credenciamento");
  const loads = [];
  page.on("load", () => loads.push(Date.now()));
  // Pushed again until it lands: the page's stream may open a moment after the agent's.
  await until(async () => {
    await peers.liveEvent("kiosk_config_updated", { event_id: "ev-e2e", kiosk_config: { behavior: { totem_mode: "staff" } } });
    for (let i = 0; i < 20; i++) {
      if ((await page.textContent("#mode-text")) === "Balcão & Recepção") return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;
  }, "modo Balcão & Recepção", 15000);
  assert.equal(await page.getAttribute("#mode-pill", "data-mode"), "staff");
  assert.deepEqual(loads, [], "no reload");
  // The agent relays the configuration before it logs it, and its log arrives through a pipe.
  await until(async () => /\[Sync\] ✅ Modo Descanso atualizado em tempo real no SQLite local!/.test(agent.log()), "linha do log", 30000);
  assertNoPageErrors(assert, kiosk);
});
