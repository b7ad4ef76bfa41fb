// The kiosk shell against a scripted agent: start-up, key recovery, status indicator and banner,
// mode, language, profile look, screensaver. Time moves through the browser clock.
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { startFakeAgent, readyStatus, KEY } from "./lib/fake_agent.mjs";
import { openKiosk, assertNoPageErrors, PAGE, ONLINE_HOSTS } from "./lib/browser.mjs";
import { advance, visible, hidden, text, until } from "./lib/steps.mjs";

async function rig(t, opts) {
  const agent = await startFakeAgent(PAGE);
  t.after(() => agent.close());
  const kiosk = await openKiosk(t, Object.assign({ clock: true }, opts || {}));
  return { agent, kiosk, page: kiosk.page };
}

test("cold start: bootstrap stores the key, status shows ready, only the online resources leave loopback", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  await kiosk.goto(agent.url + "/");
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("kiosk_config")));
  assert.equal(stored.agentKey, KEY);
  assert.equal(stored.printerUrl, agent.url, "a page served from a loopback agent talks to that agent");
  assert.ok(agent.callsTo("GET", "/api/v1/status").some((c) => c.key === KEY));
  assert.equal(await page.getAttribute("#printer-ind", "data-tone"), "green");
  assert.equal(await page.getAttribute("#printer-ind", "title"), "Totem Pronto");
  assert.equal(await page.title(), "Quillora Totem — Credenciamento");
  assert.equal(await page.getAttribute("html", "lang"), "pt-BR");
  assert.ok(await page.locator("#idle-participant").isVisible());
  for (const u of kiosk.outside) assert.ok(ONLINE_HOSTS.includes(new URL(u).hostname), u);
  assert.equal(kiosk.outside.length, 3);
  const live = agent.callsTo("GET", "/api/v1/live");
  assert.ok(live.length >= 1 && live.at(-1).query.agent_key === KEY);
  await until(() => page.evaluate(() => window.Quillora.diagLines.some((l) => l.includes("Conectado em tempo real ao Agente local."))), "log do stream");
  assertNoPageErrors(assert, kiosk);
});

test("status answers drive the indicator and the banner", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  const rows = [
    [readyStatus({ stats: { jobs_queued: 4 } }), "amber", "Impressora: 4 crachás na fila", null, true],
    [readyStatus({ paired: false, store_managed: true }), "amber", "Aguardando ativação", "Conecte este totem ao evento. Abra Configuração e digite o código gerado no painel.", false],
    [readyStatus({ sync: { online: false, last_error: "timeout" } }), "amber", "Atendendo sem internet", "Você pode se cadastrar e retirar seu crachá aqui. Os dados serão enviados quando a conexão voltar.", true],
    [readyStatus({ printer: { ready: false, problem: "" }, usb: { printers: [] } }), "red", "Impressora: não conectada", null, true],
    ["drop", "red", "Sem sinal do programa do totem", "Totem temporariamente indisponível. Por favor, dirija-se à recepção.", null],
  ];
  await kiosk.goto(agent.url + "/");
  for (const [answer, tone, indicator, banner, gearHidden] of rows) {
    agent.on("GET /api/v1/status", () => (answer === "drop" ? "drop" : { body: answer }));
    await advance(page, 5000);
    await until(async () => (await page.getAttribute("#printer-ind", "title")) === indicator, indicator);
    assert.equal(await page.getAttribute("#printer-ind", "data-tone"), tone, indicator);
    assert.equal(await text(page, "#printer-text"), indicator);
    if (banner) {
      assert.ok(await page.locator("#banner").isVisible(), indicator);
      assert.equal(await text(page, "#banner"), banner);
    } else assert.ok(await page.locator("#banner").isHidden(), indicator);
    if (gearHidden !== null) assert.equal(await page.locator("#btn-gear").isHidden(), gearHidden, indicator);
  }
  assertNoPageErrors(assert, kiosk);
});

test("a 401 on status recovers the key once; a second 401 shows the syncing text", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  await kiosk.goto(agent.url + "/");
  agent.on("GET /api/v1/status", () => ({ status: 401, body: { success: false, error: "chave inválida" } }));
  const before = agent.callsTo("GET", "/api/v1/bootstrap").length;
  const statusBefore = agent.callsTo("GET", "/api/v1/status").length;
  await advance(page, 5000);
  await until(async () => (await page.getAttribute("#printer-ind", "title")) === "Sincronizando acesso local...", "texto de sincronização");
  assert.equal(agent.callsTo("GET", "/api/v1/bootstrap").length, before + 1);
  assert.equal(agent.callsTo("GET", "/api/v1/status").length, statusBefore + 2);
  assertNoPageErrors(assert, kiosk);
});

test("mode from the agent; the pill persists the other mode", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  agent.on("GET /api/v1/totem/mode", () => ({ body: { success: true, totem_mode: "staff" } }));
  await kiosk.goto(agent.url + "/");
  assert.ok(await page.locator("#idle-staff").isVisible());
  assert.equal(await text(page, "#mode-text"), "Balcão & Recepção");
  await page.click("#mode-pill");
  assert.ok(await page.locator("#idle-participant").isVisible());
  assert.equal(await text(page, "#message-text"), "Modo Auto Credenciamento ativado (interface simplificada de 2 botões).");
  await until(() => agent.callsTo("POST", "/api/v1/totem/mode").length === 1, "modo gravado");
  assert.deepEqual(agent.callsTo("POST", "/api/v1/totem/mode")[0].body, { mode: "participant" });
  assert.equal(await page.evaluate(() => localStorage.getItem("quillora_totem_mode")), "participant");
  await advance(page, 3600);
  await hidden(page, "#message");
  assertNoPageErrors(assert, kiosk);
});

test("a failed mode read keeps the stored mode", async (t) => {
  const { agent, kiosk, page } = await rig(t, { storage: { quillora_totem_mode: "staff" } });
  agent.on("GET /api/v1/totem/mode", () => "drop");
  await kiosk.goto(agent.url + "/");
  assert.ok(await page.locator("#idle-staff").isVisible());
  assertNoPageErrors(assert, kiosk);
});

test("language switch replaces the texts and is stored", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  await kiosk.goto(agent.url + "/");
  await page.click('#lang-picker [data-lang="es"]');
  assert.equal(await text(page, "#ss-title"), "¡Bienvenido/a!");
  assert.equal(await text(page, "#ss-registered-title"), "Ya estoy registrado");
  assert.equal(await text(page, "#hdr-label"), "Acreditación Oficial");
  await page.click('#lang-picker [data-lang="en"]');
  assert.equal(await text(page, "#ss-subtitle"), "Tap an option below to collect or print your badge.");
  assert.equal(await page.evaluate(() => localStorage.getItem("quillora_totem_lang")), "en");
  assert.equal(await page.title(), "Quillora Totem — Credenciamento");
  assertNoPageErrors(assert, kiosk);
});

test("profile look: unsafe pictures and bad colours are refused, sizes are limited", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  agent.on("GET /api/v1/kiosk-config", () => ({
    body: {
      success: true,
      kiosk_config: {
        brand: { primary: "red;background:url(https://x.test/)", accent: "#112233", logo_url: "javascript:alert(1)" },
        operation: { text_size: "xlarge", logo_url: "data:image/png;base64,iVBORw0KGgo=", logo_height: 500, background_style: "image", background_image_url: "javascript:alert(2)", header_label: "<b>Portaria</b>" },
        selfserve: { title: "<i>Olá</i>" },
        totem: { name: "Entrada <Norte>", kind: "balcao" },
      },
    },
  }));
  await kiosk.goto(agent.url + "/");
  const look = await page.evaluate(() => ({
    root: document.documentElement.style.fontSize,
    primary: document.documentElement.style.getPropertyValue("--primary"),
    accent: document.documentElement.style.getPropertyValue("--accent"),
    logoHeight: document.getElementById("hdr-logo").style.height,
    logoSrc: document.getElementById("hdr-logo").getAttribute("src"),
    ssLogoHidden: document.getElementById("ss-logo").hidden,
    bgHidden: document.getElementById("backdrop-img").hidden,
    label: document.getElementById("hdr-label").textContent,
    labelHtml: document.getElementById("hdr-label").innerHTML,
    tag: document.getElementById("hdr-tag").textContent,
  }));
  assert.equal(look.root, "20px");
  assert.equal(look.primary, "");
  assert.equal(look.accent, "#112233");
  assert.equal(look.logoHeight, "140px");
  assert.ok(look.logoSrc.startsWith("data:image/png"));
  assert.equal(look.ssLogoHidden, true);
  assert.equal(look.bgHidden, true);
  assert.equal(look.label, "<b>Portaria</b>");
  assert.equal(look.labelHtml, "&lt;b&gt;Portaria&lt;/b&gt;");
  assert.equal(look.tag, "Entrada <Norte> • Feira Teste");
  assert.ok(await page.locator("#idle-staff").isVisible(), "kind balcao puts the kiosk in staff mode");
  assertNoPageErrors(assert, kiosk);
});

test("screensaver starts after the idle time with the built-in slides, a tap stops it", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  await kiosk.goto(agent.url + "/");
  await advance(page, 24000);
  assert.ok(await page.locator("#screensaver").isHidden());
  await advance(page, 1500);
  await visible(page, "#screensaver");
  assert.equal(await text(page, "#ss-slide-title"), "Feira Teste");
  assert.equal(await text(page, "#ss-event-name"), "Feira Teste");
  assert.equal(await page.locator("#ss-progress button").count(), 2);
  await advance(page, 8000);
  assert.equal(await text(page, "#ss-slide-title"), "Retirada de Credencial");
  await page.click("#ss-cta-title");
  await hidden(page, "#screensaver");
  assert.equal(await page.evaluate(() => document.activeElement.id), "code-field");
  assertNoPageErrors(assert, kiosk);
});

test("screensaver: switched off never starts; a short idle time waits 5 s; unpaired never starts", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  agent.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, kiosk_config: { idle_timeout_seconds: 2 } } }));
  await kiosk.goto(agent.url + "/");
  await advance(page, 4500);
  assert.ok(await page.locator("#screensaver").isHidden());
  await advance(page, 1000);
  await visible(page, "#screensaver");
  agent.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, kiosk_config: { enabled: false } } }));
  agent.pushLive("kiosk_config_updated", { kiosk_config: { enabled: false } });
  await hidden(page, "#screensaver");
  await advance(page, 60000);
  assert.ok(await page.locator("#screensaver").isHidden());
  agent.on("GET /api/v1/status", () => ({ body: readyStatus({ paired: false }) }));
  agent.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, kiosk_config: {} } }));
  agent.pushLive("kiosk_config_updated", {});
  await advance(page, 60000);
  assert.ok(await page.locator("#screensaver").isHidden(), "an unpaired kiosk shows no screensaver");
  assertNoPageErrors(assert, kiosk);
});

test("USB watch: the baseline shows no notice; later events do; a lower sequence starts again", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  await kiosk.goto(agent.url + "/");
  await until(() => agent.callsTo("GET", "/api/v1/usb/events").some((c) => c.query.wait === "20"), "long-poll");
  assert.ok(await page.locator("#usb-notice").isHidden());
  agent.pushUsb(3, [{ type: "connected", printer: { display_name: "Zebra ZD220" } }]);
  await visible(page, "#usb-notice");
  assert.equal(await text(page, "#usb-notice"), "Impressora detectada: Zebra ZD220");
  await advance(page, 6500);
  await hidden(page, "#usb-notice");
  agent.pushUsb(1, [{ type: "disconnected", printer: { display_name: "Zebra ZD220" } }]);
  await until(() => agent.callsTo("GET", "/api/v1/usb/events").some((c) => c.query.since === "0" && c.query.wait === "0" && c.at > 0) && agent.callsTo("GET", "/api/v1/usb/events").filter((c) => c.query.since === "0").length >= 2, "recomeço do contador");
  assert.ok(await page.locator("#usb-notice").isHidden(), "events of a restarted agent's baseline show nothing");
  assertNoPageErrors(assert, kiosk);
});
