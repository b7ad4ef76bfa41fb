// The setup page against a scripted wizard: start-up, the token, code entry and its check, and
// the preview of what the code makes of this computer. Page time moves through the browser clock.
import test from "node:test";
import assert from "node:assert/strict";
import { assertNoPageErrors } from "./lib/browser.mjs";
import { reply, held, PREVIEW } from "./lib/scripted_wizard.mjs";
import { until } from "./lib/steps.mjs";
import {
  EVIL, wizardSuite, settle, runFor, currentPanels, waitPanel, waitFor, button, press, text, isShown, cells, codeState, focused, rows, stages, typeCode, toCode,
} from "./lib/wizard_steps.mjs";

const rig = wizardSuite();

const STATE = { version: "1.4.0", hostname: "PC-TESTE", elevated: false, preview: false, service: "não instalado" };
const UNPAIRED = { online: false, paired: false, printers: [] };
const INSTALL_NOTE = "Já existe uma instalação neste computador. Ela será atualizada.";
const WELCOME = [
  "Olá",
  "Vamos preparar este computador.",
  "Você só precisa do código que aparece no painel. O resto o totem já sabe: o painel escolheu o que ele vai fazer.",
  "Um código e pronto",
  "Impressora sem driver",
  "Muda na hora pelo painel",
];
const SIDEBAR = ["Boas-vindas", "Código", "Este computador", "Impressora", "Instalação", "Pronto", "Precisa de ajuda?"];
const pairedNote = (event) => "Este computador já está ligado a " + event + ". Vamos só atualizar o programa: não precisa digitar código.";

test("start: version, demonstration badge, notes of an existing or paired install; the token leaves the address", async (t) => {
  const cases = [
    // state, agent, side bar subtitle, badge, note (null: hidden), start button
    [STATE, UNPAIRED, "Versão 1.4.0", false, null, "Começar"],
    [{ ...STATE, version: "", preview: true, service: "indisponível" }, UNPAIRED, "Instalação", true, null, "Começar"],
    [{ ...STATE, service: "em execução" }, UNPAIRED, "Versão 1.4.0", false, INSTALL_NOTE, "Começar"],
    [{ ...STATE, service: "parado", version: EVIL }, { online: true, paired: true, event_name: EVIL, printers: [] }, "Versão " + EVIL, false, pairedNote(EVIL), "Atualizar"],
    [STATE, { online: true, paired: true, printers: [] }, "Versão 1.4.0", false, pairedNote("um evento"), "Atualizar"],
  ];
  for (const [state, agent, sub, badge, note, start] of cases) {
    const what = JSON.stringify([state, agent]);
    const { wizard, kiosk, page } = await rig(t, (w) => {
      w.on("GET /api/state", state);
      w.on("GET /api/agent", agent);
    });
    await until(async () => (await text(page, "#sidebar-sub")) === sub, sub);
    assert.equal(await currentPanels(page), "welcome", what);
    assert.equal(await isShown(page, "#demo-badge"), badge, what);
    if (badge) assert.equal(await text(page, "#demo-badge"), "Modo demonstração");
    assert.equal(await isShown(page, "#welcome-note"), note !== null, what);
    if (note !== null) assert.equal(await text(page, "#welcome-note"), note, what);
    assert.ok(await button(page, start).isVisible(), start);
    assert.equal(await page.title(), "Instalação do Quillora Totem");
    assert.equal(await page.getAttribute("html", "lang"), "pt-BR");
    assert.equal((await stages(page)).welcome, "current");
    const welcome = await text(page, '[data-panel="welcome"]');
    for (const s of WELCOME) assert.ok(welcome.includes(s), s);
    const side = await text(page, "#sidebar");
    for (const s of SIDEBAR) assert.ok(side.includes(s), s);
    // The token is gone from the address, yet every call carries it, as JSON.
    assert.equal(page.url(), wizard.origin + "/", "no token in the address");
    const api = wizard.calls.filter((c) => c.path.startsWith("/api/"));
    assert.deepEqual(api.slice(0, 2).map((c) => c.method + " " + c.path), ["GET /api/state", "GET /api/agent"]);
    for (const c of api) {
      assert.equal(c.token, wizard.token, c.path);
      assert.match(c.contentType, /^application\/json/, c.path);
    }
    assert.equal(await page.evaluate(() => window.__x), undefined, "markup stays text");
    assert.equal(wizard.calls.filter((c) => c.path === "/x").length, 0);
    assert.deepEqual(kiosk.outside, []);
    assertNoPageErrors(assert, kiosk);
    await kiosk.close();
  }
});

test("start: a wizard that does not answer shows the closed overlay and asks nothing more", async (t) => {
  const { wizard, kiosk, page } = await rig(t, (w) => w.on("GET /api/state", reply(500, "falhou")), { waitAgent: false });
  await until(() => isShown(page, "#gone-overlay"), "aviso de instalador fechado");
  assert.equal(await text(page, "#gone-overlay"), "O instalador foi fechado. Pode fechar esta janela. Para continuar, abra o QuilloraTotem-Installer de novo.");
  await runFor(page, 1000);
  assert.equal(wizard.count("GET", "/api/agent"), 0);
  assertNoPageErrors(assert, kiosk);
});

test("code entry: letters and digits only, upper case, the eighth starts one check at a time, outcomes", async (t) => {
  const { wizard, kiosk, page } = await rig(t, null, { motion: true });
  await toCode(page);
  assert.equal(await text(page, "#code-title"), "Digite o código do painel.");
  assert.equal(await text(page, "#code-lead"), "No painel, em Totens → Adicionar totem, aparecem 8 letras e números. Eles dizem a este computador quem ele é.");
  assert.ok((await text(page, '[data-panel="code"]')).includes("Passo 1 de 4"));
  assert.ok((await text(page, '[data-panel="code"]')).includes("Ele vale por 15 minutos."));
  assert.deepEqual(await stages(page), { welcome: "done", code: "current", computer: "", printer: "", install: "", done: "" });
  assert.equal(await page.getAttribute("#code-input", "maxlength"), "9");
  assert.equal(await page.locator("#code-cells .code-cell").count(), 8);
  // The field takes the focus 380 ms after the screen opened.
  await runFor(page, 300, 50);
  assert.notEqual(await focused(page), "code-input", "not before 380 ms");
  await waitFor(page, async () => (await focused(page)) === "code-input", "foco no código", 200, 20);
  await typeCode(page, "ab-cd 1é2");
  assert.equal(await cells(page), "ABCD12");
  assert.ok(await button(page, "Continuar").isDisabled(), "Continuar waits for 8 characters");
  // A letter or digit typed elsewhere goes to the field; with Ctrl it does not.
  await page.locator("#code-input").evaluate((e) => e.blur());
  await page.keyboard.press("Control+3");
  assert.notEqual(await focused(page), "code-input", "Ctrl+3 leaves the focus");
  await page.keyboard.press("3");
  assert.equal(await focused(page), "code-input");
  assert.equal(await cells(page), "ABCD123");
  assert.equal(wizard.count("POST", "/api/code/preview"), 0);

  // The eighth character starts the check at once; a second Enter meanwhile sends nothing.
  const first = held();
  wizard.on("POST /api/code/preview", () => first.promise);
  await page.keyboard.type("4");
  await until(() => wizard.count("POST", "/api/code/preview") === 1, "conferência");
  assert.deepEqual(wizard.callsTo("POST", "/api/code/preview")[0].body, { code: "ABCD1234" });
  await until(async () => (await text(page, "#code-message")) === "Conferindo o código…", "conferindo");
  assert.equal(await codeState(page), "checking");
  await page.keyboard.press("Enter");
  await runFor(page, 300);
  assert.equal(wizard.count("POST", "/api/code/preview"), 1, "one check at a time");

  // A failed call: red cells, the fixed text, the focus back 400 ms later.
  first.release(reply(500, "falhou"));
  await until(async () => (await codeState(page)) === "bad", "código recusado");
  assert.equal(await text(page, "#code-message"), "O instalador não respondeu. Tente de novo.");
  await page.locator("#code-input").evaluate((e) => e.blur());
  await waitFor(page, async () => (await focused(page)) === "code-input", "foco de volta", 600);
  // Enter with 8 characters checks again; "ok" false shows the answer's error.
  const refused = "Código não encontrado ou vencido. Confira no painel ou gere outro em Totens → Adicionar totem.";
  wizard.on("POST /api/code/preview", { ok: false, error: refused });
  await page.keyboard.press("Enter");
  await until(async () => (await text(page, "#code-message")) === refused, "erro da resposta");
  assert.equal(await codeState(page), "bad");
  assert.equal(wizard.count("POST", "/api/code/preview"), 2);
  wizard.on("POST /api/code/preview", { ok: false });
  await press(page, "Continuar");
  await until(() => wizard.count("POST", "/api/code/preview") === 3, "Continuar confere");
  await until(async () => (await text(page, "#code-message")) === "O instalador não respondeu. Tente de novo.", "sem erro na resposta");

  // Accepted without a kind: green, "Código certo.", the manual screen 600 ms later.
  wizard.on("POST /api/code/preview", { ok: true });
  await page.keyboard.press("Enter");
  await until(async () => (await text(page, "#code-message")) === "Código certo.", "código certo");
  assert.equal(await codeState(page), "ok");
  await runFor(page, 550, 50);
  assert.equal(await currentPanels(page), "code", "not before 600 ms");
  await waitPanel(page, "manual", 300);
  assert.equal((await stages(page)).computer, "current");
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll("[data-panel]")].filter((p) => p.hasAttribute("inert")).map((p) => p.dataset.panel)),
    ["welcome", "code", "preview", "printer", "install", "done"],
    "hidden screens are inert"
  );
  assert.ok(await page.locator('input[name="mode"][value="totem"]').isChecked(), "Autoatendimento is chosen at first");
  assert.ok(!(await page.locator('input[name="mode"][value="balcao"]').isChecked()));

  // "Voltar" keeps the code; "Não tenho um código" clears it.
  await press(page, "Voltar");
  await waitPanel(page, "code");
  assert.equal(await cells(page), "ABCD1234");
  await press(page, "Não tenho um código");
  await waitPanel(page, "manual");
  await press(page, "Voltar");
  await waitPanel(page, "code");
  assert.equal(await cells(page), "");

  // A pasted dashed code in lower case; with a kind the preview opens 650 ms after the answer.
  wizard.on("POST /api/code/preview", PREVIEW);
  await waitFor(page, async () => (await focused(page)) === "code-input", "foco no código", 1000);
  await page.keyboard.insertText("wxyz-9876");
  await until(async () => (await text(page, "#code-message")) === "Código certo.", "código colado");
  assert.deepEqual(wizard.callsTo("POST", "/api/code/preview").at(-1).body, { code: "WXYZ9876" });
  await runFor(page, 600, 50);
  assert.equal(await currentPanels(page), "code", "not before 650 ms");
  await waitPanel(page, "preview", 300);

  // "Usar outro código" clears the code; a ninth character is dropped.
  await press(page, "Usar outro código");
  await waitPanel(page, "code");
  assert.equal(await cells(page), "");
  await typeCode(page, "mnop23456");
  await until(async () => (await text(page, "#code-message")) === "Código certo.", "nove caracteres");
  assert.equal(await cells(page), "MNOP2345");
  assert.deepEqual(wizard.callsTo("POST", "/api/code/preview").at(-1).body, { code: "MNOP2345" });
  for (const c of wizard.callsTo("POST", "/api/code/preview")) assert.equal(c.token, wizard.token);
  assertNoPageErrors(assert, kiosk);
});

// Expected rows: [title, subtitle (undefined: not fixed), on].
const TOTEM_SUB = "Autoatendimento: abre sozinho ao ligar o Windows";
const DESK_SUB = "Balcão da recepção: a equipe usa";
const SELF_REG = "Quem chegou sem cadastro se cadastra na tela";
const plainScreen = (cpf, map) => [["Ler o QR Code", "Sempre ligado", "true"], ["Digitar o CPF", undefined, cpf], ["Mapa do evento", undefined, map]];
const defaultDoes = [["Imprime o crachá", "Com reimpressão", "true"], ["Cadastro na hora", SELF_REG, "false"], ["Tela de descanso", "Depois de 25 s sem uso", "true"]];

const PREVIEWS = [
  {
    what: "the demonstration's totem",
    answer: PREVIEW,
    name: "Entrada principal",
    sub: "Feira Teste · " + TOTEM_SUB,
    does: [["Imprime o crachá", "Com reimpressão", "true"], ["Cadastro na hora", SELF_REG, "true"], ["Tela de descanso", "Depois de 25 s sem uso", "true"]],
    screen: [...plainScreen("true", "true"), ["Aparência", "Padrão", "none"]],
  },
  {
    what: "a desk that prints nothing",
    answer: { ok: true, kind: "balcao", event_name: "Feira B", behavior: { print_badge: false, allow_self_register: false, screensaver: false, allow_cpf: false, allow_map: false } },
    name: "Balcão da recepção",
    sub: "Feira B · " + DESK_SUB,
    does: [["Só confirma a entrada", "Sem impressão", "true"], ["Cadastro na hora", SELF_REG, "false"], ["Tela de descanso", "Desligada", "false"]],
    screen: plainScreen("false", "false"),
  },
  {
    what: "labels without reprint, no event name",
    answer: { ok: true, kind: "totem", totem_name: "Saída", behavior: { print: { mode: "label", width_mm: 60, height_mm: 40 }, allow_reprint: false, idle_timeout_seconds: 40 } },
    name: "Saída",
    sub: TOTEM_SUB,
    does: [["Imprime uma etiqueta para colar", "60 × 40 mm · Sem reimpressão", "true"], ["Cadastro na hora", SELF_REG, "false"], ["Tela de descanso", "Depois de 40 s sem uso", "true"]],
    screen: plainScreen("true", "true"),
  },
  {
    what: "a badge size and an idle time of 0",
    answer: { ok: true, kind: "totem", event_name: "Feira D", behavior: { print_badge: true, print: { mode: "badge", width_mm: 100, height_mm: 150 }, idle_timeout_seconds: 0 } },
    name: "Totem",
    sub: "Feira D · " + TOTEM_SUB,
    does: [["Imprime o crachá", "100 × 150 mm · Com reimpressão", "true"], ["Cadastro na hora", SELF_REG, "false"], ["Tela de descanso", "Depois de 25 s sem uso", "true"]],
    screen: plainScreen("true", "true"),
  },
  {
    what: "wrongly typed members read as absent; an unknown kind is a totem",
    answer: {
      ok: true,
      kind: "quiosque",
      behavior: { print_badge: "false", print: "label", allow_reprint: "false", allow_self_register: "true", screensaver: "false", idle_timeout_seconds: "40", allow_cpf: 0, allow_map: "false" },
    },
    name: "Totem",
    sub: TOTEM_SUB,
    does: defaultDoes,
    screen: plainScreen("true", "true"),
  },
  {
    what: "null members and a null print",
    answer: { ok: true, kind: "totem", behavior: { print_badge: null, print: null, screensaver: null, allow_cpf: null, idle_timeout_seconds: null } },
    name: "Totem",
    sub: TOTEM_SUB,
    does: defaultDoes,
    screen: plainScreen("true", "true"),
  },
  { what: "behavior null", answer: { ok: true, kind: "totem", behavior: null }, name: "Totem", sub: TOTEM_SUB, does: defaultDoes, screen: plainScreen("true", "true") },
  { what: "behavior a text", answer: { ok: true, kind: "totem", behavior: "x" }, name: "Totem", sub: TOTEM_SUB, does: defaultDoes, screen: plainScreen("true", "true") },
  { what: "no behavior", answer: { ok: true, kind: "balcao", totem_name: "Mesa 2" }, name: "Mesa 2", sub: DESK_SUB, does: defaultDoes, screen: plainScreen("true", "true") },
];

function assertRows(got, want, what) {
  assert.equal(got.length, want.length, what + ": " + JSON.stringify(got));
  want.forEach(([title, sub, on], i) => {
    assert.equal(got[i].title, title, what);
    if (sub !== undefined) assert.equal(got[i].sub, sub, what + ": " + title);
    assert.equal(got[i].on, on, what + ": " + title);
  });
}

test("preview: the card and the rows follow the answer's behavior, read only with the expected types", async (t) => {
  const { wizard, kiosk, page } = await rig(t);
  await toCode(page);
  let n = 0;
  for (const c of PREVIEWS) {
    wizard.on("POST /api/code/preview", c.answer);
    await typeCode(page, "ABCD" + String(1000 + n++));
    await waitPanel(page, "preview");
    assert.equal(await text(page, "#preview-name"), c.name, c.what);
    assert.equal(await text(page, "#preview-sub"), c.sub, c.what);
    assertRows(await rows(page, "#preview-does"), c.does, c.what);
    assertRows(await rows(page, "#preview-screen"), c.screen, c.what);
    await press(page, "Usar outro código");
    await waitPanel(page, "code");
  }
  assertNoPageErrors(assert, kiosk);
});

test("preview screen: texts, steps, and Continuar leads to the printer screen", async (t) => {
  const { wizard, kiosk, page } = await rig(t);
  await toCode(page);
  await typeCode(page, "ABCD1234");
  await waitPanel(page, "preview");
  const all = await text(page, '[data-panel="preview"]');
  for (const s of [
    "Passo 2 de 4",
    "Este computador vai ser…",
    "O que ele faz",
    "Na tela",
    "Escolhido no painel. Dá para mudar a qualquer momento, até durante o evento: o totem recebe sozinho.",
    "Ao instalar, o Windows pede a sua permissão uma vez. É normal: o programa precisa dela para ligar junto com o computador.",
  ])
    assert.ok(all.includes(s), s);
  assert.deepEqual(await stages(page), { welcome: "done", code: "done", computer: "current", printer: "", install: "", done: "" });
  await press(page, "Continuar");
  await waitPanel(page, "printer");
  assert.equal((await stages(page)).printer, "current");
  // Only the printer screen starts the installation.
  assert.equal(wizard.count("POST", "/api/install"), 0);
  await press(page, "Voltar");
  await waitPanel(page, "preview");
  await settle(page);
  assertNoPageErrors(assert, kiosk);
});
