// A code reader and a stalled agent at the kiosk, end to end: the real agent binary, a seeded
// store, the fake cloud and the fake printer. The page runs on the machine's own clock and the
// reader's keys carry the moments a reader sends them, so a page busy in the middle of a burst is
// a page really held, and a stalled agent is a process really stopped.
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { openKiosk, assertNoPageErrors } from "./lib/browser.mjs";
import { startRig, startAgent, defaultSeed, e2eAvailable, until } from "./lib/e2e_rig.mjs";
import { visible, text } from "./lib/steps.mjs";
import { readerKeys, longTaskAtKey } from "./lib/reader.mjs";

const PEOPLE = [
  { id: "p-rita", name: "Rita Alves", qr_code: "QR-RITA-150-XK" },
  { id: "p-marcos", name: "Marcos Reis", qr_code: "QR-MARCOS-250-XK" },
  { id: "p-helena", name: "Helena Prado", qr_code: "QR-HELENA-400-XK" },
  { id: "p-davi", name: "Davi Nunes", qr_code: "QR-DAVI-A1" },
  { id: "p-lia", name: "Lia Campos", qr_code: "QR-LIA-B2" },
  { id: "p-numero", name: "Bruno Tavares", qr_code: "202612345678901" },
  { id: "p-link", name: "Carla Mendes", qr_code: "https://127.0.0.1/b/qx-77" },
].map((p) => Object.assign({ document: "", email: "", phone: "", category: "Participante", company: "Delta", job_title: "" }, p));

async function rig(t) {
  if (!e2eAvailable(t)) return null;
  const seed = defaultSeed();
  seed.participants.push(...PEOPLE);
  const peers = await startRig(t, seed);
  const agent = await startAgent(t, peers);
  const kiosk = await openKiosk(t, {});
  const page = kiosk.page;
  const codes = [];
  page.on("request", (q) => {
    if (q.method() === "POST" && new URL(q.url()).pathname === "/api/v1/checkin") codes.push(q.postDataJSON().code);
  });
  await kiosk.goto(agent.url + "/");
  await visible(page, "#idle");
  return { peers, agent, kiosk, page, codes };
}

const jobsWith = async (peers, needle) => (await peers.jobs()).filter((j) => j.bytes.includes(needle));

async function confirmed(page, name) {
  await visible(page, "#confirm");
  assert.equal(await text(page, "#confirm-name"), name);
  await page.click("#confirm-done");
  await visible(page, "#idle");
}

test("a page held for 150, 250 or 400 ms in the middle of a reader's burst checks the badge in whole; two reads 300 ms apart stay two", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { peers, kiosk, page, codes } = r;
  for (const [ms, who] of [[150, PEOPLE[0]], [250, PEOPLE[1]], [400, PEOPLE[2]]]) {
    const before = codes.length;
    await longTaskAtKey(page, 7, ms);
    await readerKeys(page, who.qr_code + "\n");
    await until(() => codes.length > before, ms + " ms: check-in");
    assert.deepEqual(codes.slice(before), [who.qr_code], ms + " ms: the code sent");
    await confirmed(page, who.name);
    await until(async () => (await jobsWith(peers, who.name)).length === 1, ms + " ms: badge printed");
  }
  // Two reads without Enter whose keys the page handles together: the pause between them still
  // ends the first; the second came while the first was being checked in and is dropped.
  const [a, b] = [PEOPLE[3], PEOPLE[4]];
  const before = codes.length;
  await readerKeys(page, a.qr_code + b.qr_code, { pauses: { [a.qr_code.length]: 300 } });
  await until(() => codes.length > before, "two reads: check-in");
  await confirmed(page, a.name);
  assert.deepEqual(codes.slice(before), [a.qr_code]);
  assertNoPageErrors(assert, kiosk);
});

test("a badge that a search tab would cut or refuse is checked in whole: a long number on the CPF tab, a web address on the e-mail tab", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { kiosk, page, codes } = r;
  for (const [tab, who] of [["cpf", PEOPLE[5]], ["email", PEOPLE[6]]]) {
    const before = codes.length;
    await page.click("#btn-inscrito");
    await visible(page, "#search");
    if (tab !== "cpf") await page.click(`#search-kinds [data-kind='${tab}']`);
    await readerKeys(page, who.qr_code + "\n");
    await until(() => codes.length > before, tab + ": check-in");
    assert.deepEqual(codes.slice(before), [who.qr_code.toUpperCase()], tab);
    await confirmed(page, who.name);
  }
  assertNoPageErrors(assert, kiosk);
});

test("a reprint tapped while the agent is stalled prints nothing once the page has sent the visitor to the desk; tapped again with the agent running, it prints once", async (t) => {
  const r = await rig(t);
  if (!r) return;
  const { peers, agent, kiosk, page } = r;
  const offerReprint = async () => {
    await readerKeys(page, "QR-CAIO-003\n");
    await visible(page, "#message-action");
    assert.equal(await text(page, "#message-text"), "Caio Lima já realizou credenciamento neste evento.");
  };
  const answered = () => agent.log().match(/POST \/api\/v1\/reprint -> \d+/g) || [];
  await offerReprint();
  agent.proc.kill("SIGSTOP");
  t.after(() => agent.proc.exitCode === null && !agent.proc.signalCode && agent.proc.kill("SIGCONT"));
  await page.click("#message-action");
  await until(async () => (await page.locator("#message").isVisible()) && (await text(page, "#message-text")).startsWith("Impressão indisponível"), "a página desiste", 60000);
  assert.equal(await text(page, "#message-text"), "Impressão indisponível no momento. Por favor, procure a recepção.");
  agent.proc.kill("SIGCONT");
  // The agent goes on and handles the reprint the page gave up on: nothing is queued.
  await until(() => answered().length === 1, "a reimpressão abandonada é atendida", 60000);
  assert.deepEqual(answered(), ["POST /api/v1/reprint -> 504"]);
  await visible(page, "#idle");
  await offerReprint();
  await page.click("#message-action");
  await visible(page, "#confirm");
  await until(async () => (await page.getAttribute("#confirm-job", "data-tone")) === "green", "reimpressão impressa", 60000);
  assert.equal((await jobsWith(peers, "Caio Lima")).length, 1, "one badge, from the second tap");
  assertNoPageErrors(assert, kiosk);
});
