// The setup assistant, diagnostics and font screen against a scripted agent that reports the
// kiosk as not paired. Time moves through the browser clock.
import test from "node:test";
import assert from "node:assert/strict";
import { startFakeAgent, readyStatus, KEY } from "./lib/fake_agent.mjs";
import { openKiosk, assertNoPageErrors, PAGE } from "./lib/browser.mjs";
import { advance, advanceUntil, visible, hidden, text, until } from "./lib/steps.mjs";

async function rig(t, setup) {
  const agent = await startFakeAgent(PAGE);
  t.after(() => agent.close());
  agent.on("GET /api/v1/status", () => ({ body: readyStatus({ paired: false, store_managed: true, cloud_url: "http://127.0.0.1:9/api" }) }));
  if (setup) setup(agent);
  const kiosk = await openKiosk(t, { clock: true });
  await kiosk.goto(agent.url + "/");
  return { agent, kiosk, page: kiosk.page };
}

async function openStep(page, n) {
  if (await page.locator("#setup").isHidden()) await page.click("#btn-gear");
  await visible(page, "#setup");
  await page.click(`#setup-steps [data-step='${n}']`);
}

const msg = (page) => text(page, "#setup-msg");

test("pairing: code formatter, outcomes, one call per tap, the 8-digit message sends nothing", async (t) => {
  let answer = () => ({ status: 502, body: {} });
  let release = null;
  const { agent, kiosk, page } = await rig(t, (a) => a.on("POST /api/v1/pair", () => answer()));
  await openStep(page, 3);
  await page.click("#setup-pair");
  await until(async () => (await msg(page)) === "Digite o código de ativação de 8 dígitos exibido no painel.", "mensagem do código");
  assert.equal(agent.callsTo("POST", "/api/v1/pair").length, 0);
  await page.locator("#setup-code").pressSequentially(" abcd efghj ");
  assert.equal(await page.inputValue("#setup-code"), "ABCD-EFGH");
  // Pasted, the code is cleaned whole: the field's nine characters do not cut it first.
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  for (const pasted of [" abcd efgh ", "abcd - efgh"]) {
    await page.fill("#setup-code", "");
    await page.evaluate((v) => navigator.clipboard.writeText(v), pasted);
    await page.focus("#setup-code");
    await page.keyboard.press("Control+V");
    assert.equal(await page.inputValue("#setup-code"), "ABCD-EFGH", JSON.stringify(pasted));
  }
  await page.fill("#setup-code", "");
  for (const k of "23456789A") await page.click(`#setup-code-keys [data-k='${k}']`);
  assert.equal(await page.inputValue("#setup-code"), "2345-6789", "the keypad stops at eight");
  await page.click("#setup-code-keys [data-k='back']");
  assert.equal(await page.inputValue("#setup-code"), "2345-678");
  await page.fill("#setup-code", "abcdefgh");
  const cases = [
    [() => ({ status: 502, body: {} }), "Não foi possível conectar: HTTP 502", true],
    [() => ({ status: 400, body: { success: false, error: "<b>código expirado</b>" } }), "Não foi possível conectar: <b>código expirado</b>", true],
    [() => "drop", "Serviço local indisponível em " + agent.url, true],
    [() => ({ body: { success: true, initial_sync_error: "nuvem lenta", data: { name: "Totem A" } } }), "Totem conectado, sincronizando dados em segundo plano (nuvem lenta).", true],
  ];
  for (const [a, want, stays] of cases) {
    answer = a;
    const before = agent.callsTo("POST", "/api/v1/pair").length;
    await page.click("#setup-pair");
    await until(async () => (await msg(page)) === want, want);
    // the browser itself may send a request again on a dropped connection
    if (!want.startsWith("Serviço local")) assert.equal(agent.callsTo("POST", "/api/v1/pair").length, before + 1, want);
    assert.equal(await page.locator("#setup").isVisible(), stays, want);
  }
  // The cloud in use is shown in the empty address field, never sent as one the operator named.
  assert.deepEqual(agent.callsTo("POST", "/api/v1/pair").at(-1).body, { pairing_code: "ABCD-EFGH", event_id: "ev1", hostname: "Totem Entrada Principal", cloud_url: "" });
  await page.click("#setup-server summary");
  assert.equal(await page.inputValue("#setup-cloud"), "");
  assert.equal(await page.getAttribute("#setup-cloud", "placeholder"), "http://127.0.0.1:9/api");
  await page.fill("#setup-cloud", " https://nuvem.exemplo ");
  assert.ok((await page.evaluate(() => window.Quillora.diagLines)).some((l) => /^\[\d\d:\d\d:\d\d\] Erro na conexão: HTTP 502$/.test(l)));
  // a held pairing: a second tap sends nothing more
  answer = () => new Promise((r) => (release = r));
  const before = agent.callsTo("POST", "/api/v1/pair").length;
  await page.click("#setup-pair");
  await until(() => release !== null, "pareamento em curso");
  assert.ok(await page.locator("#setup-pair").isDisabled());
  await page.locator("#setup-pair").click({ force: true });
  release({ body: { success: true, data: { name: "Totem <Norte>", kind: "balcao", event_id: "ev9", event_name: "Feira 9" }, stats: { total_participants: 7 } } });
  await until(async () => (await msg(page)) === "“Totem <Norte>” conectado ao evento, já com as configurações do painel (balcão da recepção).", "sucesso");
  assert.equal(agent.callsTo("POST", "/api/v1/pair").length, before + 1);
  assert.equal(agent.callsTo("POST", "/api/v1/pair").at(-1).body.cloud_url, "https://nuvem.exemplo");
  await advance(page, 1000, 100);
  assert.ok(await page.locator("#setup").isVisible());
  await advance(page, 300, 100);
  await hidden(page, "#setup");
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("kiosk_config")));
  assert.equal(stored.eventId, "ev9");
  assert.equal(stored.eventName, "Feira 9");
  assert.ok((await page.evaluate(() => window.Quillora.diagLines)).some((l) => l.endsWith("Conexão concluída (7 credenciais sincronizadas).")));
  assertNoPageErrors(assert, kiosk);
});

test("cloud test, test print and label calibration outcomes", async (t) => {
  let discover;
  let printTest;
  let calibrate;
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("POST /api/v1/cloud/discover", () => discover());
    a.on("POST /api/v1/print/test", () => printTest());
    a.on("POST /api/v1/printer/calibrate", () => calibrate());
  });
  await openStep(page, 3);
  await page.click("#setup-server summary");
  assert.equal(await text(page, "#setup-cloud-summary"), "(http://127.0.0.1:9/api)");
  const refusal = "A nuvem http://127.0.0.1:9/api não pode receber a credencial do totem: ela não foi indicada pelo operador nem é uma nuvem oficial em https. O totem continua em http://127.0.0.1:3000.";
  // [typed address, the agent's answer, the text shown]
  const cloud = [
    // Nothing typed: whichever cloud the agent found is the success.
    ["", () => ({ body: { success: true, reachable: true, latency_ms: 7, cloud_url: "http://127.0.0.1:3000" } }), "✓ Servidor alcançado com sucesso! (7ms)"],
    ["http://127.0.0.1:9/api", () => ({ body: { success: true, reachable: true, latency_ms: 42, cloud_url: "http://127.0.0.1:9/api/" } }), "✓ Servidor alcançado com sucesso! (42ms)"],
    ["http://127.0.0.1:9/x/../api/", () => ({ body: { success: true, reachable: true, latency_ms: 5, cloud_url: "http://127.0.0.1:9/api" } }), "✓ Servidor alcançado com sucesso! (5ms)"],
    // Only another address answered (the agent fell back to a development server): it says which.
    [
      "http://127.0.0.1:9/api",
      () => ({ body: { success: true, reachable: true, latency_ms: 7, cloud_url: "http://127.0.0.1:3000" } }),
      "✕ http://127.0.0.1:9/api não respondeu. Quem respondeu foi http://127.0.0.1:3000 (7ms), que o totem passa a usar. Confira o endereço digitado.",
    ],
    ["http://127.0.0.1:9/api", () => ({ status: 400, body: { success: false, error: refusal } }), "✕ " + refusal],
    ["http://127.0.0.1:9/api", () => ({ status: 500, body: { success: false, error: "qualquer" } }), "✕ Não foi possível alcançar o servidor informado. Verifique IP e porta."],
    ["http://127.0.0.1:9/api", () => ({ body: { success: true, reachable: false } }), "✕ Não foi possível alcançar o servidor informado. Verifique IP e porta."],
    ["http://127.0.0.1:9/api", () => "hold", "✕ Erro de comunicação com o serviço local do totem."],
  ];
  for (const [typed, a, want] of cloud) {
    discover = a;
    await page.fill("#setup-cloud", typed);
    await page.click("#setup-cloud-test");
    const used = await advanceUntil(page, async () => (await text(page, "#setup-cloud-msg")) === want, want, 6000);
    assert.equal(agent.callsTo("POST", "/api/v1/cloud/discover").at(-1).body.cloud_url, typed, want);
    if (want.includes("Erro de comunicação")) assert.ok(used >= 4900, "waits 5 s for the agent: " + used);
  }
  await openStep(page, 2);
  const rows = [
    ["#setup-test-print", (v) => (printTest = v), () => ({ status: 202, body: { success: true } }), "Teste enviado. Confira o que saiu na impressora."],
    ["#setup-test-print", (v) => (printTest = v), () => ({ status: 503, body: { error: "Sem papel" } }), "Sem papel"],
    ["#setup-test-print", (v) => (printTest = v), () => ({ status: 500, body: {} }), "Não foi possível enviar o teste."],
    ["#setup-test-print", (v) => (printTest = v), () => "drop", "O programa do totem não respondeu. Tente de novo em instantes."],
    ["#setup-calibrate", (v) => (calibrate = v), () => ({ body: { success: true } }), "Pronto. A impressora vai avançar algumas etiquetas para se ajustar."],
    ["#setup-calibrate", (v) => (calibrate = v), () => ({ status: 500, body: { error: "qualquer" } }), "Não foi possível ajustar agora."],
    ["#setup-calibrate", (v) => (calibrate = v), () => "drop", "O programa do totem não respondeu. Tente de novo em instantes."],
  ];
  for (const [button, set, a, want] of rows) {
    set(a);
    await page.click(button);
    await until(async () => (await text(page, "#printer-msg")) === want, want);
  }
  assertNoPageErrors(assert, kiosk);
});

test("save without pairing, the name shown, the agent address checked, the plan line and the diagnostics", async (t) => {
  let status = readyStatus({ paired: false, hostname: "PC-RECEPCAO", usb: { active: { display_name: "Zebra ZD220", model: "ZD220", language: "EPL2" } }, stats: { total_participants: 40, total_checked_in: 5 } });
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("GET /api/v1/status", () => ({ body: status }));
    a.on("GET /api/v1/printer/media", () => ({ body: { success: true, managed_by_panel: true, config: { mode: "label", width_mm: 60, height_mm: 40 } } }));
    a.on("POST /api/v1/onboarding/complete", () => ({ body: { success: true } }));
  });
  await page.evaluate(() => {
    const s = JSON.parse(localStorage.getItem("kiosk_config"));
    s.hostname = "pc-recepcao";
    localStorage.setItem("kiosk_config", JSON.stringify(s));
    window.Quillora.state.settings.hostname = "pc-recepcao";
  });
  await page.click("#btn-gear");
  assert.equal(await page.inputValue("#setup-name"), "Totem Entrada Principal", "the computer's name is never offered");
  await page.fill("#setup-name", "Totem Norte");
  await openStep(page, 2);
  await until(async () => (await text(page, "#print-plan")) === "Definido no painel: Etiqueta para colar · 60 × 40 mm", "linha do plano");
  assert.equal(await text(page, "#printer-ready-name"), "Zebra ZD220");
  await page.click("#setup-diag-toggle");
  await until(async () => (await text(page, "#diag-agent")) === "Funcionando", "diagnóstico");
  const rows = await page.locator("#diag-list dd").allTextContents();
  assert.deepEqual(rows, ["Funcionando", "40 cadastrados · 5 credenciados", "ZD220", "EPL2", "Ainda não conectado", "—"]);
  assert.match((await page.locator("#diag-log li").first().textContent()) || "", /^\[\d\d:\d\d:\d\d\] Modo Detalhes do Sistema ativado\.$/);
  // typing over the assistant checks nobody in, even after a tap on the page behind it
  await page.mouse.click(3, 300);
  await page.keyboard.type("ABCD1234");
  await page.keyboard.press("Enter");
  await advance(page, 1000, 100);
  assert.equal(agent.callsTo("POST", "/api/v1/checkin").length, 0);
  status = null;
  agent.on("GET /api/v1/status", () => "drop");
  await page.click("#diag-refresh");
  await until(async () => (await text(page, "#diag-agent")) === "OFFLINE", "OFFLINE");
  agent.on("GET /api/v1/status", () => ({ body: readyStatus({ paired: false }) }));
  await page.fill("#setup-agent", "javascript:alert(1)");
  await page.click("#setup-save-local");
  await until(() => agent.callsTo("POST", "/api/v1/onboarding/complete").length === 1, "onboarding");
  assert.deepEqual(agent.callsTo("POST", "/api/v1/onboarding/complete")[0].body, { completed: true, hostname: "Totem Norte" });
  await hidden(page, "#setup");
  assert.equal(agent.callsTo("POST", "/api/v1/pair").length, 0);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("kiosk_config")));
  assert.equal(stored.printerUrl, agent.url, "an address that is not http(s) is not stored");
  assert.equal(stored.hostname, "Totem Norte");
  assertNoPageErrors(assert, kiosk);
});

const SVG = (label) => `<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" onload="window.__svg=1"><script>window.__svg=2</script><text x="5" y="50">${label}</text></svg>`;

test("font screen: stepping, debounce, stale previews dropped, event template row, save non-zero only, the preview is a picture", async (t) => {
  const previews = [];
  let hold = null;
  let layout = "builtin";
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("GET /api/v1/printer/fonts", (call) => {
      previews.push(call.query);
      const body = { success: true, svg: SVG(call.query.sample_name || "x"), layout, mode: "label", width_mm: 60, height_mm: 40.5, participant: call.query.sample_name || "Ana", fonts: { name: 60, company: 0, job_title: 120, category: 0, place: 0 } };
      if (hold && call.query.sample_name === "Lento") return new Promise((r) => hold.push(() => r({ body })));
      return { body };
    });
    a.on("POST /api/v1/printer/fonts", (call) => ({ body: { success: true, fonts: call.body.fonts } }));
    a.on("POST /api/v1/printer/fonts/sample", () => ({ status: 202, body: { success: true } }));
  });
  await openStep(page, 2);
  await page.click("#setup-fonts");
  await visible(page, "#fonts-img");
  assert.deepEqual(previews[0], {}, "the first preview carries no parameters");
  assert.match(await page.getAttribute("#fonts-img", "src"), /^blob:/);
  assert.equal(await text(page, "#fonts-caption"), "Etiqueta para colar · 60 × 40,5 mm · Exemplo: Ana");
  assert.equal(await page.evaluate(() => window.__svg), undefined, "nothing in the picture runs");
  const value = (row) => text(page, `#fonts-rows [data-row='${row}'] .font-value`);
  assert.equal(await value("name"), "60 %");
  assert.equal(await value("company"), "Automático");
  await page.click("#fonts-rows [data-row='company'] [data-dir='1']");
  assert.equal(await value("company"), "110 %");
  await page.click("#fonts-rows [data-row='name'] [data-dir='-1']");
  assert.equal(await value("name"), "50 %");
  assert.ok(await page.locator("#fonts-rows [data-row='name'] [data-dir='-1']").isDisabled());
  await page.click("#fonts-rows [data-row='job_title'] [data-dir='-1']");
  await page.click("#fonts-rows [data-row='job_title'] [data-dir='-1']");
  assert.equal(await value("job_title"), "Automático", "100 is stored as automatic");
  await advance(page, 170, 10);
  assert.equal(previews.length, 1, "no preview before 180 ms of quiet");
  await advance(page, 20, 10);
  await until(() => previews.length === 2, "prévia");
  assert.deepEqual(previews[1], { name: "50", company: "110", job_title: "0", category: "0", place: "0" });
  // a slow preview overtaken by a newer one is dropped
  hold = [];
  await page.fill("#fonts-sample", "Lento");
  await advance(page, 200, 10);
  await until(() => hold.length === 1, "prévia lenta");
  layout = "event_template";
  await page.fill("#fonts-sample", "Rápido");
  await advance(page, 200, 10);
  await until(async () => (await text(page, "#fonts-caption")).endsWith("Exemplo: Rápido"), "prévia nova");
  hold[0]();
  await advance(page, 300, 50);
  assert.ok((await text(page, "#fonts-caption")).startsWith("Modelo do evento · "));
  assert.ok((await text(page, "#fonts-caption")).endsWith("Exemplo: Rápido"), "the stale answer is dropped");
  assert.equal(await page.locator("#fonts-rows [data-row='place']").count(), 0, "no city row on an event template");
  await page.click("#fonts-sample-print");
  await until(async () => (await text(page, "#fonts-msg")) === "Amostra enviada. Confira na impressora antes de salvar.", "amostra");
  assert.equal(agent.callsTo("POST", "/api/v1/printer/fonts/sample")[0].query.sample_name, "Rápido");
  await page.click("#fonts-save");
  await until(() => agent.callsTo("POST", "/api/v1/printer/fonts").length === 1, "salvar");
  assert.deepEqual(agent.callsTo("POST", "/api/v1/printer/fonts")[0].body, { fonts: { name: 50, company: 110 } });
  await until(async () => (await text(page, "#fonts-msg")) === "Salvo. As próximas etiquetas já saem assim.", "salvo");
  agent.on("POST /api/v1/printer/fonts", () => ({ status: 400, body: {} }));
  await page.click("#fonts-save");
  await until(async () => (await text(page, "#fonts-msg")) === "Não foi possível salvar.", "falha ao salvar");
  agent.on("GET /api/v1/printer/fonts", () => ({ status: 200, body: "no json" }));
  await page.click("#fonts-auto");
  await advance(page, 200, 10);
  await until(async () => (await text(page, "#fonts-msg")) === "Não foi possível montar a prévia.", "prévia recusada");
  assert.equal(await page.evaluate(() => window.__svg), undefined);
  await page.mouse.click(3, 3);
  await hidden(page, "#fonts");
  assertNoPageErrors(assert, kiosk);
});

test("a key recovered during a pairing shows in the key field; the mode choice follows the profile's mode and is what Salvar & Iniciar sends", async (t) => {
  let profile = {};
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("POST /api/v1/pair", () => ({ status: 502, body: {} }));
    a.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, kiosk_config: profile } }));
  });
  await openStep(page, 3);
  await page.click("#setup-diag-toggle");
  await page.fill("#setup-key", "");
  await page.evaluate(() => (window.Quillora.state.settings.agentKey = ""));
  await page.fill("#setup-code", "abcdefgh");
  await page.click("#setup-pair");
  await until(async () => (await msg(page)) === "Não foi possível conectar: HTTP 502", "pareamento recusado");
  assert.equal(await page.inputValue("#setup-key"), KEY);

  profile = { totem_mode: "staff" };
  agent.pushLive("kiosk_config_updated", {});
  await until(async () => (await page.getAttribute("#mode-pill", "data-mode")) === "staff", "modo do perfil");
  await openStep(page, 1);
  const border = (mode) => page.locator(`#setup .mode-option[data-mode='${mode}']`).evaluate((e) => getComputedStyle(e).borderTopColor);
  assert.equal(await border("staff"), "rgb(59, 130, 246)", "the staff choice is drawn chosen");
  assert.notEqual(await border("participant"), "rgb(59, 130, 246)");
  await openStep(page, 4);
  const before = agent.callsTo("POST", "/api/v1/totem/mode").length;
  await page.click("#setup-finish");
  await until(() => agent.callsTo("POST", "/api/v1/totem/mode").length > before, "modo enviado");
  assert.deepEqual(agent.callsTo("POST", "/api/v1/totem/mode").at(-1).body, { mode: "staff" });
  assertNoPageErrors(assert, kiosk);
});
