// Every check-in screen at the kiosk sizes, upright and turned by the page's own rotation, with the
// default colours and with colours an event's profile may send: each button shown lies inside the
// screen and its card and is the element at its centre; every text can be read on what is painted
// behind it; the header label and the screensaver's badge are drawn whole. One page is walked
// through every case, so the suite starts one browser and loads the page once per colour set.
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { startFakeAgent } from "./lib/fake_agent.mjs";
import { openKiosk, assertNoPageErrors, PAGE } from "./lib/browser.mjs";
import { visible, hidden, until, walkUpToReview } from "./lib/steps.mjs";
import { misplacedButtons, lowContrastTexts, cutTexts, outsideBox } from "./lib/drawn.mjs";

const SIZES = [
  [{ width: 1920, height: 1080 }, "horizontal"],
  [{ width: 1080, height: 1920 }, "vertical"],
  [{ width: 1080, height: 1920 }, "horizontal"],
  [{ width: 1280, height: 800 }, "horizontal"],
  [{ width: 1280, height: 800 }, "rotate-90"],
  [{ width: 800, height: 1280 }, "vertical"],
  [{ width: 1024, height: 600 }, "horizontal"],
];

const QR_SVG = Buffer.from("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");

// A small event map: one building with a stand, an auditorium with a session and the kiosk's place.
const MAP = {
  event: { name: "Feira Teste", timezone: "America/Sao_Paulo" },
  buildings: [{ name: "Pavilhão A", kind: "building", x: 0, y: 0, w: 40, d: 20, floors: [{ level: 0, name: "Térreo", spaces: [
    { id: "a1", kind: "stand", name: "Café Aroma", x: 1, y: 12, w: 6, d: 4, exhibitor: { name: "Café Aroma", stand_code: "A1", segment: "Bebidas" } },
    { id: "aud", kind: "auditorium", name: "Auditório Central", x: 20, y: 10, w: 8, d: 6, capacity: 1200 },
  ] }] }],
  sessions: [{ id: "s1", title: "Abertura", speaker: "Rita", space_id: "aud", starts_at: "2026-03-10T11:30:00Z", ends_at: "2026-03-10T12:30:00Z" }],
  you: { x: 1.5, y: 10.5, level: 0 },
};

const LONG = { id: "p1", name: "Maria Aparecida dos Santos Albuquerque Cavalcanti de Oliveira", company: "Cooperativa Agroindustrial do Vale", job_title: "Coordenadora de Relações Institucionais", category: "palestrante", qr_code: "QL-9Z" };

// The default look, an amber accent (the brand colour of the event that showed the fault) and a
// light primary with a dark accent: the page must pick readable text for each.
// A dark operating background (the navy that showed unreadable texts), a background in the
// brand's own saturated colour and a gradient from light to dark: every text takes the ink of what
// it is drawn on. Each look in Portuguese; the default look also in English and Spanish, whose
// longer words wrap where Portuguese fits on one line.
const LOOKS = [
  ["padrão", {}, "pt"],
  ["padrão", {}, "en"],
  ["padrão", {}, "es"],
  // The larger text sizes of the profile. The map's lists scroll at those sizes, so its rows are
  // not held whole there.
  ["letra maior", { operation: { text_size: "large" } }, "es", { mapScrolls: true }],
  ["letra máxima", { operation: { text_size: "xlarge" } }, "en", { mapScrolls: true }],
  ["âmbar", { brand: { accent: "#F59E0B" } }, "pt"],
  ["claro", { brand: { primary: "#FACC15", accent: "#1E3A8A" } }, "pt"],
  ["fundo escuro", { operation: { background: "#0F172A" } }, "pt"],
  ["fundo da marca", { brand: { primary: "#BE123C", accent: "#FDE047" }, operation: { background: "#E11D48", text_color: "#94A3B8" } }, "pt"],
  ["degradê", { operation: { background_style: "gradient", background: "#F8FAFC", background_end: "#1E1B4B", background_angle: "diagonal" } }, "pt"],
];

async function rig(t, brand) {
  const agent = await startFakeAgent(PAGE);
  t.after(() => agent.close());
  const config = Object.assign({ behavior: { allow_self_register: true }, totem: { name: "Totem Norte" } }, brand);
  agent.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, kiosk_config: config } }));
  agent.on("POST /api/v1/checkin/preview", (call) => call.body.code !== "QL-9Z" ? { status: 404, body: { status: "not_found" } } : ({ body: { status: "success", name: LONG.name, name_options: [{ key: "full", name: LONG.name }, { key: "short", name: "Maria Oliveira" }] } }));
  agent.on("POST /api/v1/checkin", (call) =>
    call.body.code === "DUP1" ? { status: 409, body: { status: "already_checked_in", recent: false, participant: LONG } } : call.body.code === "OK1" ? { body: { status: "success", participant: LONG } } : { body: { status: "success", participant: LONG, job: { id: "j1", status: "FAILED", last_error: "sem papel na impressora principal do balcão" } } }
  );
  agent.on("GET /api/v1/print/jobs/:id", () => ({ body: { success: true, job: { id: "j1", status: "FAILED", last_error: "sem papel na impressora principal do balcão" } } }));
  // The event's page for phones: the search screen shows its QR beside the typing view.
  agent.on("GET /api/v1/kiosk/event-page", () => ({ body: { success: true, checkin_url: "http://127.0.0.1:9/checkin?e=1", register_url: "http://127.0.0.1:9/autocadastro?e=1" } }));
  agent.on("GET /api/v1/qr", () => ({ raw: QR_SVG, type: "image/svg+xml" }));
  agent.on("GET /api/v1/map", () => ({ body: { success: true, map: MAP } }));
  // Without motion the cards are read as they stand once their short entrance has played.
  const kiosk = await openKiosk(t, { clock: true, viewport: SIZES[0][0], reducedMotion: "reduce" });
  kiosk.page.setDefaultTimeout(60000); // a guard only: a busy machine runs chromium slowly
  await kiosk.goto(agent.url + "/");
  await visible(kiosk.page, "#btn-nao-inscrito");
  return { agent, kiosk, page: kiosk.page };
}

async function atSize(page, viewport, orientation) {
  await page.setViewportSize(viewport);
  await page.evaluate((o) => {
    window.Quillora.applyOrientation(o);
    window.Quillora.applyScale();
  }, orientation);
}

// The faults of what is drawn now, each line prefixed with where it was seen.
async function faults(page, where, scope = "#app") {
  const lines = [...(await misplacedButtons(page, scope)), ...(await lowContrastTexts(page, scope))];
  return lines.map((l) => where + ": " + l);
}

// Walks the check-in screens; returns every fault seen.
async function sweep(page, where, lang, opts) {
  const out = [];
  await page.evaluate((l) => window.Quillora.setTotemLanguage(l), lang);
  const see = async (screen) => out.push(...(await faults(page, where + " " + screen)));
  await page.evaluate(() => window.Quillora.setTotemMode("participant", false));
  await visible(page, "#btn-inscrito");
  await see("início");
  out.push(...(await cutTexts(page, ["#hdr-label"])).map((l) => where + " cabeçalho: " + l));

  await page.click("#btn-inscrito");
  await visible(page, "#search");
  await until(() => page.evaluate(() => document.getElementById("search-qr-pane").dataset.empty === "0"), "QR do celular");
  await see("busca");
  for (const kind of ["cpf", "email", "phone"]) {
    await page.click(`#search-kinds [data-kind='${kind}']`);
    await page.click("#search-submit");
    await visible(page, "#message");
    await see("busca " + kind + " com aviso");
  }
  await page.click("#search-close");
  await visible(page, "#idle");

  await page.evaluate(() => void window.Quillora.executeCheckin("DUP1"));
  await visible(page, "#message-action");
  await see("mensagem com reimpressão");
  await page.evaluate(() => window.Quillora.resetToIdle(0));

  // The walk-up screen lies over the rest of the page.
  const seeWalkUp = async (screen) => out.push(...(await faults(page, where + " " + screen, "#selfreg")));
  await walkUpToReview(page, "Maria Aparecida Cavalcanti", "maria@exemplo.com.br", (step) => seeWalkUp("cadastro, " + step));
  await seeWalkUp("cadastro, revisão");
  await page.click("#sr-cancel");
  await visible(page, "#idle");

  await page.evaluate(() => window.Quillora.setTotemMode("staff", false));
  await visible(page, "#btn-keypad");
  await see("balcão");
  await page.click("#btn-keypad");
  await page.click("#keypad-confirm");
  await visible(page, "#message");
  await see("teclado com aviso");
  await page.click("#keypad-close");
  await visible(page, "#idle");

  await page.evaluate(() => void window.Quillora.executeCheckin("QL-9Z"));
  await visible(page, "#chooser");
  await see("escolha do nome");
  await page.click("#chooser-options button >> nth=0");
  await visible(page, "#confirm-retry");
  await see("confirmação com falha");
  await page.click("#confirm-done");
  await visible(page, "#idle");

  await page.evaluate(() => void window.Quillora.executeCheckin("OK1"));
  await visible(page, "#confirm");
  await see("confirmação pronta");
  await page.click("#confirm-done");
  await visible(page, "#idle");

  // The map and the technician's setup lie over the rest of the page.
  await page.evaluate(() => window.Quillora.kioskMapOpen());
  await visible(page, "#map-screen");
  await page.click("#map-list .m-row >> nth=0");
  await visible(page, "#map-detail");
  if (opts && opts.mapScrolls) out.push(...(await lowContrastTexts(page, "#map-screen")).map((l) => where + " mapa: " + l));
  else out.push(...(await faults(page, where + " mapa", "#map-screen")));
  await page.click("#map-back");
  await hidden(page, "#map-screen");
  await page.evaluate(() => window.Quillora.openSetup());
  await visible(page, "#setup");
  out.push(...(await faults(page, where + " configuração", "#setup")));
  await page.click("#setup-close");
  await hidden(page, "#setup");

  await page.evaluate(() => window.Quillora.startScreensaver());
  await visible(page, "#screensaver");
  out.push(...(await faults(page, where + " descanso", "#screensaver")));
  for (const slide of ["boas-vindas", "passos"]) {
    out.push(...(await outsideBox(page, ["#ss-slide-badge", "#ss-slide-title", "#ss-slide-items li"], ".ss-card")).map((l) => where + " descanso " + slide + ": " + l));
    await page.click("#ss-next");
  }
  await page.evaluate(() => window.Quillora.stopScreensaver());
  await hidden(page, "#screensaver");
  return out;
}

for (const [look, brand, lang, opts] of LOOKS) {
  test("every button inside the screen and its card and every text readable at the kiosk sizes: colours " + look + ", texts " + lang, async (t) => {
    const { kiosk, page } = await rig(t, brand);
    const seen = [];
    for (const [viewport, orientation] of SIZES) {
      await atSize(page, viewport, orientation);
      seen.push(...(await sweep(page, viewport.width + "x" + viewport.height + " " + orientation, lang, opts)));
    }
    assert.deepEqual(seen, []);
    assertNoPageErrors(assert, kiosk);
  });
}

test("a hint goes when the visitor types again, on the search screen and on the staff keypad", async (t) => {
  const { page, kiosk } = await rig(t, {});
  await atSize(page, { width: 1024, height: 600 }, "horizontal");
  await page.click("#btn-inscrito");
  await page.click("#search-submit");
  await visible(page, "#message");
  await page.click("#search-digits [data-k='4']");
  await hidden(page, "#message");
  await page.click("#search-kinds [data-kind='email']");
  await page.click("#search-submit");
  await visible(page, "#message");
  await page.keyboard.press("a");
  await hidden(page, "#message");
  await page.click("#search-close");
  await page.evaluate(() => window.Quillora.setTotemMode("staff", false));
  await page.click("#btn-keypad");
  await page.click("#keypad-confirm");
  await visible(page, "#message");
  await page.click("#keypad-keys [data-k='7']");
  await hidden(page, "#message");
  await until(async () => (await page.textContent("#keypad-display")).includes("7"), "dígito no visor");
  assertNoPageErrors(assert, kiosk);
});
