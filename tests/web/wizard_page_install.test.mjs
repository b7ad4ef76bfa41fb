// The setup page's installation and pairing against a scripted wizard: the permission banner, the
// task list and bar, refused and failed installs, an already paired computer, and the pairing
// loop. Page time moves through the browser clock.
import test from "node:test";
import assert from "node:assert/strict";
import { assertNoPageErrors } from "./lib/browser.mjs";
import { reply, held, progress, steps, printer, INSTALLED, PAIRED } from "./lib/scripted_wizard.mjs";
import { until, eventually } from "./lib/steps.mjs";
import {
  wizardSuite, settle, runFor, currentPanels, waitPanel, waitDone, waitFor, button, press, text, isShown, cells, codeState, focused, rows, tasks, task, stages, typeCode, toCode, toPreview, toPrinter, install, untilCalls, answered, waitQuiet, hasButton,
} from "./lib/wizard_steps.mjs";

const rig = wizardSuite();

const LABELS = {
  prepare: "Preparar o computador",
  files: "Copiar o programa",
  data: "Proteger os dados",
  service: "Ligar junto com o Windows",
  shortcuts: "Criar os atalhos",
  start: "Iniciar o totem",
  pair: "Conectar ao evento",
};
const INSTALLING = ["Instalando…", "Não precisa fazer nada. Isso leva menos de um minuto."];
const WAITING = ["Aguardando a permissão…", "Aceite a janela do Windows para continuar."];
const PAIRED_LEAD = "Este computador está ligado ao evento e já segue o que foi escolhido no painel.";
const UNPAIRED_LEAD = "O programa está instalado. Falta conectar ao evento: abra a tela do totem e digite um código.";
const NEW_CODE_LEAD = "O programa já está instalado. Gere outro código no painel (Totens → Adicionar totem) e digite aqui.";
const NOT_YET = "O programa do totem ainda não respondeu. Tente de novo em instantes.";

async function heading(page) {
  return [await text(page, "#install-title"), await text(page, "#install-lead")];
}

async function bar(page) {
  return Number(await page.getAttribute("#install-bar", "aria-valuenow"));
}

// Moves page time until the progress has been asked `n` times, then lets the page show it. The
// wizard counts a call as it sends the answer: what the answer changes is waited for (eventually).
// Page time stands still while a poll is on its way: the page polls on an interval that runs from
// the install's start, so a step taken while a slow call travels would bring the next poll early.
async function poll(page, wizard, n) {
  const calls = () => wizard.callsTo("GET", "/api/progress");
  for (let used = 0; ; used += 50) {
    await answered(page, wizard, "/api/progress");
    if (calls().length >= n) break;
    if (used >= 1500) throw new Error("esperando " + n + " consultas de progresso");
    await page.clock.runFor(50);
  }
  await settle(page);
}

test("no kind: manual screen, yet the install pairs with the code; the permission banner shows exactly while waiting", async (t) => {
  const { wizard, kiosk, page } = await rig(t, (w) => w.on("POST /api/code/preview", { ok: true }), { motion: true });
  await toPreview(page, "abcd2345", "manual");
  const manual = await text(page, '[data-panel="manual"]');
  for (const s of ["Passo 2 de 4", "Como este computador será usado?", "Sem código, você escolhe aqui. Depois de instalado, conecte ao evento pela tela do totem.", "Autoatendimento", "A tela do totem abre sozinha quando o Windows liga. O participante faz o próprio credenciamento.", "Balcão da recepção", "Não abre tela sozinho. A equipe imprime os crachás pelo painel, de qualquer notebook ou celular."])
    assert.ok(manual.includes(s), s);
  await page.locator('[data-panel="manual"]').getByText("Balcão da recepção", { exact: true }).click();
  assert.ok(await page.locator('input[name="mode"][value="balcao"]').isChecked());
  await toPrinter(page);
  assert.equal(await text(page, "#printer-title"), "Conecte a impressora.");
  // "Voltar" goes back to the manual screen when the preview had no kind.
  await press(page, "Voltar");
  await waitPanel(page, "manual");
  await toPrinter(page);

  wizard.queue(
    "GET /api/progress",
    progress({ mode: "balcao", waiting: true }),
    reply(500, "falhou"),
    progress({ mode: "balcao", steps: { prepare: { status: "run", detail: "Procurando uma versão anterior" } } }),
    progress({ mode: "balcao", steps: { prepare: { status: "ok" }, files: { status: "ok" }, data: { status: "warn", detail: "Pasta já existia" }, service: { status: "run" } } }),
    progress({ mode: "balcao", waiting: true, steps: { prepare: { status: "ok" }, files: { status: "ok" }, data: { status: "warn" }, service: { status: "run" } } }),
    progress({ mode: "balcao", steps: steps("ok"), done: true, ok: true, result: { healthy: true, migrated: false, version: "1.4.0" } })
  );
  const pairing = held();
  wizard.on("POST /api/agent/pair", () => pairing.promise);
  await press(page, "Instalar sem impressora");
  await waitPanel(page, "install");
  await until(() => wizard.count("POST", "/api/install") === 1, "instalar");
  assert.deepEqual(wizard.callsTo("POST", "/api/install")[0].body, { mode: "balcao" });
  assert.ok((await text(page, '[data-panel="install"]')).includes("Passo 4 de 4"));
  assert.equal((await stages(page)).install, "current");

  // First poll at once: waiting.
  await poll(page, wizard, 1);
  assert.deepEqual(
    (await tasks(page)).map((x) => [x.id, x.label, x.state]),
    Object.entries(LABELS).map(([id, label]) => [id, label, "pending"])
  );
  assert.equal(await bar(page), 0);
  await until(() => isShown(page, "#consent-banner"), "aviso de permissão");
  assert.deepEqual(await heading(page), WAITING);
  const banner = await text(page, "#consent-banner");
  assert.ok(banner.includes("Aceite a janela do Windows"), banner);
  assert.ok(banner.includes("Uma janela pediu permissão para instalar. Clique em Sim para continuar. Se ela não apareceu, olhe na barra de tarefas."), banner);
  assert.ok(!(await isShown(page, "#error-banner")));
  // Nothing polls again before 700 ms; a failed poll changes nothing.
  await runFor(page, 600, 50);
  assert.equal(wizard.count("GET", "/api/progress"), 1);
  await poll(page, wizard, 2);
  assert.ok(await isShown(page, "#consent-banner"), "a failed poll is skipped");
  assert.deepEqual(await heading(page), WAITING);
  // No longer waiting: the banner goes, the steps show.
  await poll(page, wizard, 3);
  await until(async () => !(await isShown(page, "#consent-banner")), "aviso some");
  assert.deepEqual(await heading(page), INSTALLING);
  assert.deepEqual(await task(page, "prepare"), { id: "prepare", state: "run", label: LABELS.prepare, detail: "Procurando uma versão anterior" });
  await poll(page, wizard, 4);
  await eventually(async () => {
    assert.deepEqual((await tasks(page)).map((x) => x.state), ["ok", "ok", "warn", "run", "pending", "pending", "pending"]);
    assert.equal((await task(page, "data")).detail, "Pasta já existia");
    assert.equal(await bar(page), 43, "3 of 7 tasks ok or warn");
  }, 30000);
  // Waiting again: the banner is back.
  await poll(page, wizard, 5);
  await eventually(async () => {
    assert.ok(await isShown(page, "#consent-banner"));
    assert.deepEqual(await heading(page), WAITING);
  }, 30000);
  // Done: the banner goes, the pairing starts with the held code.
  await poll(page, wizard, 6);
  await until(() => wizard.count("POST", "/api/agent/pair") === 1, "pareamento");
  assert.deepEqual(wizard.callsTo("POST", "/api/agent/pair")[0].body, { code: "ABCD2345" });
  await settle(page);
  assert.ok(!(await isShown(page, "#consent-banner")));
  assert.deepEqual(await heading(page), ["Conectando ao evento…", "O totem está recebendo o que o painel escolheu."]);
  assert.deepEqual(await task(page, "pair"), { id: "pair", state: "run", label: LABELS.pair, detail: "Baixando a lista de participantes" });
  assert.equal(await bar(page), 86, "6 of 7");
  pairing.release(PAIRED);
  await until(async () => (await text(page, "#install-title")) === "Instalado e conectado.", "conectado");
  assert.equal(await text(page, "#install-lead"), "Tudo pronto. Este computador já segue o que o painel escolheu.");
  assert.deepEqual(await task(page, "pair"), { id: "pair", state: "ok", label: LABELS.pair, detail: "Feira Teste · 1.280 participantes prontos" });
  assert.equal(await bar(page), 100);
  // The final screen 1.5 s later, after the agent was asked again; the polling has stopped.
  const agentCalls = wizard.count("GET", "/api/agent");
  const polls = wizard.count("GET", "/api/progress");
  await runFor(page, 1400, 50);
  assert.equal(await currentPanels(page), "install");
  await waitDone(page, wizard, 1000);
  assert.ok(wizard.count("GET", "/api/agent") > agentCalls, "agent state refreshed");
  assert.equal(wizard.count("GET", "/api/progress"), polls, "no poll after done");
  assert.equal(wizard.count("POST", "/api/install"), 1);
  assert.equal(await text(page, "#done-lead"), PAIRED_LEAD);
  assert.ok((await text(page, '[data-panel="done"]')).includes("Tudo pronto."));
  assert.deepEqual(await rows(page, "#summary"), [
    { on: "true", title: "Programa instalado", sub: "Liga junto com o Windows" },
    { on: "true", title: "Entrada principal", sub: "Balcão: a equipe usa" },
    { on: "true", title: "Conectado ao evento", sub: "Feira Teste" },
    { on: "false", title: "Nenhuma impressora", sub: "Dá para conectar depois" },
  ]);
  assert.deepEqual(await stages(page), { welcome: "done", code: "done", computer: "done", printer: "done", install: "done", done: "current" });
  assert.ok(!(await hasButton(page, "Imprimir etiqueta de teste")), "no test without a printer");
  assert.ok(await button(page, "Abrir a tela do totem").isVisible());
  assertNoPageErrors(assert, kiosk);
});

test("already paired: Atualizar goes straight to the printer, installs without pairing", async (t) => {
  const agent = { online: true, paired: true, event_name: "Feira Antiga", hostname: "PC-TESTE", printers: [] };
  const { wizard, kiosk, page } = await rig(t, (w) => w.on("GET /api/agent", agent));
  await press(page, "Atualizar");
  await waitPanel(page, "printer");
  await press(page, "Voltar");
  await waitPanel(page, "welcome");
  await press(page, "Atualizar");
  await waitPanel(page, "printer");
  await install(page, wizard);
  assert.deepEqual((await tasks(page)).map((x) => x.id), ["prepare", "files", "data", "service", "shortcuts", "start"]);
  await until(async () => (await text(page, "#install-title")) === "Instalado.", "instalado");
  assert.equal(await text(page, "#install-lead"), "Atualizado. Este computador continua ligado ao evento.");
  assert.equal(await bar(page), 100);
  const agentCalls = wizard.count("GET", "/api/agent");
  await runFor(page, 1150, 50);
  assert.equal(await currentPanels(page), "install", "not before 1.3 s");
  await waitDone(page, wizard, 1000);
  assert.ok(wizard.count("GET", "/api/agent") > agentCalls);
  assert.equal(await text(page, "#done-lead"), PAIRED_LEAD);
  const summary = await rows(page, "#summary");
  assert.deepEqual(summary[1], { on: "true", title: "Totem", sub: "Autoatendimento: a tela abre sozinha ao ligar" });
  assert.equal(summary[2].title, "Conectado ao evento");
  assert.equal(summary[2].on, "true");
  assert.ok(await button(page, "Abrir a tela do totem").isVisible());
  assert.equal(wizard.count("POST", "/api/code/preview"), 0);
  assert.equal(wizard.count("POST", "/api/agent/pair"), 0);
  assertNoPageErrors(assert, kiosk);
});

test("without a code: no pair task; a migrated install counts as paired", async (t) => {
  for (const [migrated, lead, event, open] of [
    [false, UNPAIRED_LEAD, { on: "false", title: "Evento ainda não conectado", sub: "Abra a tela do totem para conectar" }, "Abrir e conectar ao evento"],
    [true, PAIRED_LEAD, null, "Abrir a tela do totem"],
  ]) {
    const { wizard, kiosk, page } = await rig(t, (w) => w.on("GET /api/progress", progress({ steps: steps("ok"), done: true, ok: true, result: { healthy: true, migrated, version: "1.4.0" } })));
    await toCode(page);
    await press(page, "Não tenho um código");
    await waitPanel(page, "manual");
    await toPrinter(page);
    await install(page, wizard);
    assert.deepEqual((await tasks(page)).map((x) => x.id), ["prepare", "files", "data", "service", "shortcuts", "start"], "no pair task without a code");
    await until(async () => (await text(page, "#install-title")) === "Instalado.", "instalado");
    assert.equal(await text(page, "#install-lead"), "O programa está pronto.");
    assert.deepEqual(wizard.callsTo("POST", "/api/install")[0].body, { mode: "totem" });
    await waitDone(page, wizard, 2000);
    assert.equal(await text(page, "#done-lead"), lead, "migrated " + migrated);
    if (event) assert.deepEqual((await rows(page, "#summary"))[2], event);
    assert.ok(await button(page, open).isVisible(), open);
    assert.equal(wizard.count("POST", "/api/agent/pair"), 0);
    assertNoPageErrors(assert, kiosk);
    await kiosk.close();
  }
});

test("a printer the installed agent reports is on the final screen with its test button", async (t) => {
  const { wizard, kiosk, page } = await rig(t, (w) =>
    w.on("GET /api/agent", () =>
      w.machine.installed ? { online: true, paired: w.machine.paired, event_name: w.machine.event, printers: [printer({ id: "usb-9", manufacturer: "Zebra Technologies", model: "GC420t", zebra: true })] } : { online: false, paired: false, printers: [] }
    )
  );
  await toPreview(page);
  await toPrinter(page);
  await install(page, wizard);
  await waitDone(page, wizard, 3000);
  assert.deepEqual((await rows(page, "#summary"))[3], { on: "true", title: "Zebra GC420t", sub: "Reconhecida" });
  assert.ok(await hasButton(page, "Imprimir etiqueta de teste"));
  assertNoPageErrors(assert, kiosk);
});

async function assertError(page, title, bannerTitle, message, what) {
  await until(async () => (await text(page, "#install-title")) === title, what + ": " + title);
  assert.equal(await text(page, "#install-lead"), "Nada foi perdido. Você pode tentar de novo.", what);
  assert.ok(await isShown(page, "#error-banner"), what);
  assert.ok(!(await isShown(page, "#consent-banner")), what);
  assert.equal(await text(page, "#error-banner-title"), bannerTitle, what);
  assert.equal(await text(page, "#error-banner-text"), message, what);
  assert.ok(await button(page, "Voltar").isVisible(), what);
  assert.ok(await button(page, "Tentar de novo").isVisible(), what);
}

test("an install that cannot start (409, ok false, failed call): could not start; Voltar and Tentar de novo", async (t) => {
  const { wizard, kiosk, page } = await rig(t);
  await toPreview(page);
  await toPrinter(page);
  const refusals = [
    reply(409, { ok: false, error: "A instalação já está em andamento." }),
    { ok: false, error: "Escolha o tipo de computador." },
    reply(500, "falhou"),
  ];
  let first = true;
  for (const r of refusals) {
    const what = JSON.stringify(r);
    wizard.on("POST /api/install", r);
    const n = wizard.count("POST", "/api/install");
    if (first) await press(page, "Instalar sem impressora");
    else await press(page, "Tentar de novo");
    await until(() => wizard.count("POST", "/api/install") === n + 1, "instalar " + what);
    await assertError(page, "Não foi possível instalar.", "Detalhes", "Não foi possível iniciar a instalação.", what);
    await runFor(page, 1500, 500);
    assert.equal(wizard.count("GET", "/api/progress"), 0, "no progress without an install: " + what);
    if (first) {
      await press(page, "Voltar");
      await waitPanel(page, "printer");
      await press(page, "Instalar sem impressora");
      await waitPanel(page, "install");
      await until(() => wizard.count("POST", "/api/install") === n + 2, "instalar de novo");
      await assertError(page, "Não foi possível instalar.", "Detalhes", "Não foi possível iniciar a instalação.", what);
      first = false;
    }
  }
  // Then it starts: the screen is reset and the install goes through.
  wizard.on("POST /api/install", { ok: true });
  await press(page, "Tentar de novo");
  await waitFor(page, async () => (await text(page, "#install-title")) === "Instalado e conectado.", "instalado", 5000);
  assert.ok(!(await isShown(page, "#error-banner")));
  assert.ok(!(await hasButton(page, "Tentar de novo")));
  assertNoPageErrors(assert, kiosk);
});

test("done and not ok: denied gives the permission wording, otherwise the generic one; Tentar de novo starts over", async (t) => {
  const { wizard, kiosk, page } = await rig(t);
  await toPreview(page);
  await toPrinter(page);
  const refusedText = "O Windows pediu permissão e ela não foi concedida. Tente de novo e escolha Sim.";
  const stalled = "A instalação parou de responder. Feche e abra o instalador de novo.";
  const cases = [
    [progress({ done: true, ok: false, denied: true, error: refusedText }), "Falta a sua permissão.", "O Windows não recebeu a permissão", refusedText],
    [progress({ done: true, ok: false, error: stalled, steps: { prepare: { status: "ok" }, files: { status: "fail", detail: "sem espaço no disco" } } }), "Não foi possível instalar.", "Detalhes", stalled],
    [progress({ done: true, ok: false }), "Não foi possível instalar.", "Detalhes", "Algo deu errado na instalação."],
    [progress({ done: true, ok: false, denied: true }), "Falta a sua permissão.", "O Windows não recebeu a permissão", "Algo deu errado na instalação."],
  ];
  let first = true;
  for (const [final, title, bannerTitle, message] of cases) {
    const what = title + " / " + message;
    wizard.queue("GET /api/progress", progress({ waiting: true }), final);
    const installs = wizard.count("POST", "/api/install");
    const polls = wizard.count("GET", "/api/progress");
    await press(page, first ? "Instalar sem impressora" : "Tentar de novo");
    first = false;
    await until(() => wizard.count("POST", "/api/install") === installs + 1, "instalar");
    await poll(page, wizard, polls + 1);
    await eventually(async () => {
      assert.ok(await isShown(page, "#consent-banner"), what);
      assert.ok(!(await isShown(page, "#error-banner")), "reset: " + what);
      assert.ok((await tasks(page)).every((x) => x.state === "pending"), "reset: " + what);
    }, 30000);
    await poll(page, wizard, polls + 2);
    await eventually(async () => {
      await assertError(page, title, bannerTitle, message, what);
      if (message === stalled) {
        assert.deepEqual((await task(page, "files")), { id: "files", state: "fail", label: LABELS.files, detail: "sem espaço no disco" });
        assert.equal(await bar(page), 14, "1 of 7");
      }
    }, 30000);
    await runFor(page, 2000, 500);
    assert.equal(wizard.count("GET", "/api/progress"), polls + 2, "polling stops: " + what);
  }
  await press(page, "Voltar");
  await waitPanel(page, "printer");
  assert.equal(wizard.count("POST", "/api/agent/pair"), 0);
  assertNoPageErrors(assert, kiosk);
});

test("a late progress answer: done is handled once, one pairing", async (t) => {
  const late = held();
  const { wizard, kiosk, page } = await rig(t, (w) => w.on("GET /api/progress", () => (w.count("GET", "/api/progress") === 1 ? late.promise : INSTALLED)));
  await toPreview(page);
  await toPrinter(page);
  await press(page, "Instalar sem impressora");
  await waitPanel(page, "install");
  await until(() => wizard.count("GET", "/api/progress") === 1, "primeira pergunta");
  // Meanwhile the page may ask again (its answers say done at once); the late answer comes last.
  await runFor(page, 2100, 100);
  late.release(INSTALLED);
  await until(async () => (await text(page, "#install-title")) === "Instalado e conectado.", "conectado");
  await runFor(page, 3000, 500);
  assert.equal(wizard.count("POST", "/api/agent/pair"), 1, "done handled once");
  assert.equal(wizard.count("POST", "/api/install"), 1);
  await waitDone(page, wizard, 2000);
  assertNoPageErrors(assert, kiosk);
});

// Code → preview → printer → install, until the pairing has been tried once.
async function installAndPair(page, wizard) {
  await toPreview(page);
  await toPrinter(page);
  await install(page, wizard);
  await until(() => wizard.callsTo("POST", "/api/agent/pair").some((c) => c.status !== undefined), "primeiro pareamento");
  await settle(page);
}

test("pairing: an answer lost on the way counts once the agent says it is paired", async (t) => {
  const { wizard, kiosk, page } = await rig(t, (w) => {
    w.on("POST /api/agent/pair", reply(502, "sem resposta"));
    w.on("GET /api/agent", () => (w.count("POST", "/api/agent/pair") ? { online: true, paired: true, event_name: "Feira do Agente", printers: [] } : { online: false, paired: false, printers: [] }));
  });
  await installAndPair(page, wizard);
  await until(async () => (await text(page, "#install-title")) === "Instalado e conectado.", "conectado pelo estado do agente");
  assert.deepEqual(await task(page, "pair"), { id: "pair", state: "ok", label: LABELS.pair, detail: "Feira do Agente · Lista de participantes chegando em segundo plano" });
  await waitDone(page, wizard, 2000);
  assert.equal(wizard.count("POST", "/api/agent/pair"), 1);
  assert.equal(await text(page, "#done-lead"), PAIRED_LEAD);
  assertNoPageErrors(assert, kiosk);
});

test("pairing: errors show in the lead and retry every 3 s; a definitive refusal asks for a new code that pairs without reinstalling", async (t) => {
  const waitMore = "O programa do totem ainda não respondeu. Espere alguns segundos e tente de novo.";
  const expired = "Este código expirou. Gere um novo no painel (Totens → Adicionar totem).";
  const { wizard, kiosk, page } = await rig(t, (w) => w.queue("POST /api/agent/pair", { ok: false, error: waitMore }, { ok: false, definitive: true, error: expired }));
  await installAndPair(page, wizard);
  await until(async () => (await text(page, "#install-lead")) === "Ainda conectando… " + waitMore, "erro no subtítulo");
  assert.equal((await task(page, "pair")).state, "run");
  await runFor(page, 2900, 50);
  assert.equal(wizard.count("POST", "/api/agent/pair"), 1, "not before 3 s");
  await untilCalls(page, wizard, "POST", "/api/agent/pair", 2, 500, 50);
  await until(async () => (await text(page, "#install-title")) === "O código não vale mais.", "recusa definitiva");
  assert.equal(await text(page, "#install-lead"), NEW_CODE_LEAD);
  assert.deepEqual(await task(page, "pair"), { id: "pair", state: "fail", label: LABELS.pair, detail: expired });
  assert.ok(await button(page, "Digitar outro código").isVisible());
  assert.ok(!(await hasButton(page, "Conectar de novo")));
  assert.ok(wizard.count("GET", "/api/agent") >= 3, "the agent is asked after each attempt");
  await runFor(page, 4000, 200);
  assert.equal(wizard.count("POST", "/api/agent/pair"), 2, "a definitive refusal ends the loop");

  // A new code: retitled code screen; a refusal there shows on the cells; the next pairs at once.
  await press(page, "Digitar outro código");
  await waitPanel(page, "code");
  assert.equal(await text(page, "#code-title"), "Digite um código novo.");
  assert.equal(await text(page, "#code-lead"), NEW_CODE_LEAD);
  assert.ok(await button(page, "Conectar depois").isVisible());
  assert.ok(!(await hasButton(page, "Não tenho um código")));
  assert.equal(await cells(page), "");
  const notFound = "Código não encontrado. Confira os números e tente de novo.";
  wizard.queue("POST /api/agent/pair", { ok: false, definitive: true, error: notFound });
  await typeCode(page, "outr2345");
  await until(async () => (await text(page, "#code-message")) === "Código certo.", "código certo");
  await runFor(page, 400, 50);
  assert.equal(wizard.count("POST", "/api/agent/pair"), 2, "pairs 500 ms after the check");
  await untilCalls(page, wizard, "POST", "/api/agent/pair", 3, 300, 50);
  assert.deepEqual(wizard.callsTo("POST", "/api/agent/pair")[2].body, { code: "OUTR2345" });
  await until(async () => (await text(page, "#code-message")) === notFound, "recusa no código");
  assert.equal(await codeState(page), "bad");
  assert.equal(await currentPanels(page), "code");

  // The field keeps the refused code; typing over it checks and pairs again.
  const pairing = held();
  wizard.on("POST /api/agent/pair", () => pairing.promise);
  await waitFor(page, async () => (await focused(page)) === "code-input", "foco de volta", 600);
  for (let i = 0; i < 8; i++) await page.keyboard.press("Backspace");
  assert.equal(await cells(page), "");
  await page.keyboard.type("novo2345");
  await until(() => wizard.count("POST", "/api/code/preview") === 3, "nova conferência");
  await waitFor(page, () => wizard.count("POST", "/api/agent/pair") === 4, "novo pareamento", 1000, 50);
  assert.deepEqual(wizard.callsTo("POST", "/api/agent/pair")[3].body, { code: "NOVO2345" });
  await until(async () => (await text(page, "#code-message")) === "Conectando ao evento…", "conectando no código");
  pairing.release({ ok: true, event_name: "Feira Nova", totem_name: "Totem Novo", participants: 0, syncing: false });
  await until(async () => (await text(page, "#code-message")) === "Conectado a Feira Nova.", "conectado no código");
  await runFor(page, 800, 50);
  assert.equal(await currentPanels(page), "code", "not before 0.9 s");
  await waitDone(page, wizard, 500);
  assert.equal(wizard.count("POST", "/api/install"), 1, "the install is not repeated");
  assert.equal(await text(page, "#done-lead"), PAIRED_LEAD);
  const summary = await rows(page, "#summary");
  assert.deepEqual(summary[1], { on: "true", title: "Totem Novo", sub: "Autoatendimento: a tela abre sozinha ao ligar" });
  assert.deepEqual(summary[2], { on: "true", title: "Conectado ao evento", sub: "Feira Nova" });
  assertNoPageErrors(assert, kiosk);
});

test("pairing: a bare success takes the preview's names and is ready to check in", async (t) => {
  const { wizard, kiosk, page } = await rig(t, (w) => w.on("POST /api/agent/pair", { ok: true }));
  await installAndPair(page, wizard);
  await until(async () => (await text(page, "#install-title")) === "Instalado e conectado.", "conectado");
  assert.equal((await task(page, "pair")).detail, "Feira Teste · Pronto para credenciar");
  await waitDone(page, wizard, 2000);
  const summary = await rows(page, "#summary");
  assert.deepEqual(summary[1], { on: "true", title: "Entrada principal", sub: "Autoatendimento: a tela abre sozinha ao ligar" });
  assert.deepEqual(summary[2], { on: "true", title: "Conectado ao evento", sub: "Feira Teste" });
  assertNoPageErrors(assert, kiosk);
});

test("pairing: after a refusal, Conectar depois leads to the final screen unpaired", async (t) => {
  const { wizard, kiosk, page } = await rig(t, (w) => {
    w.on("POST /api/code/preview", { ok: true, kind: "balcao", event_name: "Feira B" });
    w.on("POST /api/agent/pair", { ok: false, definitive: true, error: "Código não encontrado. Confira os números e tente de novo." });
  });
  await installAndPair(page, wizard);
  assert.deepEqual(wizard.callsTo("POST", "/api/install")[0].body, { mode: "balcao" }, "a desk's preview installs a desk");
  await until(async () => (await text(page, "#install-title")) === "O código não vale mais.", "recusa");
  await press(page, "Digitar outro código");
  await waitPanel(page, "code");
  await press(page, "Conectar depois");
  await waitDone(page, wizard);
  assert.equal(await text(page, "#done-lead"), UNPAIRED_LEAD);
  assert.deepEqual((await rows(page, "#summary"))[1], { on: "true", title: "Balcão da recepção", sub: "Balcão: a equipe usa" });
  assert.ok(await button(page, "Abrir e conectar ao evento").isVisible());
  assert.equal(wizard.count("POST", "/api/agent/pair"), 1);
  assertNoPageErrors(assert, kiosk);
});

test("pairing: a cloud the agent will not trust ends the loop at once with the reason, the code kept", async (t) => {
  const refused = "O totem recusou o pareamento: a nuvem encontrada não é de confiança para receber a credencial do totem (não foi indicada na instalação nem é a nuvem oficial). Use a nuvem oficial ou peça ao suporte para indicar o endereço da nuvem.";
  const { wizard, kiosk, page } = await rig(t, (w) => w.on("POST /api/agent/pair", { ok: false, definitive: false, cloud_refused: true, error: refused }));
  await installAndPair(page, wizard);
  await until(async () => (await text(page, "#install-title")) === "Instalado, mas a nuvem foi recusada.", "nuvem recusada");
  assert.equal(await text(page, "#install-lead"), "O código continua valendo. Depois que o suporte indicar a nuvem, toque em “Conectar de novo”.");
  assert.deepEqual(await task(page, "pair"), { id: "pair", state: "fail", label: LABELS.pair, detail: refused });
  assert.ok(await button(page, "Conectar de novo").isVisible());
  assert.ok(!(await hasButton(page, "Digitar outro código")));
  await runFor(page, 4000, 200);
  assert.equal(wizard.count("POST", "/api/agent/pair"), 1, "no retry");
  assertNoPageErrors(assert, kiosk);
});

test("pairing: failures without a definitive answer stop after 120 s; Conectar de novo pairs again", async (t) => {
  const offline = "Sem conexão com a internet. Verifique a rede deste computador e tente de novo.";
  const { wizard, kiosk, page } = await rig(t, (w) => w.on("POST /api/agent/pair", { ok: false, error: offline }));
  await installAndPair(page, wizard);
  const used = await waitQuiet(page, wizard, async () => (await text(page, "#install-title")) === "Instalado, falta só conectar.", "120 s", 125000, 1000);
  assert.ok(used >= 117000, "gives up after 120 s, not before: " + used);
  const attempts = wizard.count("POST", "/api/agent/pair");
  assert.ok(attempts >= 38 && attempts <= 41, "attempts every 3 s for 120 s: " + attempts);
  assert.equal(await text(page, "#install-lead"), "O programa está instalado e o código continua valendo. Toque em “Conectar de novo”.");
  assert.deepEqual(await task(page, "pair"), { id: "pair", state: "fail", label: LABELS.pair, detail: NOT_YET });
  assert.ok(await button(page, "Conectar de novo").isVisible());
  assert.ok(!(await hasButton(page, "Digitar outro código")));
  await runFor(page, 6000, 500);
  assert.equal(wizard.count("POST", "/api/agent/pair"), attempts, "the loop has ended");

  const pairing = held();
  wizard.on("POST /api/agent/pair", () => pairing.promise);
  await press(page, "Conectar de novo");
  await until(() => wizard.count("POST", "/api/agent/pair") === attempts + 1, "de novo");
  await settle(page);
  assert.deepEqual(await task(page, "pair"), { id: "pair", state: "run", label: LABELS.pair, detail: "Conectando" });
  assert.ok(!(await hasButton(page, "Conectar de novo")), "its buttons hide");
  pairing.release({ ...PAIRED, participants: 0, syncing: true });
  await until(async () => (await text(page, "#install-title")) === "Instalado e conectado.", "conectado");
  assert.equal((await task(page, "pair")).detail, "Feira Teste · Lista de participantes chegando em segundo plano");
  assert.equal(wizard.count("POST", "/api/install"), 1);
  assertNoPageErrors(assert, kiosk);
});
