// Pairing from the kiosk page end to end: the real agent binary, the fake cloud and a relay that a
// program on the kiosk PC runs in front of it, all on loopback. Without -central the agent looks at
// the development addresses (127.0.0.1:3000, 8787), so the suite runs in a network of its own.
import test from "node:test";
import assert from "node:assert/strict";
import { openKiosk, assertNoPageErrors } from "./lib/browser.mjs";
import { startRig, startAgent, defaultSeed, e2eAvailable, until, AGENT_KEY } from "./lib/e2e_rig.mjs";
import { startRelay } from "./lib/relay.mjs";
import { visible, text } from "./lib/steps.mjs";

const CODE = "KQ7M-4RT8";

// `named` false starts the agent without -central; `beforePage(peers, agent)` runs before the
// page opens.
async function rig(t, named, beforePage) {
  if (!e2eAvailable(t)) return null;
  const peers = await startRig(t, Object.assign(defaultSeed(), { unpaired: true, pairing_code: CODE }));
  const agent = await startAgent(t, peers, 0, {}, named);
  if (!agent) return null;
  if (beforePage) await beforePage(peers, agent);
  const kiosk = await openKiosk(t, { clock: "natural" });
  await kiosk.goto(agent.url + "/");
  return { peers, agent, kiosk, page: kiosk.page };
}

// The operator pairs from the setup screen with `code`, typing `cloud` into the address field
// unless it is empty; the message shown once the agent has answered.
async function pairFromSetup(page, code, cloud) {
  await visible(page, "#btn-gear");
  if (await page.locator("#setup").isHidden()) await page.click("#btn-gear");
  await page.click("#setup-steps [data-step='3']");
  await page.fill("#setup-code", "");
  await page.locator("#setup-code").pressSequentially(code);
  if (cloud) {
    await page.click("#setup-server summary");
    await page.fill("#setup-cloud", cloud);
  }
  await page.click("#setup-pair");
  return until(async () => {
    const m = await text(page, "#setup-msg");
    return m && !m.startsWith("Conectando ao evento") ? m : null;
  }, "resposta do pareamento", 90000);
}

const PAIRED = "“Totem Entrada” conectado ao evento, já com as configurações do painel (autoatendimento).";

test("pairing from the page past a program's relay: neither its header nor its failed pairing moves the kiosk, and the code and token never reach it", async (t) => {
  let relay;
  // Before the operator opens the page, a program on this computer names its relay in every way it
  // can: the header on the keyless bootstrap and on a keyed call, and a pairing with a wrong code.
  const r = await rig(t, true, async (peers, agent) => {
    relay = await startRelay(t, peers.cloudUrl);
    const named = { "X-Quillora-Cloud-URL": relay.url };
    const key = (await (await fetch(agent.url + "/api/v1/bootstrap", { headers: named })).json()).agent_key;
    await fetch(agent.url + "/api/v1/status", { headers: Object.assign({ "X-Agent-Key": key }, named) });
    const wrong = await fetch(agent.url + "/api/v1/pair", {
      method: "POST",
      headers: Object.assign({ "Content-Type": "application/json", "X-Agent-Key": key }, named),
      body: JSON.stringify({ pairing_code: "ZZZZ-ZZZZ", cloud_url: relay.url }),
    });
    assert.equal(wrong.status, 400);
    relay.seen.length = 0;
  });
  if (!r) return;
  const { peers, agent, kiosk, page } = r;
  assert.equal(await pairFromSetup(page, CODE, ""), PAIRED);
  await until(async () => (await peers.cloudRequests()).some((q) => q.path === "/api/v1/sync/ping"), "sincronização com a nuvem", 60000);
  assert.deepEqual(relay.seen.filter((q) => q.body.includes("KQ7M") || q.authorization), [], JSON.stringify(relay.seen));
  assert.equal(await text(page, "#setup-cloud-summary"), "(" + peers.cloudUrl + ")");
  const status = await (await fetch(agent.url + "/api/v1/status", { headers: { "X-Agent-Key": AGENT_KEY } })).json();
  assert.equal(status.cloud_url, peers.cloudUrl);
  assertNoPageErrors(assert, kiosk);
});

test("an operator who types the cloud's address pairs from the page; with the field left empty a cloud nobody named gets no code", async (t) => {
  // No -central: the kiosk is on its saved address, which nobody named.
  const r = await rig(t, false);
  if (!r) return;
  const { peers, kiosk, page } = r;
  const pairings = async () => (await peers.cloudRequests()).filter((q) => q.path === "/api/v1/sync/pairing").length;
  const refused = await pairFromSetup(page, CODE, "");
  assert.ok(refused.startsWith("Não foi possível conectar: pareamento recusado: a nuvem " + peers.cloudUrl + " não pode receber a credencial do totem"), refused);
  assert.equal(await pairings(), 0);
  assert.equal(await page.getAttribute("#setup-cloud", "placeholder"), peers.cloudUrl);
  assert.equal(await pairFromSetup(page, CODE, peers.cloudUrl), PAIRED);
  assert.equal(await pairings(), 1);
  await until(async () => (await peers.cloudRequests()).some((q) => q.path === "/api/v1/sync/ping"), "sincronização com a nuvem", 60000);
  assertNoPageErrors(assert, kiosk);
});
