// The page in English and Spanish, screen by screen: every text the page itself shows (visible
// text, placeholders, tooltips, labels for screen readers) is in that language. What the agent
// sent (names, its error and printer texts, the event's name) is shown as it came and is left out
// of the check by knowing what the scripted agent sent.
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { startFakeAgent, readyStatus } from "./lib/fake_agent.mjs";
import { openKiosk, assertNoPageErrors, PAGE } from "./lib/browser.mjs";
import { advance, advanceUntil, visible, hidden, until, scan } from "./lib/steps.mjs";

const TX = createRequire(import.meta.url)("../../src/ui/web/js/texts.js");

// Everything the scripted agent below sends that the page may show.
const AGENT_TEXTS = ["Feira Teste", "Pavilhão 1", "Totem Norte", "Ana Souza", "Bia Lima", "Sem papel", "Tampa aberta", "Erro ao consultar a base local"];
const BIA = { id: "p2", name: "Bia Lima", qr_code: "BIA1" }; // no company, job or category: the page's own fallbacks

// Portuguese words that neither language uses (Spanish shares many words with Portuguese, so its
// list is shorter), and the letters only Portuguese writes.
const PT_WORDS = ["não", "você", "seu", "sua", "seus", "suas", "crachá", "crachás", "credenciamento", "credenciar", "impressora",
  "impressão", "recepção", "voltar", "limpar", "início", "neste", "nesta", "já", "cadastro", "inscrição", "câmera", "indisponível",
  "temporariamente", "dirija-se", "aguardando", "ativação", "sinal", "pronta", "falha", "atendendo", "salvos", "enviando", "fechar",
  "tela", "cheia", "vitrine", "meus", "dados", "aproxime", "pegue", "inscrito", "acessar", "cadastrar", "obrigado", "seja"];
const PT_WORDS_NOT_EN = ["participante", "celular", "cancelar", "confirmar", "continuar", "digite", "digitar", "toque", "retire", "etiqueta",
  "procure", "localizar", "localizado", "apagar", "giro", "fila", "pelo", "empresa", "cargo", "cidade", "perfil", "evento", "credencial",
  "para", "de", "do", "da", "em", "ou", "uma", "um", "ao", "pular", "passo", "opcional", "nome", "qual", "onde"];
const PT_LETTERS = /[ãõçâêôà]/i;

// The Portuguese of the page's own found in `texts` shown in `lang`.
function portuguese(texts, lang) {
  const own = new Set(Object.values(TX.tables[lang]));
  const ptOnly = Object.values(TX.tables.pt).filter((v) => v && !own.has(v));
  // Long texts with places to fill are found by their fixed parts.
  const pieces = ptOnly.flatMap((v) => v.split(/\{\w+\}/)).map((p) => p.trim()).filter((p) => p.length >= 12);
  const words = new Set(lang === "en" ? [...PT_WORDS, ...PT_WORDS_NOT_EN] : PT_WORDS);
  const found = [];
  for (const { where, text } of texts) {
    let rest = text;
    for (const a of AGENT_TEXTS) rest = rest.split(a).join(" ");
    rest = rest.trim();
    if (!rest) continue;
    const bad = ptOnly.includes(rest) || pieces.some((p) => rest.includes(p)) ||
      rest.toLowerCase().split(/[^\p{L}-]+/u).some((w) => w.length >= 2 && (words.has(w) || PT_LETTERS.test(w)));
    if (bad) found.push(where + ": «" + text + "»");
  }
  return found;
}

// Every text a person (or a screen reader) gets from what is on screen now.
function shownTexts(page, screen) {
  return page.evaluate((screen) => {
    const out = [];
    const shown = (el) => el.checkVisibility({ visibilityProperty: true }) && el.getClientRects().length > 0;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const t = n.nodeValue.trim();
      if (t && n.parentElement && n.parentElement.closest("body > svg") === null && shown(n.parentElement)) out.push({ where: screen + " " + (n.parentElement.id || n.parentElement.tagName.toLowerCase()), text: t });
    }
    for (const el of document.body.querySelectorAll("[placeholder], [title], [aria-label], img[alt]")) {
      if (!shown(el)) continue;
      for (const a of ["placeholder", "title", "aria-label", "alt"]) {
        const v = (el.getAttribute(a) || "").trim();
        if (v) out.push({ where: screen + " " + (el.id || el.tagName.toLowerCase()) + "[" + a + "]", text: v });
      }
    }
    return out;
  }, screen);
}

async function rig(t, lang) {
  const agent = await startFakeAgent(PAGE);
  t.after(() => agent.close());
  // The profile sets the language; the visitor also taps it.
  const behavior = { language: lang, allow_self_register: true, self_register: { method: "both", email: "required", phone: "optional" } };
  agent.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, event_name: "Feira Teste", event_location: "Pavilhão 1", kiosk_config: { behavior, totem: { name: "Totem Norte" } } } }));
  agent.on("GET /api/v1/kiosk/event-page", () => ({ body: { success: true, checkin_url: "http://127.0.0.1:9/autocheckin?e=1", register_url: "http://127.0.0.1:9/autocadastro?e=1" } }));
  agent.on("GET /api/v1/qr", () => ({ raw: Buffer.from("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"), type: "image/svg+xml" }));
  const kiosk = await openKiosk(t, { clock: true, viewport: { width: 1280, height: 800 } });
  await kiosk.goto(agent.url + "/");
  await kiosk.page.click(`#lang-picker [data-lang='${lang}']`);
  return { agent, kiosk, page: kiosk.page };
}

for (const lang of ["en", "es"]) {
  test("every text of the page's own is in " + lang + " on the idle, search, confirmation, message, walk-up and showcase screens", async (t) => {
    const { agent, kiosk, page } = await rig(t, lang);
    const texts = [];
    const collect = async (screen) => texts.push(...(await shownTexts(page, screen)));
    const backToIdle = (ms) => advanceUntil(page, async () => (await page.locator("#idle").isVisible()) && (await page.locator("#message").isHidden()), "idle", ms, 250);
    assert.equal(await page.evaluate(() => window.Quillora.state.lang), lang);

    // Idle, both modes; the indicator's tooltip.
    await visible(page, "#idle-participant");
    await collect("idle");

    // Search: each kind, its validation message, the QR beside it.
    await page.click("#btn-inscrito");
    await visible(page, "#search");
    await until(async () => (await page.getAttribute("#search-qr-pane", "data-empty")) === "0", "QR");
    for (const kind of ["cpf", "email", "phone"]) {
      await page.click(`#search-kinds [data-kind='${kind}']`);
      await collect("search " + kind);
      await page.click("#search-submit");
      await visible(page, "#message");
      await collect("search message " + kind);
    }
    await page.click("#search-close");
    await visible(page, "#idle");

    // Confirmation: the page's fallbacks for what the agent left out, every state of the job.
    agent.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: BIA, job: { id: "j1", status: "QUEUED" } } }));
    const jobs = [{ status: "QUEUED", last_error: "Sem papel" }, { status: "FAILED", last_error: "Sem papel" }, { status: "PRINTING" }, { status: "DONE", warning: "Tampa aberta" }];
    let read = 0;
    agent.on("GET /api/v1/print/jobs/:id", () => ({ body: { success: true, job: Object.assign({ id: "j1" }, jobs[Math.min(read++, jobs.length - 1)]) } }));
    agent.on("POST /api/v1/print/jobs/:id/retry", () => ({ body: { success: true, job: { id: "j1", status: "QUEUED" } } }));
    await scan(page, "BIA1");
    await visible(page, "#confirm");
    await collect("confirm queued");
    const tone = () => page.getAttribute("#confirm-job", "data-tone");
    await advanceUntil(page, async () => (await tone()) === "amber", "alert", 3000);
    await collect("confirm alert");
    await advanceUntil(page, () => page.locator("#confirm-retry").isVisible(), "failed", 3000);
    await collect("confirm failed");
    await page.click("#confirm-retry");
    await advanceUntil(page, async () => (await page.getAttribute("#confirm-job", "data-status")) === "DONE", "done", 5000);
    await collect("confirm sent with a warning");
    await page.click("#confirm-done");
    await visible(page, "#idle");
    agent.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: BIA, job: null } }));
    await scan(page, "BIA1");
    await visible(page, "#confirm");
    await collect("confirm printed");
    await page.click("#confirm-done");
    await visible(page, "#idle");

    // Messages of the check-in: each answer, the reprint offer and its failure, no answer at all.
    const answers = [
      ["not found", { status: 404, body: { status: "not_found" } }, 5000],
      ["key", { status: 401, body: { success: false } }, 4000],
      ["agent error", { status: 500, body: { status: "error", error: "Erro ao consultar a base local" } }, 6000],
      ["no answer", "drop", 7000],
      ["already", { status: 409, body: { status: "already_checked_in", recent: false, participant: { ...BIA, name: "Ana Souza" } } }, 0],
    ];
    for (const [what, answer, delay] of answers) {
      agent.on("POST /api/v1/checkin", () => answer);
      await scan(page, "CODE1");
      await advanceUntil(page, () => page.locator("#message").isVisible(), what, 3000);
      await collect("message " + what);
      if (delay) await backToIdle(delay + 500);
    }
    agent.on("POST /api/v1/reprint", () => "drop");
    await page.click("#message-action");
    await advanceUntil(page, async () => (await page.locator("#message").isVisible()) && !(await page.locator("#message-action").isVisible()), "reprint failure", 3000);
    await collect("message reprint failed");
    await backToIdle(6500);

    // The indicator and banner without the agent and offline.
    for (const [what, answer] of [["no agent", "drop"], ["offline", { body: readyStatus({ sync: { online: false, last_error: "timeout" } }) }]]) {
      agent.on("GET /api/v1/status", () => answer);
      const before = await page.getAttribute("#printer-ind", "title");
      await advance(page, 5000);
      await until(async () => (await page.getAttribute("#printer-ind", "title")) !== before, what);
      await visible(page, "#banner");
      await collect("banner " + what);
    }
    agent.on("GET /api/v1/status", () => ({ body: readyStatus() }));
    await advance(page, 5000);
    await hidden(page, "#banner");

    // Walk-up: every step, the review, the QR view, the failure screen.
    await page.click("#btn-nao-inscrito");
    await visible(page, "#selfreg");
    await collect("walk-up name");
    await page.click("#sr-to-qr");
    await collect("walk-up qr");
    await page.click("#sr-to-form");
    await page.keyboard.type("Ana");
    await page.click("#sr-next");
    await collect("walk-up name error");
    await page.keyboard.type(" Souza");
    await page.keyboard.press("Enter");
    await collect("walk-up email");
    await page.click("#sr-skip");
    await collect("walk-up phone");
    await page.click("#sr-skip");
    await collect("walk-up category");
    await page.click("#sr-choices [data-v='Organização']");
    await page.click("#sr-next");
    await collect("walk-up review");
    agent.on("POST /api/v1/self-register", () => "drop");
    await page.click("#sr-next");
    await until(async () => (await page.locator("#sr-fail-text").count()) === 1, "failure screen");
    await collect("walk-up failed");
    await page.click("#sr-cancel");
    await visible(page, "#idle");

    // Staff mode: its idle screen, the keypad and its message, the camera without its library.
    await page.click("#mode-pill");
    await visible(page, "#message");
    await collect("staff mode message");
    await backToIdle(4000);
    await visible(page, "#idle-staff");
    await collect("staff idle");
    await page.click("#btn-keypad");
    await visible(page, "#keypad");
    await page.click("#keypad-confirm");
    await visible(page, "#message");
    await collect("keypad");
    await page.click("#keypad-close");
    await page.click("#btn-camera");
    await visible(page, "#message");
    await collect("camera");
    await backToIdle(6500);

    // The showcase with its two built-in slides.
    await page.click("#btn-vitrine");
    await visible(page, "#screensaver");
    await collect("showcase 1");
    await advance(page, 8000);
    await collect("showcase 2");
    await page.click("#ss-start");
    await hidden(page, "#screensaver");

    // Turned, the search is narrow: its two tabs show.
    while ((await page.evaluate(() => window.Quillora.state.orientation)) !== "rotate-90") await page.click("#btn-orientation");
    await page.click("#mode-pill");
    await backToIdle(4000);
    await page.click("#btn-inscrito");
    await visible(page, "#tab-qr");
    await collect("search tabs");
    await page.click("#tab-qr");
    await collect("search qr tab");

    const seen = new Set(texts.map((x) => x.where.split(" ")[0]));
    for (const s of ["idle", "search", "confirm", "message", "banner", "walk-up", "staff", "keypad", "camera", "showcase"]) assert.ok(seen.has(s), "visited " + s);
    assert.deepEqual(portuguese(texts, lang), [], "Portuguese on the " + lang + " screens");
    assertNoPageErrors(assert, kiosk);
  });
}
