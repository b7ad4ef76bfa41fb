// The setup page against a scripted wizard: the printer screen's rules, the final screen, wizard
// texts shown as text, the closed-wizard overlay driven by the heartbeat, and the look (narrow
// window, dark palette, reduced motion). Page time moves through the browser clock; the heartbeat
// does not, so the overlay is waited for in real time.
import test from "node:test";
import assert from "node:assert/strict";
import { assertNoPageErrors } from "./lib/browser.mjs";
import { reply, held, progress, steps, printer } from "./lib/scripted_wizard.mjs";
import { until, eventually } from "./lib/steps.mjs";
import {
  EVIL, wizardSuite, settle, runFor, currentPanels, waitPanel, waitDone, waitFor, button, hasButton, press, text, isShown, rows, task, typeCode, toCode, toPreview, toPrinter, install, untilCalls, received,
} from "./lib/wizard_steps.mjs";

const rig = wizardSuite();

async function chips(page) {
  if (!(await isShown(page, "#printer-chips"))) return null;
  return page.evaluate(() => [...document.querySelector("#printer-chips").children].map((c) => c.textContent.replace(/\s+/g, " ").trim()).filter(Boolean));
}

const CONNECT = ["Conecte a impressora.", "Ligue a Zebra na tomada e o cabo USB neste computador. Ela aparece aqui sozinha."];
const USB_CHIPS = ["Conectada por USB", "Sem instalar driver"];

// [what, printers, model name shown, text on the drawn plate, "Também conectadas" line or null]
const RECOGNISED = [
  ["zebra flag", [printer({ id: "a", model: "ZD220", zebra: true })], "Zebra ZD220", "ZD220", null],
  ["manufacturer in capitals", [printer({ id: "b", manufacturer: "ZEBRA TECHNOLOGIES", model: "ZD421" })], "Zebra ZD421", "ZD421", null],
  ["model holding the brand", [printer({ id: "c", manufacturer: "Zebra Technologies", model: "zebra GC420t", zebra: true })], "zebra GC420t", "zebra GC420t", null],
  ["first word of another maker", [printer({ id: "d", manufacturer: "Brother Industries", model: "QL-800" })], "Brother QL-800", "QL-800", null],
  ["no model: the name", [printer({ id: "e", name: "Etiquetadora da sala" })], "Etiquetadora da sala", "Zebra", null],
  ["nothing at all", [printer({ id: "f" })], "Impressora USB", "Zebra", null],
  ["unidentified with a model", [printer({ id: "g", identified: false, model: "ZT230", zebra: true })], "Zebra ZT230", "ZT230", null],
  [
    "several printers",
    [printer({ id: "h", model: "ZT410", zebra: true }), printer({ id: "i", manufacturer: "Brother", model: "QL-700" }), printer({ id: "j", name: "Outra" })],
    "Zebra ZT410",
    "ZT410",
    "Também conectadas: Brother QL-700, Outra",
  ],
];

test("printer screen: polling, model names, the 9 s reading rule, other printers; leaving stops the polling", async (t) => {
  const { wizard, kiosk, page } = await rig(t);
  await toPreview(page);
  await toPrinter(page);
  assert.ok((await text(page, '[data-panel="printer"]')).includes("Passo 3 de 4"));
  await untilCalls(page, wizard, "GET", "/api/printers", 1, 500, 50);
  assert.deepEqual([await text(page, "#printer-title"), await text(page, "#printer-text")], CONNECT);
  assert.equal(await chips(page), null);
  assert.ok(!(await isShown(page, "#printer-others")));
  assert.ok(await hasButton(page, "Instalar sem impressora"));
  assert.ok(!(await hasButton(page, "Instalar")));
  await runFor(page, 1400, 50);
  assert.equal(wizard.count("GET", "/api/printers"), 1, "every 1.5 s");
  await untilCalls(page, wizard, "GET", "/api/printers", 2, 300, 50);

  for (const [what, list, name, plate, others] of RECOGNISED) {
    wizard.on("GET /api/printers", { printers: list });
    const n = wizard.count("GET", "/api/printers");
    await untilCalls(page, wizard, "GET", "/api/printers", n + 1, 2000, 100);
    // The answer counts once the wizard sent it; the page draws it a moment later (and the case
    // before left the same title up).
    await eventually(async () => {
      assert.equal(await text(page, "#printer-title"), "Impressora reconhecida.", what);
      assert.equal(await text(page, "#printer-text"), name, what);
      assert.ok((await text(page, "#printer-model")).includes(plate), what + ": " + (await text(page, "#printer-model")));
      assert.deepEqual(await chips(page), USB_CHIPS, what);
      assert.equal(await isShown(page, "#printer-others"), others !== null, what);
      if (others) assert.equal(await text(page, "#printer-others"), others, what);
      assert.ok(await hasButton(page, "Instalar"), what);
      assert.ok(!(await hasButton(page, "Instalar sem impressora")), what);
    }, 30000);
  }

  // Unidentified and without a model: read for 9 s after it appeared, then shown by its name.
  wizard.on("GET /api/printers", { printers: [printer({ id: "k", name: "USB Printer", identified: false })] });
  let n = wizard.count("GET", "/api/printers");
  await untilCalls(page, wizard, "GET", "/api/printers", n + 1, 2000, 100);
  await until(async () => (await text(page, "#printer-title")) === "Impressora conectada.", "lendo");
  assert.equal(await text(page, "#printer-text"), "Lendo o modelo direto do aparelho…");
  assert.ok((await text(page, "#printer-model")).includes("Zebra"));
  assert.ok(await hasButton(page, "Instalar"));
  await runFor(page, 8000, 1000);
  assert.equal(await text(page, "#printer-title"), "Impressora conectada.", "still within 9 s");
  await waitFor(page, async () => (await text(page, "#printer-title")) === "Impressora reconhecida.", "9 s", 3000, 250);
  assert.equal(await text(page, "#printer-text"), "USB Printer");

  // A failed poll keeps the last list; an empty list brings the plug back.
  wizard.on("GET /api/printers", reply(500, "falhou"));
  n = wizard.count("GET", "/api/printers");
  await untilCalls(page, wizard, "GET", "/api/printers", n + 2, 4000, 100);
  assert.equal(await text(page, "#printer-title"), "Impressora reconhecida.");
  wizard.on("GET /api/printers", { printers: [] });
  await waitFor(page, async () => (await text(page, "#printer-title")) === CONNECT[0], "sem impressora", 4000);
  assert.ok(await hasButton(page, "Instalar sem impressora"));

  await press(page, "Voltar");
  await waitPanel(page, "preview");
  n = wizard.count("GET", "/api/printers");
  await runFor(page, 5000, 1000);
  assert.equal(wizard.count("GET", "/api/printers"), n, "no polling off the printer screen");
  for (const c of wizard.callsTo("GET", "/api/printers")) assert.equal(c.token, wizard.token);
  assertNoPageErrors(assert, kiosk);
});

test("final screen: test label, the open button, Concluir closes with the overlay", async (t) => {
  const { wizard, kiosk, page } = await rig(t, (w) => w.on("GET /api/printers", { printers: [printer({ id: "z1", manufacturer: "Zebra Technologies", model: "ZD220", zebra: true })] }), { motion: true });
  await toPreview(page);
  await toPrinter(page);
  await until(async () => (await text(page, "#printer-title")) === "Impressora reconhecida.", "impressora");
  await install(page, wizard, "Instalar");
  await waitFor(page, () => currentPanels(page).then((p) => p === "done"), "tela final", 4000);
  assert.deepEqual((await rows(page, "#summary"))[3], { on: "true", title: "Zebra ZD220", sub: "Reconhecida" });
  assert.ok(await hasButton(page, "Concluir"));

  // Test label: disabled while sending, the outcome, enabled again 2.5 s after the call ended.
  const outcomes = [
    [{ ok: true }, "Enviado. A etiqueta sai em instantes."],
    [{ ok: false, error: "Impressora sem papel" }, "Impressora sem papel"],
    [reply(500, "falhou"), "Não foi possível imprimir."],
    [{ ok: false }, "Não foi possível imprimir."],
  ];
  for (const [answer, message] of outcomes) {
    const sending = held();
    wizard.on("POST /api/agent/test-print", () => sending.promise);
    const n = wizard.count("POST", "/api/agent/test-print");
    await press(page, "Imprimir etiqueta de teste");
    await until(() => wizard.count("POST", "/api/agent/test-print") === n + 1, "teste");
    await until(async () => (await text(page, "#test-message")) === "Enviando…", "enviando");
    assert.ok(await button(page, "Imprimir etiqueta de teste").isDisabled());
    await runFor(page, 3000, 1000);
    assert.ok(await button(page, "Imprimir etiqueta de teste").isDisabled(), "still sending");
    sending.release(answer);
    await until(async () => (await text(page, "#test-message")) === message, message);
    await runFor(page, 2400, 400);
    assert.ok(await button(page, "Imprimir etiqueta de teste").isDisabled(), "not before 2.5 s: " + message);
    await waitFor(page, () => button(page, "Imprimir etiqueta de teste").isEnabled(), "botão de teste de volta", 300, 50);
  }
  assert.deepEqual(wizard.callsTo("POST", "/api/agent/test-print")[0].body, {});

  // Open button: "Abrindo…" during the call, its text back 1.5 s after the call ended.
  const opening = held();
  wizard.on("POST /api/open-local", () => opening.promise);
  await press(page, "Abrir a tela do totem");
  await until(() => wizard.count("POST", "/api/open-local") === 1, "abrir");
  await until(() => hasButton(page, "Abrindo…"), "abrindo");
  const answered = received(page, "/api/open-local");
  opening.release(reply(500, "falhou"));
  await answered;
  await settle(page);
  await runFor(page, 1400, 350);
  assert.ok(await hasButton(page, "Abrindo…"), "not before 1.5 s");
  await waitFor(page, () => hasButton(page, "Abrir a tela do totem"), "texto de volta", 300, 50);
  assert.equal(await currentPanels(page), "done", "a failed open is ignored");

  // Concluir: disabled, "Iniciando totem…", the finish call, then the overlay.
  await press(page, "Concluir");
  await until(() => wizard.count("POST", "/api/finish") === 1, "concluir");
  await until(() => isShown(page, "#gone-overlay"), "aviso final");
  assert.ok(await button(page, "Iniciando totem…").isDisabled());
  assert.ok(await page.evaluate(() => window.__closeTries >= 1), "tries to close the window");
  assert.equal(await text(page, "#gone-overlay"), "O instalador foi fechado. Pode fechar esta janela. Para continuar, abra o QuilloraTotem-Installer de novo.");
  for (const c of wizard.calls.filter((c) => c.path.startsWith("/api/"))) {
    assert.equal(c.token, wizard.token, c.path);
    assert.match(c.contentType, /^application\/json/, c.path);
  }
  assert.deepEqual(wizard.callsTo("POST", "/api/open-local")[0].body, {});
  assert.deepEqual(wizard.callsTo("POST", "/api/finish")[0].body, {});
  assertNoPageErrors(assert, kiosk);
});

test("every text from the wizard's answers stays text and runs nothing", async (t) => {
  const { wizard, kiosk, page } = await rig(t, (w) => {
    w.queue("POST /api/code/preview", { ok: false, error: EVIL }, { ok: true, kind: "totem", event_name: EVIL, totem_name: EVIL, profile_name: EVIL, behavior: {} });
    w.on("GET /api/printers", { printers: [printer({ id: "e1", manufacturer: "Zebra", model: EVIL, zebra: true }), printer({ id: "e2", name: EVIL })] });
    w.queue("POST /api/install", { ok: true });
    w.queue("GET /api/progress", progress({ done: true, ok: false, error: EVIL, steps: { prepare: { status: "fail", detail: EVIL } } }), progress({ steps: steps("ok"), done: true, ok: true }));
    w.queue("POST /api/agent/pair", { ok: false, error: EVIL }, { ok: true, event_name: EVIL, totem_name: EVIL, participants: 3 });
    w.on("POST /api/agent/test-print", { ok: false, error: EVIL });
  });
  await toCode(page);
  await typeCode(page, "ABCD1234");
  await until(async () => (await text(page, "#code-message")) === EVIL, "erro como texto");
  await page.keyboard.press("Enter");
  await waitPanel(page, "preview");
  assert.equal(await text(page, "#preview-name"), EVIL);
  assert.equal(await text(page, "#preview-sub"), EVIL + " · Autoatendimento: abre sozinho ao ligar o Windows");
  assert.deepEqual((await rows(page, "#preview-screen")).at(-1), { on: "none", title: "Aparência", sub: EVIL });
  await toPrinter(page);
  await until(async () => (await text(page, "#printer-title")) === "Impressora reconhecida.", "impressora");
  assert.equal(await text(page, "#printer-text"), "Zebra " + EVIL);
  assert.equal(await text(page, "#printer-others"), "Também conectadas: " + EVIL);
  await install(page, wizard, "Instalar");
  await until(async () => (await text(page, "#error-banner-text")) === EVIL, "erro da instalação");
  assert.equal((await task(page, "prepare")).detail, EVIL);
  await press(page, "Tentar de novo");
  await until(async () => (await text(page, "#install-lead")) === "Ainda conectando… " + EVIL, "erro do pareamento");
  await waitFor(page, async () => (await text(page, "#install-title")) === "Instalado e conectado.", "conectado", 5000);
  assert.equal((await task(page, "pair")).detail, EVIL + " · 3 participantes prontos");
  await waitDone(page, wizard, 3000);
  const summary = await rows(page, "#summary");
  assert.equal(summary[1].title, EVIL);
  assert.equal(summary[2].sub, EVIL);
  assert.equal(summary[3].title, "Zebra " + EVIL);
  await press(page, "Imprimir etiqueta de teste");
  await until(async () => (await text(page, "#test-message")) === EVIL, "erro do teste");
  await runFor(page, 500);
  assert.equal(await page.evaluate(() => window.__x), undefined, "no markup ran");
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.equal(wizard.calls.filter((c) => c.path === "/x").length, 0, "no image was fetched");
  assertNoPageErrors(assert, kiosk);
});

test("heartbeat: it beats beside a stopped page clock; a failed beat shows the overlay within about 4 s, once", async (t) => {
  const { wizard, kiosk, page } = await rig(t);
  // The page clock stands still, yet the beats come (about every 4 s).
  await until(() => wizard.count("GET", "/api/state") >= 2, "batida do coração", 30000);
  for (const c of wizard.callsTo("GET", "/api/state")) assert.equal(c.token, wizard.token);
  assert.ok(!(await isShown(page, "#gone-overlay")));
  wizard.on("GET /api/state", reply(500, "fechado"));
  const failedAt = Date.now();
  await until(() => isShown(page, "#gone-overlay"), "aviso de instalador fechado", 30000);
  const seconds = (Date.now() - failedAt) / 1000;
  assert.ok(seconds < 30, "noticed in " + seconds + " s");
  assert.equal(await text(page, "#gone-overlay"), "O instalador foi fechado. Pode fechar esta janela. Para continuar, abra o QuilloraTotem-Installer de novo.");
  // A wizard that answers again does not take the overlay away; there is only the one.
  wizard.on("GET /api/state", { version: "1.4.0", hostname: "PC-TESTE", elevated: false, preview: false, service: "não instalado" });
  await new Promise((r) => setTimeout(r, 4500));
  await settle(page);
  assert.ok(await isShown(page, "#gone-overlay"), "the overlay stays");
  assert.equal(await page.locator("#gone-overlay").count(), 1);
  assertNoPageErrors(assert, kiosk);
  t.diagnostic("overlay after " + seconds.toFixed(1) + " s");
});

// Whether some shown element uses the colour (background, text or border).
async function usesColour(page, rgb) {
  return page.evaluate((c) => {
    for (const e of document.querySelectorAll("body *")) {
      if (e.closest("[hidden],[inert]")) continue;
      const st = getComputedStyle(e);
      if (st.display === "none" || st.visibility === "hidden") continue;
      for (const v of [st.backgroundColor, st.color, st.borderTopColor, st.fill, st.stroke, st.backgroundImage]) if (v && v.includes(c)) return true;
    }
    return false;
  }, rgb);
}

test("look: side bar of 252 px hidden under 760 px; light and dark accents; reduced motion; no text selection", async (t) => {
  const LIGHT = "rgb(0, 113, 227)";
  const DARK = "rgb(77, 163, 255)";
  const { kiosk, page } = await rig(t, null, { viewport: { width: 1000, height: 700 }, motion: true });
  assert.ok(await page.locator("#sidebar").isVisible());
  assert.equal(Math.round((await page.locator("#sidebar").boundingBox()).width), 252);
  assert.ok(await usesColour(page, LIGHT), "light accent");
  assert.ok(!(await usesColour(page, DARK)));
  const fonts = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
  assert.match(fonts, /^"Segoe UI Variable Text", "Segoe UI", .*system-ui/, fonts);
  await page.locator('[data-panel="welcome"]').getByText("Vamos preparar este computador.", { exact: true }).click({ clickCount: 3 });
  assert.equal(await page.evaluate(() => String(getSelection())), "", "text is not selectable");
  await page.setViewportSize({ width: 759, height: 700 });
  await settle(page);
  assert.ok(!(await page.locator("#sidebar").isVisible()), "hidden under 760 px");
  await page.setViewportSize({ width: 760, height: 700 });
  await settle(page);
  assert.ok(await page.locator("#sidebar").isVisible(), "shown at 760 px");
  await page.emulateMedia({ colorScheme: "dark" });
  await settle(page);
  assert.ok(await usesColour(page, DARK), "dark accent");
  assert.ok(!(await usesColour(page, LIGHT)));
  // With reduced motion the screen change animates nothing.
  await page.emulateMedia({ colorScheme: "dark", reducedMotion: "reduce" });
  await press(page, "Começar");
  let longest = 0;
  for (let i = 0; i < 8; i++) {
    longest = Math.max(longest, await page.evaluate(() => Math.max(0, ...document.getAnimations().map((a) => Number(a.effect.getTiming().duration) || 0))));
    await runFor(page, 50, 50);
  }
  assert.ok(longest <= 1, "animations cut to nothing: " + longest + " ms");
  await waitPanel(page, "code");
  assertNoPageErrors(assert, kiosk);
});
