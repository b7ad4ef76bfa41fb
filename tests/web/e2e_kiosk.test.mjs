// The setup, map, walk-up and font screens end to end: the real agent binary, a seeded store, the
// fake cloud and the fake printer on random loopback ports; the browser is an offline kiosk.
import test from "node:test";
import assert from "node:assert/strict";
import { openKiosk, assertNoPageErrors } from "./lib/browser.mjs";
import { startRig, startAgent, defaultSeed, e2eAvailable, until, AGENT_KEY } from "./lib/e2e_rig.mjs";
import { visible, hidden, text, scan } from "./lib/steps.mjs";

async function rig(t, seed, agentEnv) {
  if (!e2eAvailable(t)) return null;
  const peers = await startRig(t, seed);
  const agent = await startAgent(t, peers, 0, agentEnv);
  if (!agent) return null;
  const kiosk = await openKiosk(t, { clock: "natural" });
  await kiosk.goto(agent.url + "/");
  return { peers, agent, kiosk, page: kiosk.page };
}

const jobsWith = async (peers, needle) => (await peers.jobs()).filter((j) => j.bytes.includes(needle));

test("pairing from the page: a wrong code keeps setup open; the typed code pairs, the gear goes, a synchronised participant scans", async (t) => {
  const r = await rig(t, Object.assign(defaultSeed(), { unpaired: true, pairing_code: "ABCD-EFGH" }));
  if (!r) return;
  const { kiosk, page } = r;
  await visible(page, "#btn-gear");
  await page.click("#btn-gear");
  await page.click("#setup-steps [data-step='3']");
  await page.locator("#setup-code").pressSequentially("zzzz zzzz");
  await page.click("#setup-pair");
  await until(async () => (await text(page, "#setup-msg")).startsWith("Não foi possível conectar: "), "código errado", 60000);
  assert.ok(await page.locator("#setup").isVisible());
  await page.fill("#setup-code", "");
  await page.locator("#setup-code").pressSequentially(" abcd efgh ");
  assert.equal(await page.inputValue("#setup-code"), "ABCD-EFGH");
  await page.click("#setup-pair");
  await hidden(page, "#setup", 120000);
  await until(async () => page.locator("#btn-gear").isHidden(), "engrenagem some", 30000);
  await scan(page, "qr-ana-001");
  await visible(page, "#confirm", 60000);
  assert.equal(await text(page, "#confirm-name"), "Ana Souza");
  assertNoPageErrors(assert, kiosk);
});

test("walk-up online: one registration reaches the cloud, the badge prints, then its check-in arrives", async (t) => {
  const seed = Object.assign(defaultSeed(), { kiosk_config: { behavior: { allow_self_register: true, self_register: { method: "screen", company: "optional" } } } });
  const r = await rig(t, seed);
  if (!r) return;
  const { peers, kiosk, page } = r;
  await visible(page, "#btn-nao-inscrito", 60000);
  await page.click("#btn-nao-inscrito");
  await page.keyboard.type("Nova Pessoa");
  await page.keyboard.press("Enter");
  await page.keyboard.type("Empresa Nova");
  await page.keyboard.press("Enter");
  await page.click("#sr-choices [data-v='Palestrante']");
  await page.click("#sr-next");
  assert.match(await text(page, "#sr-review"), /Nova Pessoa.*Empresa Nova.*Palestrante/s);
  await page.click("#sr-next");
  await visible(page, "#confirm", 60000);
  assert.equal(await text(page, "#confirm-name"), "Nova Pessoa");
  await until(async () => (await jobsWith(peers, "Nova Pessoa")).length === 1, "crachá impresso", 60000);
  // The agent sends the registration from its sync loop, beside the badge: it is waited for, and
  // counted once its check-in (which leaves only after the registration's answer) has arrived.
  const registrations = async () => (await peers.cloudRequests()).filter((q) => q.method === "POST" && q.path === "/api/v1/sync/self-register");
  await until(async () => (await registrations()).length >= 1, "cadastro na nuvem", 90000);
  await until(async () => Object.values(await peers.cloudCheckins()).length >= 1, "check-in na nuvem", 90000);
  assert.equal((await registrations()).length, 1);
  assertNoPageErrors(assert, kiosk);
});

test("walk-up offline: the badge prints and the page says it works without internet; back online the registration, then its check-in, reach the cloud once", async (t) => {
  // "qrcode" alone would need the cloud's page: offline the form is used instead. No screensaver
  // over the idle card while the test waits.
  const seed = Object.assign(defaultSeed(), { kiosk_config: { enabled: false, behavior: { allow_self_register: true, self_register: { method: "qrcode" } } } });
  // A short loop: the agent sees the outage and the return within a second or two.
  const r = await rig(t, seed, { QUILLORA_SYNC_INTERVAL_MS: "500" });
  if (!r) return;
  const { peers, agent, kiosk, page } = r;
  await visible(page, "#btn-nao-inscrito", 60000);
  await peers.cloudDown(true);
  // Once the agent reports the outage, the page's next status read (its clock moved on) shows it.
  const sync = async () => (await (await fetch(agent.url + "/api/v1/status", { headers: { "X-Agent-Key": AGENT_KEY } })).json()).sync;
  await until(async () => (await sync()).online === false, "agente offline", 60000);
  await page.clock.fastForward(5000);
  await until(async () => (await page.getAttribute("#printer-ind", "title")) === "Atendendo sem internet", "atendendo sem internet", 60000);
  await page.click("#btn-nao-inscrito");
  await visible(page, "#sr-value");
  await page.keyboard.type("Rita Desconectada");
  await page.keyboard.press("Enter");
  await page.click("#sr-choices [data-v='Imprensa']");
  await page.click("#sr-next");
  assert.match(await text(page, "#sr-review"), /Rita Desconectada.*Imprensa/s);
  await page.click("#sr-next");
  await visible(page, "#confirm", 60000);
  assert.equal(await text(page, "#confirm-name"), "Rita Desconectada");
  await until(async () => (await jobsWith(peers, "Rita Desconectada")).length === 1, "crachá impresso sem internet", 60000);
  // (a status read taken while the badge printed may show the printer's state for a moment)
  await until(async () => (await page.getAttribute("#printer-ind", "title")) === "Atendendo sem internet", "ainda sem internet", 30000);
  assert.equal(await text(page, "#banner"), "Você pode se cadastrar e retirar seu crachá aqui. Os dados serão enviados quando a conexão voltar.");
  assert.deepEqual(await peers.cloudRegistrations(), {});

  await peers.cloudDown(false);
  const uploaded = async () => {
    const regs = Object.values(await peers.cloudRegistrations());
    const checkins = Object.values(await peers.cloudCheckins());
    const mine = regs.length === 1 ? checkins.filter((c) => c.entry.participant_id === regs[0].id) : [];
    return mine.length === 1 ? { reg: regs[0], checkin: mine[0] } : null;
  };
  const { reg } = await until(uploaded, "cadastro e check-in na nuvem", 60000);
  assert.equal(reg.name, "Rita Desconectada");
  assert.match(reg.client_id, /^offline-/);
  assert.match(reg.qr_code, /^QL-OFF-/);
  // The check-in carries the cloud's id: it left after the registration was confirmed. Three
  // more cycles of the loop send neither again.
  const pings = async () => (await peers.cloudRequests()).filter((q) => q.path === "/api/v1/sync/ping").length;
  const seen = await pings();
  await until(async () => (await pings()) >= seen + 3, "mais ciclos", 60000);
  const registrations = (await peers.cloudRequests()).filter((q) => q.method === "POST" && q.path === "/api/v1/sync/self-register");
  assert.equal(registrations.length, 1);
  const { checkin } = await uploaded();
  assert.equal(checkin.receipts, 1);
  // Nothing left waiting: the page's next status read shows the kiosk ready, with no banner.
  await page.clock.fastForward(5000);
  await until(async () => (await page.getAttribute("#printer-ind", "title")) === "Totem Pronto", "pronto de novo", 30000);
  assert.ok(await page.locator("#banner").isHidden());
  assertNoPageErrors(assert, kiosk);
});

test("map from the cloud: the route to a stand is drawn from the kiosk's place", async (t) => {
  const seed = Object.assign(defaultSeed(), {
    kiosk_map: {
      event: { name: "Feira E2E", timezone: "America/Sao_Paulo" },
      buildings: [{ name: "Pavilhão", kind: "building", x: 0, y: 0, w: 40, d: 20, floors: [{ level: 0, name: "Térreo", spaces: [
        { id: "s1", kind: "stand", name: "S1", x: 1, y: 12, w: 2, d: 2, exhibitor: { name: "Café Aroma", stand_code: "A1" } },
      ] }] }],
      you: { x: 1.5, y: 10.5, level: 0 },
    },
  });
  const r = await rig(t, seed);
  if (!r) return;
  const { kiosk, page } = r;
  await page.click("#mode-pill");
  await visible(page, "#idle-staff");
  // The first synchronisation may end after the page's first reads: the 60 s reload catches it.
  await until(async () => {
    if (await page.locator("#btn-map").isVisible()) return true;
    await page.clock.fastForward(60000);
    return false;
  }, "botão do mapa", 120000);
  await page.click("#btn-map");
  await page.click("#map-tabs [data-tab='exhibitors']");
  await page.click("#map-list [data-space='s1']");
  assert.equal(await text(page, "#map-route-line"), "4 m · 1 min a pé");
  assert.equal(await page.getAttribute("#map-svg .m-route", "data-approx"), "0");
  assertNoPageErrors(assert, kiosk);
});

test("printer step and font screen: test print, preview, sample print and save reach the real agent", async (t) => {
  const r = await rig(t, Object.assign(defaultSeed(), { unpaired: true }));
  if (!r) return;
  const { peers, agent, kiosk, page } = r;
  await visible(page, "#btn-gear");
  await page.click("#btn-gear");
  await page.click("#setup-steps [data-step='2']");
  const before = (await peers.jobs()).length;
  await page.click("#setup-test-print");
  await until(async () => (await text(page, "#printer-msg")) === "Teste enviado. Confira o que saiu na impressora.", "teste enviado", 60000);
  await until(async () => (await peers.jobs()).length > before, "teste na impressora", 60000);
  await page.click("#setup-fonts");
  await visible(page, "#fonts-img", 60000);
  assert.match(await page.getAttribute("#fonts-img", "src"), /^blob:/);
  const caption = await text(page, "#fonts-caption");
  assert.match(caption, / mm/);
  await page.click("#fonts-rows [data-row='name'] [data-dir='1']");
  await until(async () => (await text(page, "#fonts-rows [data-row='name'] .font-value")) === "110 %", "110 %");
  const sampleJobs = (await peers.jobs()).length;
  await page.fill("#fonts-sample", "Amostra Teste");
  await page.click("#fonts-sample-print");
  await until(async () => (await text(page, "#fonts-msg")) === "Amostra enviada. Confira na impressora antes de salvar.", "amostra", 60000);
  await until(async () => (await peers.jobs()).length > sampleJobs, "amostra na impressora", 60000);
  await page.click("#fonts-save");
  await until(async () => (await text(page, "#fonts-msg")) === "Salvo. As próximas etiquetas já saem assim.", "salvo", 60000);
  const res = await fetch(agent.url + "/api/v1/printer/fonts", { headers: { "X-Agent-Key": await page.evaluate(() => window.Quillora.state.settings.agentKey) } });
  const saved = await res.json();
  assert.equal(saved.fonts.name, 110, JSON.stringify(saved.fonts));
  assertNoPageErrors(assert, kiosk);
});
