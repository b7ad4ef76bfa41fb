// What a visitor meets around a check-in against a scripted agent: a stalled agent, a full disk, a
// busy agent, the walk-up duplicate, the page's language (its texts, its `lang`, the screensaver
// for the next person) and the walk-up review. Time moves through the browser clock.
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { startFakeAgent, readyStatus } from "./lib/fake_agent.mjs";
import { openKiosk, assertNoPageErrors, PAGE } from "./lib/browser.mjs";
import { advance, advanceUntil, visible, hidden, text, until, scan, eventually, walkUpToReview } from "./lib/steps.mjs";

const ANA = { id: "p1", name: "Ana Souza", qr_code: "QL-1" };

async function rig(t, setup, opts) {
  const agent = await startFakeAgent(PAGE);
  t.after(() => agent.close());
  agent.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, kiosk_config: { behavior: { allow_self_register: true } } } }));
  if (setup) setup(agent);
  const kiosk = await openKiosk(t, Object.assign({ clock: true }, opts || {}));
  await kiosk.goto(agent.url + "/");
  return { agent, kiosk, page: kiosk.page };
}

const pageNow = (page) => page.evaluate(() => Date.now());
// Walks of many seconds of page time, step by step, may take this long on a busy machine.
const LONG_WALK = 300000;

test("a stalled agent: each attempt carries a deadline before the page gives up, the visitor is not sent away meanwhile, and the agent waking later prints nothing", async (t) => {
  let stalled = false;
  const held = [];
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("GET /api/v1/status", () => (stalled ? "hold" : { body: readyStatus() }));
    a.on("POST /api/v1/checkin", (call) => {
      held.push(call);
      return "hold";
    });
  });
  stalled = true;
  await scan(page, "QL-1");
  await visible(page, "#processing");
  // Until the page gives up, the spinner turns without a banner sending the visitor to the desk.
  let toldAt = 0;
  await advanceUntil(
    page,
    async () => {
      if (await page.locator("#message").isVisible()) {
        toldAt = toldAt || (await pageNow(page));
        return true;
      }
      assert.equal(await page.locator("#banner").isVisible(), false, "banner while the check-in still waits: " + (await text(page, "#banner")));
      return false;
    },
    "a página desiste",
    30000,
    1000,
    LONG_WALK
  );
  assert.equal(await text(page, "#message-text"), "Totem temporariamente indisponível. Por favor, procure a recepção.");
  assert.equal(held.length, 3);
  // The agent wakes up after that and handles what it was sent: it commits a check-in only while
  // the request's deadline has not passed (a request without one is committed, as before).
  await advance(page, 1000);
  const wokeAt = await pageNow(page);
  const printed = held.filter((c) => {
    const d = Number(c.headers["x-request-deadline"]);
    return !(d > 0) || wokeAt <= d;
  });
  for (const c of held) assert.ok(Number(c.headers["x-request-deadline"]) < toldAt, "deadline " + c.headers["x-request-deadline"] + " before the visitor was told at " + toldAt);
  assert.equal(printed.length, 0, "badges printed after the visitor was sent away");
  // Once the page has given up, the banner says what the status says.
  await advanceUntil(page, () => page.locator("#banner").isVisible(), "banner", 10000);
  assertNoPageErrors(assert, kiosk);
});

test("the page's own words in the visitor's language: full disk, late answer, walk-up duplicate and busy agent", async (t) => {
  let checkin = null;
  let selfreg = null;
  const { kiosk, page } = await rig(t, (a) => {
    a.on("POST /api/v1/checkin", () => checkin);
    a.on("POST /api/v1/self-register", () => selfreg);
  });
  const DISK = { status: 507, body: { status: "storage_full", error: "falha ao gravar: database or disk is full" } };
  const LATE = { status: 504, body: { status: "deadline_passed", error: "O totem demorou demais para responder e o check-in não foi registrado. Tente de novo." } };
  const STOPPING = { status: 503, body: { status: "stopping", error: "O agente está encerrando e o check-in não foi registrado. Tente de novo." } };
  const CROWDED = { status: 503, body: { success: false, error: "o agente está recebendo dados demais ao mesmo tempo; tente de novo em instantes" } };
  const rows = [
    ["en", DISK, "The kiosk computer is out of disk space and your check-in was not registered. Please call the technical staff or go to the front desk."],
    ["es", DISK, "El computador del tótem no tiene espacio en disco y su acreditación no fue registrada. Llame al equipo técnico o diríjase a la recepción."],
    ["pt", DISK, "O computador do totem está sem espaço em disco e o credenciamento não foi registrado. Chame a equipe técnica ou procure a recepção."],
    ["en", LATE, "The kiosk took too long to answer and your check-in was not registered. Please try again."],
    ["en", STOPPING, "The kiosk is busy and your check-in was not registered. Please try again in a moment."],
    ["es", CROWDED, "El tótem está ocupado y su acreditación no fue registrada. Inténtelo de nuevo en unos instantes."],
    ["pt", STOPPING, "O totem está ocupado e o check-in não foi registrado. Tente de novo em instantes."],
  ];
  for (const [lang, answer, want] of rows) {
    checkin = answer;
    await page.click(`#lang-picker [data-lang="${lang}"]`);
    await scan(page, "QL-1");
    // A late answer is tried again while attempts remain: the message comes after the last.
    await advanceUntil(page, () => page.locator("#message").isVisible(), lang + " " + answer.status, 5000);
    assert.equal(await text(page, "#message-text"), want, lang + " " + answer.status);
    assert.equal(await page.getAttribute("#message", "data-tone"), "red");
    await advance(page, 6100);
    await visible(page, "#idle");
  }
  const walkUp = [
    ["en", { status: 409, body: { success: false, error: "Você já tem cadastro neste evento. Use o QR Code, digite seu CPF ou procure a recepção." } }, "You are already registered for this event. Use your QR code, type your CPF or go to the front desk."],
    ["es", { status: 409, body: { success: false, error: "Você já tem cadastro neste evento. Use o QR Code, digite seu CPF ou procure a recepção." } }, "Usted ya tiene registro en este evento. Use su código QR, digite su CPF o diríjase a la recepción."],
    ["en", { status: 503, body: { success: false, error: "Totem ocupado, tente de novo." } }, "The kiosk is busy and could not complete your registration right now. Please try again in a moment."],
    ["es", { status: 507, body: { success: false, status: "storage_full", error: "database or disk is full" } }, "El computador del tótem no tiene espacio en disco y su registro no fue guardado. Llame al equipo técnico o diríjase a la recepción."],
  ];
  for (const [lang, answer, want] of walkUp) {
    selfreg = answer;
    await page.click(`#lang-picker [data-lang="${lang}"]`);
    await walkUpToReview(page, "Ana Souza", "ana@x.com");
    await page.click("#sr-next");
    await until(async () => (await page.locator("#sr-fail-text").count()) === 1, want);
    assert.equal(await text(page, "#sr-fail-text"), want, lang + " " + answer.status);
    await page.click("#sr-cancel");
    await visible(page, "#idle");
  }
  assertNoPageErrors(assert, kiosk);
});

test("a check-in the agent came to too late is tried again while attempts remain, each attempt with its own deadline", async (t) => {
  const LATE = { status: 504, body: { status: "deadline_passed", error: "O totem demorou demais para responder e o check-in não foi registrado. Tente de novo." } };
  const OK = { body: { status: "success", participant: ANA, job: null } };
  let answers = [];
  const { agent, kiosk, page } = await rig(t, (a) => a.on("POST /api/v1/checkin", () => answers.shift()));
  // [the agent's answers in turn, what the visitor sees]
  const rows = [
    [[LATE, OK], "#confirm"],
    [[LATE, LATE, OK], "#confirm"],
    [[LATE, LATE, LATE], "#message"],
  ];
  for (const [given, screen] of rows) {
    answers = given.slice();
    const before = agent.callsTo("POST", "/api/v1/checkin").length;
    await scan(page, "QL-1");
    await advanceUntil(page, () => page.locator(screen).isVisible(), given.length + " answers", 5000);
    const calls = agent.callsTo("POST", "/api/v1/checkin").slice(before);
    assert.equal(calls.length, given.length);
    const deadlines = calls.map((c) => Number(c.headers["x-request-deadline"]));
    for (let i = 1; i < deadlines.length; i++) assert.ok(deadlines[i] > deadlines[i - 1], "a fresh deadline per attempt: " + deadlines);
    if (screen === "#confirm") {
      assert.equal(await text(page, "#confirm-name"), "Ana Souza");
      await page.click("#confirm-done");
    } else {
      assert.equal(await text(page, "#message-text"), "O totem demorou demais para responder e o check-in não foi registrado. Tente de novo.");
      await advance(page, 6100);
    }
    await visible(page, "#idle");
  }
  assertNoPageErrors(assert, kiosk);
});

test("a full disk reported by the status: the header stops saying the kiosk is ready until a write succeeds again", async (t) => {
  let storage = { ok: false, problem: "Sem espaço em disco no computador do totem." };
  const { kiosk, page } = await rig(t, (a) => a.on("GET /api/v1/status", () => ({ body: readyStatus({ storage }) })));
  const dot = () => page.locator("#printer-ind .dot").evaluate((e) => getComputedStyle(e).backgroundColor);
  await page.click('#lang-picker [data-lang="en"]');
  await visible(page, "#banner");
  assert.equal(await text(page, "#banner"), "The kiosk computer is out of disk space and cannot register check-ins. Please go to the front desk.");
  assert.equal(await page.getAttribute("#printer-ind", "title"), "The kiosk computer is out of disk space");
  assert.equal(await dot(), "rgb(220, 38, 38)", "red dot");
  storage = { ok: true, problem: "" };
  await advance(page, 5000);
  await hidden(page, "#banner");
  await eventually(async () => assert.equal(await page.getAttribute("#printer-ind", "title"), "Kiosk Ready"));
  assert.equal(await dot(), "rgb(16, 185, 129)", "green dot");
  assertNoPageErrors(assert, kiosk);
});

test("the page's lang follows the language; the screensaver meets the next person in the kiosk's language", async (t) => {
  let language = "";
  const { agent, kiosk, page } = await rig(t, (a) =>
    a.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, kiosk_config: { behavior: language ? { language } : {}, idle_timeout_seconds: 10 } } }))
  );
  const lang = () => page.evaluate(() => document.documentElement.lang);
  assert.equal(await lang(), "pt-BR");
  for (const [profile, home, homeLang, homeTitle] of [["", "pt", "pt-BR", "Seja bem-vindo"], ["en", "en", "en", "Welcome"]]) {
    language = profile;
    await page.evaluate(() => window.Quillora.fetchShowcaseConfig());
    await until(async () => (await lang()) === homeLang, "idioma do perfil " + home);
    // A visitor picks Spanish on the idle screen and walks away.
    await page.click('#lang-picker [data-lang="es"]');
    assert.equal(await lang(), "es");
    assert.equal(await text(page, "#ss-title"), "¡Bienvenido/a!");
    await advanceUntil(page, () => page.locator("#screensaver").isVisible(), "descanso", 15000, 500, LONG_WALK);
    assert.equal(await lang(), homeLang, "screensaver in the kiosk's language");
    assert.equal(await text(page, "#ss-start"), home === "en" ? "Get My Badge" : "Retirar Credencial");
    await page.click("#ss-start");
    await hidden(page, "#screensaver");
    assert.equal(await text(page, "#ss-title"), homeTitle);
  }
  assert.ok(agent.calls.length > 0);
  assertNoPageErrors(assert, kiosk);
});

test("the walk-up review keeps each answer beside its label and an e-mail on one line", async (t) => {
  const { kiosk, page } = await rig(t, null, { viewport: { width: 1024, height: 600 } });
  for (const [viewport, orientation] of [[{ width: 1024, height: 600 }, "horizontal"], [{ width: 1280, height: 800 }, "rotate-90"]]) {
    await page.setViewportSize(viewport);
    await page.evaluate((o) => window.Quillora.applyOrientation(o), orientation);
    await walkUpToReview(page, "Maria Aparecida Cavalcanti", "maria.aparecida.cavalcanti@exemplo.com.br");
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll("#sr-review dt")].map((dt) => {
        const dd = dt.nextElementSibling;
        const range = document.createRange();
        range.selectNodeContents(dd);
        // Layout offsets and line boxes: both hold under the page's rotation.
        return { label: dt.textContent, value: dd.textContent, sameRow: dt.offsetParent === dd.offsetParent && Math.abs(dt.offsetTop - dd.offsetTop) < 2, lines: range.getClientRects().length };
      })
    );
    assert.ok(rows.length >= 3, orientation);
    for (const r of rows) {
      assert.ok(r.sameRow, orientation + ": " + r.label + " beside " + r.value);
      assert.equal(r.lines, 1, orientation + ": " + r.value + " on one line");
    }
    await page.click("#sr-cancel");
    await visible(page, "#idle");
  }
  assertNoPageErrors(assert, kiosk);
});
