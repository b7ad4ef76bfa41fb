// Walk-up self-registration against a scripted agent: steps by settings, keyboards and
// validation, submit outcomes, the walk-away close, the entry buttons. Time moves through the
// browser clock.
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { startFakeAgent, readyStatus } from "./lib/fake_agent.mjs";
import { openKiosk, assertNoPageErrors, PAGE } from "./lib/browser.mjs";
import { advance, visible, hidden, text, until } from "./lib/steps.mjs";

const profile = (behavior, extra) => ({ body: { success: true, kiosk_config: Object.assign({ behavior, totem: { name: "Totem Norte" } }, extra || {}) } });

async function rig(t, behavior, setup, opts) {
  const agent = await startFakeAgent(PAGE);
  t.after(() => agent.close());
  agent.on("GET /api/v1/kiosk-config", () => profile(behavior));
  agent.on("GET /api/v1/kiosk/event-page", () => ({ body: { success: true, register_url: "http://127.0.0.1:9/autocadastro?e=1" } }));
  agent.on("GET /api/v1/qr", () => ({ raw: Buffer.from("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"), type: "image/svg+xml" }));
  if (setup) setup(agent);
  const kiosk = await openKiosk(t, Object.assign({ clock: true }, opts || {}));
  await kiosk.goto(agent.url + "/");
  return { agent, kiosk, page: kiosk.page };
}

async function start(page) {
  await visible(page, "#btn-nao-inscrito");
  await page.click("#btn-nao-inscrito");
  await visible(page, "#selfreg");
}
const keys = async (page, seq) => {
  for (const k of seq) await page.click(`#sr-keyboard [data-k='${k}']`);
};
const eyebrow = (page) => text(page, "#sr-eyebrow");
const FAILED = "Não foi possível concluir seu cadastro. Procure a recepção.";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

test("entry buttons follow allow_self_register taken literally; the staff button opens the screen, a profile turning it off closes it", async (t) => {
  let behavior = { allow_self_register: "true" };
  const { agent, kiosk, page } = await rig(t, null, (a) => a.on("GET /api/v1/kiosk-config", () => profile(behavior)));
  const rows = [
    [{ allow_self_register: "true" }, false],
    [{ allow_self_register: true }, true],
    [{}, false],
  ];
  for (const [b, shown] of rows) {
    behavior = b;
    agent.pushLive("kiosk_config_updated", {});
    await until(async () => (await page.locator("#btn-nao-inscrito").isVisible()) === shown, JSON.stringify(b));
    assert.equal(await page.locator("#btn-inscrito").isVisible(), true);
    assert.equal(await page.locator("#btn-self-register").evaluate((e) => e.hidden), !shown, "the staff button too");
  }
  const w = await page.locator("#btn-inscrito").boundingBox();
  const row = await page.locator("#idle-participant .big-choices").boundingBox();
  assert.ok(w.width > row.width * 0.9, "alone, it fills the row");
  // The staff button opens the same screen; a profile that turns registration off closes it.
  behavior = { allow_self_register: true };
  agent.pushLive("kiosk_config_updated", {});
  await visible(page, "#btn-nao-inscrito");
  await page.click("#mode-pill");
  await visible(page, "#btn-self-register");
  await page.click("#btn-self-register");
  await visible(page, "#selfreg");
  await page.keyboard.type("Zé Secreto");
  behavior = {};
  agent.pushLive("kiosk_config_updated", {});
  await hidden(page, "#selfreg");
  await visible(page, "#idle");
  assert.ok(await page.locator("#btn-self-register").isHidden());
  assert.ok(!(await page.content()).includes("Secreto"), "the answers are gone from the page");
  assertNoPageErrors(assert, kiosk);
});

test("steps by settings: only the name gives name, profile, review; offline forces the form", async (t) => {
  const { agent, kiosk, page } = await rig(t, { allow_self_register: true, self_register: { method: "screen" } });
  await start(page);
  assert.equal(await eyebrow(page), "Passo 1 de 2");
  assert.ok(await page.locator("#sr-back").isHidden());
  assert.ok(await page.locator("#sr-skip").isHidden());
  assert.ok(await page.locator("#sr-next").isDisabled(), "a required empty field cannot continue");
  assert.ok(await page.locator("#sr-switch").isHidden());
  await keys(page, "ana");
  await page.click("#sr-next");
  assert.equal(await text(page, "#sr-error"), "Digite seu nome e sobrenome.");
  await keys(page, ["space", ..."souza"]);
  assert.equal(await text(page, "#sr-value"), "Ana Souza", "capitals after a blank come by themselves");
  await page.click("#sr-next");
  assert.equal(await eyebrow(page), "Passo 2 de 2");
  assert.ok(await page.locator("#sr-next").isDisabled());
  await page.click("#sr-choices [data-v='Palestrante']");
  assert.match(await text(page, "#sr-choices [data-v='Palestrante']"), /✓/);
  await page.click("#sr-next");
  assert.match(await text(page, "#sr-review"), /Nome\s*Ana Souza\s*Perfil\s*Palestrante/);
  assert.equal(await text(page, "#sr-next"), "Confirmar e imprimir");
  // method "qrcode" with the sync offline still shows the form
  agent.on("GET /api/v1/status", () => ({ body: readyStatus({ sync: { online: false, last_error: "sem rede" } }) }));
  agent.on("GET /api/v1/kiosk-config", () => profile({ allow_self_register: true, self_register: { method: "qrcode" } }));
  await page.click("#sr-cancel");
  agent.pushLive("kiosk_config_updated", {});
  await advance(page, 5000);
  await until(async () => (await page.getAttribute("#printer-ind", "title")) === "Atendendo sem internet", "offline");
  await start(page);
  assert.equal(await eyebrow(page), "Passo 1 de 2");
  await page.click("#sr-cancel");
  agent.on("GET /api/v1/status", () => ({ body: readyStatus() }));
  await advance(page, 5000);
  await until(async () => (await page.getAttribute("#printer-ind", "title")) === "Totem Pronto", "online");
  // The QR images' object URLs, from here on: redrawing the view or closing it leaves none behind.
  await page.evaluate(() => {
    const live = (window.__objectUrls = new Set());
    const make = URL.createObjectURL.bind(URL);
    const drop = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (b) => {
      const u = make(b);
      live.add(u);
      return u;
    };
    URL.revokeObjectURL = (u) => {
      live.delete(u);
      drop(u);
    };
  });
  await start(page);
  await visible(page, "#sr-qr-img");
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => window.Quillora.selfRegRedraw());
    await advance(page, 300, 100);
  }
  await visible(page, "#sr-qr-img");
  assert.ok(await page.locator("#sr-qr-img").evaluate((e) => e.complete && e.naturalWidth > 0), "the QR stays drawn");
  assert.ok((await page.evaluate(() => window.__objectUrls.size)) <= 1, "one QR image held while shown");
  assert.equal(await text(page, "#sr-qr-text"), "Aponte a câmera do seu smartphone para o QR Code abaixo para preencher seus dados sem filas.");
  assert.ok(await page.locator("#sr-switch").isHidden(), "qrcode only: no way to the form");
  const qr = agent.callsTo("GET", "/api/v1/qr").at(-1);
  assert.equal(qr.query.data, "http://127.0.0.1:9/autocadastro?e=1");
  await page.click("#sr-cancel");
  assert.equal(await page.evaluate(() => window.__objectUrls.size), 0, "closing releases the QR image");
  assertNoPageErrors(assert, kiosk);
});

test("keyboards and validation: accent key, CPF, phone, skipping a required e-mail sends skip_email", async (t) => {
  const sr = { allow_self_register: true, self_register: { method: "both", email: "required", phone: "optional", document: "required", company: "off" } };
  const { agent, kiosk, page } = await rig(t, sr, (a) => a.on("POST /api/v1/self-register", () => ({ body: { success: true, participant: { qr_code: "NEW-1" } } })), { viewport: { width: 1280, height: 800 } });
  await start(page);
  assert.ok(await page.locator("#sr-side").isVisible(), "the side card on a wide screen");
  await visible(page, "#sr-side-img");
  await keys(page, "ana");
  await keys(page, ["accent"]);
  assert.equal(await text(page, "#sr-value"), "Aná");
  await keys(page, ["accent", "accent", "accent", "accent"]);
  assert.equal(await text(page, "#sr-value"), "Ana", "four more presses return to the plain letter");
  await page.keyboard.type("   Souza  ");
  await page.keyboard.press("Enter");
  assert.equal(await eyebrow(page), "Passo 2 de 5");
  assert.ok(await page.locator("#sr-skip").isVisible(), "a required e-mail may be skipped");
  await page.click("#sr-skip");
  assert.equal(await eyebrow(page), "Passo 3 de 5 · Opcional");
  await keys(page, "119876543");
  await page.click("#sr-next");
  assert.equal(await text(page, "#sr-error"), "Confira o celular com DDD.");
  await keys(page, "2");
  assert.equal(await text(page, "#sr-value"), "(11) 9876-5432");
  await page.click("#sr-next");
  for (const [typed, ok] of [["11111111111", false], ["52998224724", false], ["52998224725", true]]) {
    while ((await text(page, "#sr-value")) !== "000.000.000-00") await keys(page, ["back"]);
    await keys(page, typed);
    await page.click("#sr-next");
    if (!ok) assert.equal(await text(page, "#sr-error"), "Confira o CPF.", typed);
  }
  await page.click("#sr-choices [data-v='Imprensa']");
  await page.click("#sr-next");
  await page.click("#sr-next");
  await until(() => agent.callsTo("POST", "/api/v1/checkin").length === 1, "check-in do novo participante");
  const { request_id: requestId, ...sent } = agent.callsTo("POST", "/api/v1/self-register")[0].body;
  assert.deepEqual(sent, {
    name: "Ana Souza", email: "", phone: "1198765432", company: "", job_title: "", city: "", document: "52998224725", category: "Imprensa", skip_email: true,
  });
  assert.match(requestId, UUID);
  assert.equal(agent.callsTo("POST", "/api/v1/checkin")[0].body.code, "NEW-1");
  assert.ok(await page.locator("#selfreg").isHidden());
  assertNoPageErrors(assert, kiosk);
});

test("submit outcomes: 409 offers no retry, no answer, an answer after cancel is dropped, a retry repeats the form's request id, 75 s walk-away forgets", async (t) => {
  let answer;
  const { agent, kiosk, page } = await rig(t, { allow_self_register: true }, (a) => a.on("POST /api/v1/self-register", () => answer()));
  const fill = async () => {
    await start(page);
    await page.keyboard.type("Zé Secreto");
    await page.keyboard.press("Enter");
    await page.keyboard.type("ze@x.com");
    await page.keyboard.press("Enter");
    await page.click("#sr-choices [data-v='Participante']");
    await page.click("#sr-next");
  };
  const cases = [
    [() => ({ status: 409, body: { success: false, error: "Cadastro já existe." } }), "Cadastro já existe.", false],
    [() => "drop", "Sem conexão com o totem. Procure a recepção.", true],
    [() => ({ status: 403, body: { success: false, error: "Este totem não faz cadastro. Procure a recepção." } }), "Este totem não faz cadastro. Procure a recepção.", true],
  ];
  for (const [a, want, retry] of cases) {
    answer = a;
    await fill();
    assert.equal(await text(page, "#sr-next"), "Confirmar e imprimir");
    await page.click("#sr-next");
    await until(async () => (await page.locator("#sr-fail-text").count()) === 1, want);
    assert.equal(await text(page, "#sr-fail-text"), want);
    assert.equal(await page.locator("#sr-back").isVisible(), retry, want);
    if (retry) {
      await page.click("#sr-back");
      assert.match(await text(page, "#sr-review"), /ze@x\.com/, "back to the review");
    }
    await page.click("#sr-cancel");
    await visible(page, "#idle");
  }
  // Answers without JSON or without an error text still end on a screen with a way out. The
  // tries of one filled form ("Tentar de novo" each time) all carry its one request id.
  const ids = () => agent.callsTo("POST", "/api/v1/self-register").map((c) => c.body.request_id);
  const shapes = [
    [() => ({ status: 200, raw: "ok", type: "text/plain" }), true],
    [() => ({ status: 502, raw: "<html>Bad Gateway</html>", type: "text/html" }), true],
    [() => ({ status: 200, body: { success: false } }), true],
    [() => ({ status: 200, body: { success: true } }), true],
    [() => ({ status: 409, body: {} }), false],
  ];
  await fill();
  const firstTry = ids().length;
  for (const [a, retry] of shapes) {
    answer = a;
    await page.click("#sr-next");
    await until(async () => (await page.locator("#sr-fail-text").count()) === 1, a.toString());
    assert.equal(await text(page, "#sr-fail-text"), FAILED, a.toString());
    assert.ok(await page.locator("#sr-cancel").isVisible(), "a way out");
    assert.equal(await page.locator("#sr-back").isVisible(), retry, a.toString());
    if (retry) await page.click("#sr-back");
  }
  const tries = ids().slice(firstTry);
  assert.equal(tries.length, shapes.length);
  assert.match(tries[0], UUID);
  assert.ok(tries.every((id) => id === tries[0]), "one request id for the form");
  await page.click("#sr-cancel");
  await visible(page, "#idle");
  // the answer arriving after cancel is ignored
  let release;
  answer = () => new Promise((r) => (release = r));
  await fill();
  await page.click("#sr-next");
  await until(() => !!release, "envio em curso");
  assert.match(ids().at(-1), UUID);
  assert.notEqual(ids().at(-1), tries[0], "a new form, a new id");
  await page.keyboard.press("Escape");
  await visible(page, "#idle");
  release({ body: { success: true, participant: { qr_code: "LATE" } } });
  await advance(page, 1000, 100);
  assert.equal(agent.callsTo("POST", "/api/v1/checkin").length, 0);
  // 75 s untouched returns to idle and leaves nothing typed in the page
  await start(page);
  await page.keyboard.type("Zé Secreto");
  await advance(page, 74000, 1000);
  assert.ok(await page.locator("#selfreg").isVisible());
  await advance(page, 1500, 500);
  await hidden(page, "#selfreg");
  assert.ok(!(await page.content()).includes("Secreto"), "the answers are gone from the page");
  assert.ok(await page.locator("#idle").isVisible());
  assertNoPageErrors(assert, kiosk);
});

// One table for a busy entrance: at each size every screen fits without scrolling, its main
// button (and keyboard) in view; the header keeps one row from 1024 px wide; search without a
// phone QR gives its typing view the room.
test("no scrolling: idle card, search and walk-up keep their main buttons and keyboards in view", async (t) => {
  const sizes = [
    [{ width: 1024, height: 600 }, "horizontal"],
    [{ width: 1080, height: 1920 }, "vertical"],
    [{ width: 600, height: 1024 }, "rotate-90"],
  ];
  for (const [viewport, orientation] of sizes) {
    await t.test(orientation, async (t2) => {
      let qr = true;
      const { kiosk, page } = await rig(t2, { allow_self_register: true, self_register: { method: "both", email: "required" } },
        (a) => {
          a.on("GET /api/v1/kiosk/event-page", () => ({ body: { success: true, register_url: "http://127.0.0.1:9/autocadastro?e=1", checkin_url: "http://127.0.0.1:9/autocheckin?e=1" } }));
          a.on("GET /api/v1/qr", () => (qr ? { raw: Buffer.from("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"), type: "image/svg+xml" } : { status: 404, body: { success: false } }));
        },
        { viewport, storage: { quillora_totem_orientation: orientation } });
      const fits = (ids) => page.evaluate((ids) => {
        const out = [];
        const app = document.getElementById("app").getBoundingClientRect();
        for (const id of ids) {
          const el = document.getElementById(id);
          const r = el.getBoundingClientRect();
          if (el.offsetParent === null || r.width === 0) { out.push(id + " not shown"); continue; }
          const inView = r.top >= app.top - 1 && r.left >= app.left - 1 && r.bottom <= app.bottom + 1 && r.right <= app.right + 1;
          if (!inView) out.push(id + " " + JSON.stringify([r.left, r.top, r.right, r.bottom]));
          for (let p = el.parentElement; p; p = p.parentElement) {
            if (p.scrollHeight > p.clientHeight + 1 && getComputedStyle(p).overflowY !== "visible") out.push(id + " scrolls in " + (p.id || p.className));
          }
        }
        if (document.scrollingElement.scrollHeight > window.innerHeight + 1) out.push("page scrolls");
        return out;
      }, ids);
      const typeWidth = () => page.locator("#search-type-pane").evaluate((e) => e.offsetWidth);
      await visible(page, "#btn-nao-inscrito");
      assert.deepEqual(await fits(["idle", "btn-inscrito", "btn-nao-inscrito"]), [], "idle");
      const wide = (orientation === "rotate-90" ? viewport.height : viewport.width) >= 1024;
      if (wide) {
        // Layout offsets from the header, which hold under the rotation too.
        const tops = await page.locator(".hdr button, .hdr .printer-ind").evaluateAll((els) => els.filter((e) => e.offsetParent !== null).map((e) => e.offsetTop));
        assert.ok(Math.max(...tops) - Math.min(...tops) < 8, "header on one row: " + tops);
      }
      for (const withQr of [true, false]) {
        qr = withQr;
        await page.click("#btn-inscrito");
        await visible(page, "#search");
        await until(async () => (await page.locator("#search-qr-pane").getAttribute("data-empty")) === (withQr ? "0" : "1"), "QR " + withQr);
        assert.deepEqual(await fits(["search", "search-submit", "search-digits"]), [], "search, QR " + withQr);
        if (wide && withQr) var shared = await typeWidth();
        if (wide && !withQr) assert.ok((await typeWidth()) > shared * 1.2, "without a phone QR the typing view widens");
        await page.click("#search-close");
        await visible(page, "#idle");
      }
      await start(page);
      assert.deepEqual(await fits(["selfreg", "sr-next", "sr-keyboard"]), [], "walk-up name step");
      const digit = await page.locator("#sr-keyboard button").first().boundingBox();
      assert.ok(digit.height >= 48, "keys large enough to hit");
      assertNoPageErrors(assert, kiosk);
    });
  }
});

test("a visitor's language holds through the profile's refreshes mid-visit; the profile's comes back at the next idle screen", async (t) => {
  let language = "pt";
  const { agent, kiosk, page } = await rig(t, null, (a) =>
    a.on("GET /api/v1/kiosk-config", () => profile({ allow_self_register: true, self_register: { method: "screen" }, language }))
  );
  // What the visitor reads (the text of a shown element): the idle title, the header label, the
  // walk-up question.
  const drawn = async (sel) => ((await page.locator(sel).isVisible()) ? (await text(page, sel)).trim() : "(hidden)");
  const profileReads = () => agent.callsTo("GET", "/api/v1/kiosk-config").length;
  await visible(page, "#btn-nao-inscrito");
  assert.equal(await drawn("#ss-title"), "Seja bem-vindo");
  await page.click('#lang-picker [data-lang="en"]');
  assert.equal(await drawn("#ss-title"), "Welcome");
  await start(page);
  assert.equal(await drawn("#sr-question"), "What is your name?");
  await keys(page, "ana");
  // A minute of page time mid-form: two or more profile refreshes, and a live push of the same
  // profile; each key redraws the question in the current language.
  const reads = profileReads();
  for (const k of ["space", "s"]) {
    await advance(page, 30000, 1000);
    await keys(page, [k]);
    assert.equal(await drawn("#sr-question"), "What is your name?");
    assert.equal(await drawn("#hdr-label"), "Check-in & Badges");
  }
  agent.pushLive("kiosk_config_updated", {});
  await until(() => profileReads() >= reads + 3, "profile read after the live push");
  await advance(page, 1000);
  await keys(page, ["o"]);
  assert.ok(profileReads() >= reads + 3, "profile refreshes meanwhile: " + (profileReads() - reads));
  assert.equal(await drawn("#sr-question"), "What is your name?");
  assert.equal(await drawn("#sr-value"), "Ana So", "the answer typed so far stays");
  // A language the panel changes meanwhile waits for the idle screen too.
  language = "es";
  agent.pushLive("kiosk_config_updated", {});
  await until(() => profileReads() >= reads + 4, "profile read with es");
  await advance(page, 1000);
  await keys(page, ["u"]);
  assert.equal(await drawn("#sr-question"), "What is your name?");
  // The visit ends: the idle screen is in the profile's language.
  await page.click("#sr-cancel");
  await visible(page, "#idle");
  assert.equal(await drawn("#ss-title"), "¡Bienvenido/a!");
  assert.equal(await drawn("#hdr-label"), "Acreditación Oficial");
  // On the idle screen a change from the panel applies at once.
  language = "pt";
  agent.pushLive("kiosk_config_updated", {});
  await until(async () => (await drawn("#ss-title")) === "Seja bem-vindo", "pt at idle");
  // A visitor who picks English at idle and walks away: after the screensaver (started here by
  // its header button rather than 25 s of waiting) the next visitor finds the profile's language.
  await page.click('#lang-picker [data-lang="en"]');
  assert.equal(await drawn("#ss-title"), "Welcome");
  await page.click("#btn-vitrine");
  await visible(page, "#screensaver");
  await page.click("#screensaver");
  await hidden(page, "#screensaver");
  assert.equal(await drawn("#ss-title"), "Seja bem-vindo");
  assertNoPageErrors(assert, kiosk);
});
