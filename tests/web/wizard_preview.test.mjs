// The demonstration end to end: the real installer program with -preview, its page in chromium
// through the forward page, from the code to "Concluir", with no cloud, printer, agent or
// permission; the program ends by itself and the page asked for nothing but the wizard.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { openKiosk, assertNoPageErrors } from "./lib/browser.mjs";
import {
  INSTALLER, until, within, onPanel, press, text, waitText, isHidden, typeCode, cells, rows, rowNames, tasks,
  recordRequests, openThroughForward, shootBoth, startPreviewWizard,
} from "./lib/wizard_e2e_steps.mjs";

test("the demonstration walks a newcomer from the code to Concluir", async (t) => {
  assert.ok(fs.existsSync(INSTALLER), "instalador não compilado: " + INSTALLER);
  const wizard = await startPreviewWizard(t);
  const forward = wizard.forward;

  const kiosk = await openKiosk(t);
  const { page } = kiosk;
  const asked = recordRequests(page);
  const origin = await openThroughForward(kiosk, forward);
  assert.equal(await page.title(), "Instalação do Quillora Totem");
  assert.ok(!page.url().includes("t="), "o token ficou no endereço: " + page.url());
  assert.equal(await isHidden(page, "#demo-badge"), false, "sem o selo de demonstração");

  await press(page, "welcome", "Começar");
  await typeCode(page, "abcd-2345");
  assert.equal(await cells(page), "ABCD2345");
  await onPanel(page, "preview");
  assert.equal(await text(page, "#preview-name"), "Entrada principal");
  assert.equal(await text(page, "#preview-sub"), "Expo Quillora 2026 · Autoatendimento: abre sozinho ao ligar o Windows");
  assert.deepEqual((await rows(page, "#preview-does")).map((r) => [r.title, r.sub, r.on]), [
    ["Imprime o crachá", "Com reimpressão", "true"],
    ["Cadastro na hora", "Quem chegou sem cadastro se cadastra na tela", "true"],
    ["Tela de descanso", "Depois de 25 s sem uso", "true"],
  ]);
  assert.deepEqual((await rows(page, "#preview-screen")).map((r) => [r.title, r.on]), [
    ["Ler o QR Code", "true"],
    ["Digitar o CPF", "true"],
    ["Mapa do evento", "true"],
    ["Aparência", "none"],
  ]);
  await shootBoth(page, "wizard-preview-card");

  await press(page, "preview", "Continuar");
  await onPanel(page, "printer");
  await waitText(page, "#printer-title", "Impressora reconhecida.");  // the demo printer shows up after 4 s
  assert.match(await text(page, "#printer-text"), /Zebra GC420t/);
  assert.equal(await isHidden(page, "#printer-chips"), false);
  assert.match(await text(page, "#printer-chips"), /Conectada por USB.*Sem instalar driver/);

  await press(page, "printer", "Instalar");
  await onPanel(page, "install");
  await waitText(page, "#install-title", "Instalado e conectado.");
  assert.equal(await text(page, "#install-lead"), "Tudo pronto. Este computador já segue o que o painel escolheu.");
  assert.equal(await page.locator("#install-bar").getAttribute("aria-valuenow"), "100");
  const done = await tasks(page);
  assert.deepEqual(done.map((x) => [x.id, x.state]), ["prepare", "files", "data", "service", "shortcuts", "start", "pair"].map((x) => [x, "ok"]));
  assert.equal(done.at(-1).detail, "Expo Quillora 2026 · 1.280 participantes prontos");
  assert.equal(await isHidden(page, "#consent-banner"), true);

  await onPanel(page, "done");
  assert.equal(await text(page, "#done-lead"), "Este computador está ligado ao evento e já segue o que foi escolhido no painel.");
  const summary = await rows(page, "#summary");
  assert.deepEqual(await rowNames(page, "#summary"), ["program", "totem", "event", "printer"]);
  assert.deepEqual(summary.map((r) => [r.on, r.title, r.sub]), [
    ["true", "Programa instalado", "Liga junto com o Windows"],
    ["true", "Entrada principal", "Autoatendimento: a tela abre sozinha ao ligar"],
    ["true", "Conectado ao evento", "Expo Quillora 2026"],
    ["true", "Zebra GC420t", "Reconhecida"],
  ]);
  assert.match(await text(page, "#sidebar-sub"), /^Versão \d+\.\d+\.\d+$/);
  const stages = await page.locator("#sidebar [data-stage]").evaluateAll((els) =>
    els.map((el) => [el.getAttribute("data-stage"), el.getAttribute("aria-current"), el.getAttribute("data-done")]));
  assert.deepEqual(stages.map((x) => x.slice(0, 2)), [
    ["welcome", null], ["code", null], ["computer", null], ["printer", null], ["install", null], ["done", "step"],
  ]);
  assert.deepEqual(stages.slice(0, 5).map((x) => x[2]), ["true", "true", "true", "true", "true"]);
  await press(page, "done", "Imprimir etiqueta de teste");
  await waitText(page, "#test-message", "Enviado. A etiqueta sai em instantes.");
  await shootBoth(page, "wizard-preview-done");

  await press(page, "done", "Concluir");
  await until(async () => !(await isHidden(page, "#gone-overlay")), "o aviso de instalador fechado");
  assert.match(await text(page, "#gone-overlay"), /O instalador foi fechado\./);
  assert.equal(await within(wizard.exited, 30000), 0, wizard.stderr());

  const elsewhere = asked.filter((u) => !u.startsWith(origin + "/") && u !== forward && !/^(data|blob):/.test(u));
  assert.deepEqual(elsewhere, [], "pedidos fora do assistente");
  assert.deepEqual(kiosk.outside, []);
  assertNoPageErrors(assert, kiosk);
});
