// End to end with the real agent binary, a seeded store, the fake cloud and the fake printer, all
// on random loopback ports; the browser is an offline kiosk (nothing leaves loopback).
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import fs from "node:fs";
import { openKiosk, assertNoPageErrors, PAGE, ONLINE_HOSTS } from "./lib/browser.mjs";
import { startRig, startAgent, e2eAvailable, until, defaultSeed, AGENT_KEY, EVIL_NAME } from "./lib/e2e_rig.mjs";
import { advance, visible, text, scan } from "./lib/steps.mjs";

async function rig(t, opts) {
  const o = opts || {};
  if (!e2eAvailable(t)) return null;
  const peers = await startRig(t, o.seed);
  const agent = await startAgent(t, peers);
  if (!agent) return null;
  const kiosk = await openKiosk(t, { clock: "natural", storage: o.storage });
  // Every answer the page got from the agent, from the first request on.
  const answers = [];
  kiosk.page.on("response", (r) => answers.push({ path: new URL(r.url()).pathname, status: r.status() }));
  await kiosk.goto(agent.url + "/");
  return { peers, agent, kiosk, page: kiosk.page, answers };
}

const tone = (page) => page.getAttribute("#printer-ind", "data-tone");

// The routes of the kiosk's configuration, status, pairing, sync and update endpoints, as the page
// would call them once it holds the key.
const KEYED_CALLS = [
  ["GET", "/api/v1/status"],
  ["GET", "/api/v1/totem/mode"],
  ["POST", "/api/v1/totem/mode", { mode: "participant" }],
  ["POST", "/api/v1/totem-mode", { mode: "participant" }],
  ["GET", "/api/v1/kiosk-config"],
  ["GET", "/api/v1/map"],
  ["GET", "/api/v1/printers"],
  ["POST", "/api/v1/onboarding/complete", {}],
  ["POST", "/api/v1/self-register", {}],
  ["GET", "/api/v1/kiosk/event-page?scope=phone"],
  ["GET", "/api/v1/qr?data=" + encodeURIComponent("https://eventos.exemplo/e/1")],
  ["POST", "/api/v1/pair", {}],
  ["POST", "/api/v1/cloud/discover", {}],
  ["POST", "/api/v1/sync", {}],
  ["POST", "/api/v1/sync/retry-rejected", {}],
  ["GET", "/api/v1/update/status"],
  ["POST", "/api/v1/update/check", {}],
  ["POST", "/api/v1/update/apply", {}],
];

const jobsWith = async (peers, needle) => (await peers.jobs()).filter((j) => j.bytes.includes(needle));

test("cold start with empty storage: key from bootstrap, ready state, only the online resources tried outside", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { agent, kiosk, page, answers } = r;
  const served = Buffer.from(await (await fetch(agent.url + "/kiosk")).arrayBuffer());
  assert.ok(served.equals(fs.readFileSync(PAGE)), "the agent serves the built page unchanged");
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("kiosk_config")));
  assert.equal(stored.agentKey, AGENT_KEY);
  assert.ok(kiosk.outside.length <= 3);
  for (const u of kiosk.outside) assert.ok(ONLINE_HOSTS.includes(new URL(u).hostname), u);
  await until(async () => (await tone(page)) === "green", "pronto");
  assert.match(await page.getAttribute("#printer-ind", "title"), /Totem Pronto|• pronta$/);
  assert.ok(await page.locator("#banner").isHidden());
  // The start-up asked for the key before its first keyed call: nothing was refused.
  const first = answers.findIndex((a) => a.path === "/api/v1/bootstrap");
  assert.ok(first >= 0);
  assert.deepEqual(answers.filter((a) => a.path.startsWith("/api/v1/") && a.status === 401), []);
  // Every route of these endpoints answers the page's key with its own answer.
  const got = await page.evaluate(async (calls) => {
    const out = [];
    for (const [method, path, body] of calls) {
      const res = await window.Quillora.agentRequest(path, { method, body, raw: path.startsWith("/api/v1/qr") });
      out.push([method + " " + path, res.status]);
    }
    return out;
  }, KEYED_CALLS);
  for (const [call, status] of got) assert.ok(status !== 401 && status !== 501, call + " -> " + status);
  assertNoPageErrors(assert, kiosk);
});

test("an unpaired kiosk shows the activation state until it is paired through the API, then the ready state", async (t) => {
  const seed = Object.assign(defaultSeed(), { unpaired: true, pairing_code: "731904" });
  const r = await rig(t, { seed });
  if (!r) return;
  const { peers, agent, kiosk, page } = r;
  await until(async () => (await tone(page)) === "amber", "aguardando ativação");
  assert.equal(await page.getAttribute("#printer-ind", "title"), "Aguardando ativação");
  assert.equal(await text(page, "#banner"), "Este totem ainda não foi ativado. Abra o instalador do Quillora Totem e digite o código do painel.");
  assert.ok(await page.locator("#btn-gear").isVisible());

  const res = await fetch(agent.url + "/api/v1/pair", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Agent-Key": AGENT_KEY },
    body: JSON.stringify({ pairing_code: "731904", cloud_url: peers.cloudUrl }),
  });
  const paired = await res.json();
  assert.equal(res.status, 200, JSON.stringify(paired));
  assert.equal(paired.message, "Totem pareado com a nuvem com sucesso");
  assert.equal(paired.data.event_id, "ev-e2e");
  // The next status poll turns the page green.
  await until(async () => (await tone(page)) === "green", "pronto após o pareamento", 20000);
  assert.ok(await page.locator("#banner").isHidden());
  assert.ok(await page.locator("#btn-gear").isHidden());
  assertNoPageErrors(assert, kiosk);
});

test("a keyboard-wedge QR scan checks in, prints, returns to idle, and reaches the cloud as SUCCESS", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { peers, kiosk, page } = r;
  await scan(page, "qr-ana-001");
  await visible(page, "#confirm");
  assert.equal(await text(page, "#confirm-name"), "Ana Souza");
  await until(async () => (await page.getAttribute("#confirm-job", "data-tone")) === "green", "job DONE", 20000);
  assert.equal(await text(page, "#confirm-job-title"), "Pronto! Retire seu crachá na saída da impressora.");
  await until(async () => (await jobsWith(peers, "Ana Souza")).length === 1, "etiqueta na impressora");
  await advance(page, 7100, 500);
  await visible(page, "#idle");
  // Unfocused reader.
  await page.evaluate(() => document.activeElement.blur());
  await scan(page, "qr-bia-002");
  await visible(page, "#confirm");
  assert.equal(await text(page, "#confirm-name"), "Beatriz Costa");
  await until(async () => (await jobsWith(peers, "Beatriz Costa")).length === 1, "segunda etiqueta", 20000);
  await until(async () => {
    const c = Object.values(await peers.cloudCheckins());
    return c.some((x) => x.entry.participant_id === "p-ana" && x.entry.print_status === "SUCCESS");
  }, "check-in na nuvem com SUCCESS", 60000);
  assertNoPageErrors(assert, kiosk);
});

test("the same code within a minute shows the same job and prints nothing new; an old check-in offers a reprint", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { peers, kiosk, page } = r;
  await scan(page, "QR-ANA-001");
  await until(async () => (await page.getAttribute("#confirm-job", "data-tone")) === "green", "1º job", 20000);
  await page.click("#confirm-done");
  await visible(page, "#idle");
  await scan(page, "QR-ANA-001");
  await visible(page, "#confirm");
  await until(async () => (await page.getAttribute("#confirm-job", "data-tone")) === "green", "mesmo job");
  await page.click("#confirm-done");
  assert.equal((await jobsWith(peers, "Ana Souza")).length, 1, "no second label");

  await scan(page, "QR-CAIO-003");
  await visible(page, "#message-action");
  assert.equal(await text(page, "#message-text"), "Caio Lima já realizou credenciamento neste evento.");
  await page.click("#message-action");
  await visible(page, "#confirm");
  await until(async () => (await jobsWith(peers, "Caio Lima")).length === 1, "reimpressão", 20000);
  await until(async () => (await page.getAttribute("#confirm-job", "data-tone")) === "green", "reimpressão DONE");
  assertNoPageErrors(assert, kiosk);
});

test("document, e-mail and phone search find the participant; an unknown document is not found", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { peers, kiosk, page } = r;
  const searchAndPrint = async (kind, typed, name) => {
    await page.click("#btn-inscrito");
    await visible(page, "#search");
    await page.click(`#search-kinds [data-kind="${kind}"]`);
    await page.keyboard.type(typed);
    await page.click("#search-submit");
    await visible(page, "#confirm");
    assert.equal(await text(page, "#confirm-name"), name);
    await until(async () => (await jobsWith(peers, name)).length === 1, "etiqueta de " + name, 20000);
    await page.click("#confirm-done");
    await visible(page, "#idle");
  };
  await searchAndPrint("cpf", "39053344705", "Ana Souza");
  await searchAndPrint("email", "bia@exemplo.com.br", "Beatriz Costa");
  await page.click("#btn-inscrito");
  await page.click('#search-kinds [data-kind="cpf"]');
  await page.keyboard.type("98765432100");
  await page.click("#search-submit");
  await visible(page, "#message");
  assert.equal(await text(page, "#message-text"), "Participante não localizado. Por favor, procure a recepção.");
  await advance(page, 5100, 500);
  await visible(page, "#idle");
  assertNoPageErrors(assert, kiosk);
});

test("phone search", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { peers, kiosk, page } = r;
  await page.click("#btn-inscrito");
  await page.click('#search-kinds [data-kind="phone"]');
  await page.keyboard.type("21977776666");
  await page.keyboard.press("Enter");
  await visible(page, "#confirm");
  assert.equal(await text(page, "#confirm-name"), "Beatriz Costa");
  await until(async () => (await jobsWith(peers, "Beatriz Costa")).length === 1, "etiqueta", 20000);
  assertNoPageErrors(assert, kiosk);
});

test("printer out of paper: the alert shows and the job waits; paper back: printed", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { peers, kiosk, page } = r;
  await peers.paperOut(true);
  await scan(page, "QR-ANA-001");
  await visible(page, "#confirm");
  await until(async () => (await text(page, "#confirm-job-title")).startsWith("Impressora com alerta: "), "alerta", 30000);
  assert.equal(await page.getAttribute("#confirm-job", "data-tone"), "amber");
  assert.equal((await jobsWith(peers, "Ana Souza")).length, 0, "nothing printed while out of paper");
  await peers.paperOut(false);
  await until(async () => (await jobsWith(peers, "Ana Souza")).length === 1, "impresso após o papel", 60000);
  await until(async () => (await page.getAttribute("#confirm-job", "data-tone")) === "green", "verde", 20000);
  assertNoPageErrors(assert, kiosk);
});

test("agent killed: the page shows it is unavailable and recovers without reload", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { peers, agent, kiosk, page } = r;
  await until(async () => (await tone(page)) === "green", "pronto antes da queda");
  await agent.stop("SIGKILL");
  await scan(page, "QR-ANA-001");
  await visible(page, "#message");
  assert.equal(await text(page, "#message-text"), "Totem temporariamente indisponível. Por favor, procure a recepção.");
  await advance(page, 5000, 500);
  await until(async () => (await page.getAttribute("#printer-ind", "title")) === "Sem sinal do programa do totem", "indicador vermelho");
  assert.equal(await tone(page), "red");
  assert.equal(await text(page, "#banner"), "Totem temporariamente indisponível. Por favor, dirija-se à recepção.");
  await startAgent(t, peers, agent.port);
  await advance(page, 6100, 500);
  await visible(page, "#idle");
  await scan(page, "QR-ANA-001");
  await visible(page, "#confirm");
  await until(async () => (await jobsWith(peers, "Ana Souza")).length === 1, "etiqueta após a volta do agente", 20000);
  await until(async () => {
    await advance(page, 5000, 500);
    return (await tone(page)) === "green";
  }, "recuperado", 30000);
  assert.ok(await page.locator("#banner").isHidden());
  assertNoPageErrors(assert, kiosk);
});

test("an answer lost after the commit ends in one label only", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { peers, kiosk, page } = r;
  let dropped = 0;
  await kiosk.context.route("**/api/v1/checkin", async (route) => {
    if (route.request().method() === "POST" && dropped === 0) {
      dropped++;
      await route.fetch(); // the agent commits the check-in; its answer never reaches the page
      return route.abort("connectionreset");
    }
    return route.continue();
  });
  await scan(page, "QR-ANA-001");
  await visible(page, "#confirm");
  assert.equal(await text(page, "#confirm-name"), "Ana Souza");
  await until(async () => (await page.getAttribute("#confirm-job", "data-tone")) === "green", "DONE", 20000);
  assert.equal(dropped, 1);
  assert.equal((await jobsWith(peers, "Ana Souza")).length, 1);
  assertNoPageErrors(assert, kiosk);
});

test("a participant whose name is markup shows it literally and runs nothing", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { peers, kiosk, page } = r;
  await scan(page, "QR-EVIL-004");
  // Three "words": the agent offers shorter names, shown as text on the chooser.
  await visible(page, "#chooser");
  const options = await page.locator("#chooser-options button").allTextContents();
  assert.ok(options.length >= 2 && options.every((o) => o.startsWith("<img")), JSON.stringify(options));
  await page.locator("#chooser-options button").first().click();
  await visible(page, "#confirm");
  assert.equal(await text(page, "#confirm-name"), EVIL_NAME);
  await until(async () => (await peers.jobs()).length === 1, "etiqueta", 20000);
  assert.equal(await page.evaluate(() => window.__x), undefined);
  assert.equal(await page.locator("img[src=x]").count(), 0);
  assertNoPageErrors(assert, kiosk);
});
