// Unit tests of the page's pure helpers (node --test, no browser).
import test from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const C = require("./core.js");
const TX = require("./texts.js");
const T = TX.table("pt");

test("the three text tables carry the same keys", () => {
  const keys = Object.keys(TX.tables.pt).sort();
  assert.deepEqual(Object.keys(TX.tables.en).sort(), keys);
  assert.deepEqual(Object.keys(TX.tables.es).sort(), keys);
  assert.equal(TX.lang("fr"), "pt");
  assert.equal(TX.table("es").btnRetry, "Reintentar");
  assert.equal(TX.table("en").headerCred, "Check-in & Badges");
});

test("mode words", () => {
  for (const w of ["staff", " Balcao ", "ADVANCED", "recepcao", "operador"]) assert.equal(C.normalizeMode(w), "staff", w);
  for (const w of ["self_service", "", null, "participant", "robot"]) assert.equal(C.normalizeMode(w), "participant", String(w));
});

test("default agent address follows a loopback http origin", () => {
  const loc = (href) => new URL(href);
  assert.equal(C.defaultAgentUrl(loc("http://127.0.0.1:8081/")), "http://127.0.0.1:8081");
  assert.equal(C.defaultAgentUrl(loc("http://localhost:9123/kiosk")), "http://localhost:9123");
  assert.equal(C.defaultAgentUrl(loc("http://192.168.0.5:8080/")), "http://127.0.0.1:8080");
  assert.equal(C.defaultAgentUrl(loc("https://127.0.0.1:8443/")), "http://127.0.0.1:8080");
  assert.equal(C.defaultAgentUrl({ protocol: "file:", hostname: "", origin: "null" }), "http://127.0.0.1:8080");
});

test("agent base drops a trailing slash and /print", () => {
  const loc = new URL("http://127.0.0.1:5000/");
  const cases = [
    ["http://127.0.0.1:8080/print", "http://127.0.0.1:8080"],
    ["http://127.0.0.1:8080/print/", "http://127.0.0.1:8080"],
    ["http://127.0.0.1:8080/", "http://127.0.0.1:8080"],
    ["", "http://127.0.0.1:5000"],
    ["javascript:alert(1)", "http://127.0.0.1:5000"],
    ["file:///tmp/x", "http://127.0.0.1:5000"],
  ];
  for (const [stored, want] of cases) assert.equal(C.agentBase(stored, loc), want, stored);
  assert.equal(C.agentBase("", { protocol: "file:" }), "http://127.0.0.1:8080");
});

test("page settings: invalid JSON ignored, members override one by one", () => {
  const loc = new URL("http://127.0.0.1:8081/");
  assert.equal(C.pageSettings("{not json", loc).hostname, "Totem Entrada Principal");
  assert.equal(C.pageSettings("[1]", loc).printerUrl, "http://127.0.0.1:8081");
  const s = C.pageSettings(JSON.stringify({ agentKey: "abc", hostname: 7 }), loc);
  assert.equal(s.agentKey, "abc");
  assert.equal(s.hostname, "Totem Entrada Principal");
});

test("pictures and colours from the kiosk configuration", () => {
  assert.equal(C.safeImageUrl("https://x.test/a.png"), "https://x.test/a.png");
  assert.equal(C.safeImageUrl("data:image/png;base64,AAAA"), "data:image/png;base64,AAAA");
  for (const bad of ["javascript:alert(1)", "data:text/html,<b>", "file:///etc/passwd", "x.png", 5]) assert.equal(C.safeImageUrl(bad), "", String(bad));
  assert.equal(C.validColor("#0b1953"), "#0b1953");
  for (const bad of ["red", "#fff", "#12345g", "#123456;background:url(x)", null]) assert.equal(C.validColor(bad), "", String(bad));
  assert.equal(C.dimColor("#ffffff", 0.5), "#808080");
  assert.equal(C.dimColor("nope", 0.5), "");
});

test("CPF, keypad and phone masks", () => {
  const cpf = [["", "___.___.___-__"], ["123", "123"], ["1234", "123.4"], ["1234567", "123.456.7"], ["1234567890", "123.456.789-0"], ["12345678901", "123.456.789-01"]];
  for (const [i, w] of cpf) assert.equal(C.maskCPF(i), w, i);
  assert.equal(C.keypadDisplay("123456789012"), "123456789012");
  assert.equal(C.keypadDisplay("12345"), "123.45");
  const phone = [["", "(__) _____-____"], ["1", "(1"], ["11", "(11"], ["119", "(11) 9"], ["119999", "(11) 9999"], ["1199998888", "(11) 9999-8888"], ["11999998888", "(11) 99999-8888"]];
  for (const [i, w] of phone) assert.equal(C.maskPhone(i), w, i);
  assert.equal(C.maskEmail("Ana@X.COM"), "ana@x.com");
  assert.equal(C.maskEmail("", T.emailPlaceholder), "Digite seu e-mail...");
  assert.equal(C.maskEmail("", TX.table("en").emailPlaceholder), "Type your email...");
});

test("screen scale", () => {
  assert.deepEqual(C.screenScale(1920, 1080, false), { raw: Math.min(1920 / 112, 1080 / 63), px: Math.min(1920 / 112, 1080 / 63), xl: true });
  assert.equal(C.screenScale(800, 600, false).px, 16);
  assert.equal(C.screenScale(800, 600, false).xl, false);
  assert.equal(C.screenScale(4000, 3000, false).px, 22);
  // Software rotation swaps the sides: a landscape window laid out as portrait.
  assert.equal(C.screenScale(1920, 1080, true).raw, Math.min(1080 / 66, 1920 / 110));
});

test("status table: first rule that applies", () => {
  const ok = { paired: true, printer: { ready: true }, stats: {}, sync: { online: true }, usb: {} };
  const merge = (o) => Object.assign({}, ok, o);
  const cases = [
    [{ paired: false, store_managed: true }, "amber", "Aguardando ativação", "Conecte este totem ao evento. Abra Configuração e digite o código gerado no painel."],
    [{ paired: false }, "amber", "Aguardando ativação", "Este totem ainda não foi ativado. Abra o instalador do Quillora Totem e digite o código do painel."],
    [{ printer: { ready: false, problem: "sem papel" } }, "red", "Impressora: sem papel", null],
    [{ printer: { ready: false }, usb: { printers: [{}] } }, "amber", "Impressora: precisa de atenção", null],
    [{ printer: { ready: false }, usb: {} }, "red", "Impressora: não conectada", null],
    [{ stats: { jobs_failed: 1, jobs_queued: 9 } }, "amber", "Impressora: houve falha em uma impressão", null],
    [{ stats: { jobs_queued: 4 } }, "amber", "Impressora: 4 crachás na fila", null],
    [{ stats: { jobs_queued: 3 } }, "green", "Totem Pronto", null],
    [{ stats: { registration_errors: 2 } }, "amber", "Cadastros aguardando conferência", "Os dados estão salvos neste totem. Peça à equipe para conferir a sincronização."],
    [{ sync: { online: false, last_error: "x" } }, "amber", "Atendendo sem internet", "Você pode se cadastrar e retirar seu crachá aqui. Os dados serão enviados quando a conexão voltar."],
    [{ sync: { online: false } }, "green", "Totem Pronto", null],
    [{ stats: { pending_registrations: 1 } }, "amber", "Enviando registros salvos", null],
    [{ usb: { active: { display_name: "Zebra ZD220" } } }, "green", "Zebra ZD220 • pronta", null],
  ];
  for (const [over, tone, text, banner] of cases) {
    const v = C.statusView(merge(over), T);
    assert.equal(v.tone, tone, text);
    assert.equal(v.text, text);
    assert.equal(v.banner ? v.banner.text : null, banner, text);
  }
  assert.deepEqual(C.unreachableView(T), { tone: "red", text: "Sem sinal do programa do totem", banner: { tone: "red", text: "Totem temporariamente indisponível. Por favor, dirija-se à recepção." } });
  // The other languages: the table's texts, the agent's own words (printer problem, name) kept.
  const en = TX.table("en");
  assert.equal(C.statusView(merge({ stats: { jobs_queued: 4 } }), en).text, "Printer: 4 badges in the queue");
  assert.equal(C.statusView(merge({ printer: { ready: false, problem: "sem papel" } }), en).text, "Printer: sem papel");
  assert.equal(C.statusView(merge({ usb: { active: { display_name: "Zebra ZD220" } } }), TX.table("es")).text, "Zebra ZD220 • lista");
  assert.equal(C.unreachableView(en).banner.text, "Kiosk temporarily unavailable. Please go to the front desk.");
});

test("check-in answers to screens", () => {
  const on = { allowReprint: true, printBadge: true };
  const job = { id: "j1", status: "QUEUED" };
  const p = { name: "Ana Souza", id: "p1" };
  assert.equal(C.checkinOutcome(200, { status: "success", participant: p, job }, on, T).kind, "confirm");
  assert.equal(C.checkinOutcome(409, { status: "already_checked_in", recent: true, participant: p, job }, on, T).job, job);
  const cases = [
    [409, { status: "already_checked_in", recent: false, participant: p, job }, on, "amber", "Ana Souza já realizou credenciamento neste evento.", 9000, true],
    [409, { status: "already_checked_in", recent: true, job: null }, on, "amber", "Participante já realizou credenciamento neste evento.", 9000, false],
    [409, { status: "already_checked_in", participant: p }, { allowReprint: false, printBadge: true }, "amber", "Ana Souza já fez o credenciamento neste evento. Se precisar de outro crachá, procure a recepção.", 9000, false],
    [409, { status: "already_checked_in", participant: p }, { allowReprint: true, printBadge: false }, "amber", "Ana Souza já fez o credenciamento neste evento. Se precisar de outro crachá, procure a recepção.", 9000, false],
    [404, { status: "not_found", error: "x" }, on, "red", "Participante não localizado. Por favor, procure a recepção.", 5000, false],
    [401, null, on, "amber", "Sincronizando credencial de acesso do totem. Tente novamente em instantes.", 4000, false],
    [500, { status: "error", error: "Erro ao consultar a base local" }, on, "red", "Erro ao consultar a base local", 6000, false],
    [502, null, on, "red", "Não foi possível concluir o credenciamento. Por favor, procure a recepção.", 6000, false],
  ];
  for (const [code, body, flags, tone, text, delay, reprint] of cases) {
    const o = C.checkinOutcome(code, body, flags, T);
    assert.equal(o.kind, "message", text);
    assert.equal(o.tone, tone, text);
    assert.equal(o.text, text);
    assert.equal(o.delay, delay, text);
    assert.equal(!!o.reprint, reprint, text);
  }
  const es = TX.table("es");
  assert.equal(C.checkinOutcome(409, { status: "already_checked_in", participant: p }, on, es).text, "Ana Souza ya realizó la acreditación en este evento.");
  assert.equal(C.checkinOutcome(404, {}, on, es).text, "Participante no encontrado. Por favor, diríjase a la recepción.");
  assert.equal(C.checkinOutcome(500, { error: "Erro ao consultar a base local" }, on, es).text, "Erro ao consultar a base local", "the agent's text as it came");
  assert.equal(C.checkinOutcome(502, null, on, TX.table("en")).text, "Check-in could not be completed. Please go to the front desk.");
});

test("job states to the confirmation screen", () => {
  const cases = [
    [{ status: "DONE", warning: "cabeça aberta" }, false, "Enviado à impressora (cabeça aberta)", T.printSub, "amber", 7000],
    [{ status: "DONE", warning: "x" }, true, "Enviado à impressora (x)", T.labelSub, "amber", 7000],
    [{ status: "DONE" }, false, T.printDone, T.printDoneSub, "green", 7000],
    [{ status: "DONE" }, true, T.labelDone, T.printDoneSub, "green", 7000],
    [{ status: "FAILED", last_error: "sem papel" }, false, "Não foi possível imprimir (sem papel)", "Seu credenciamento está confirmado. Toque abaixo para tentar novamente.", "red", 40000],
    [{ status: "FAILED" }, false, "Não foi possível imprimir (aviso da impressora)", "Seu credenciamento está confirmado. Toque abaixo para tentar novamente.", "red", 40000],
    [{ status: "QUEUED", last_error: "sem papel" }, false, "Impressora com alerta: sem papel", "Sua credencial sairá assim que a impressora estiver pronta.", "amber", 25000],
    [{ status: "PRINTING" }, false, T.printTitle, T.printSub, "blue", 30000],
    [{ status: "QUEUED" }, true, T.printTitle, T.labelSub, "blue", 30000],
  ];
  for (const [job, sticker, title, sub, tone, delay] of cases) {
    const v = C.jobView(job, T, sticker);
    assert.equal(v.title, title);
    assert.equal(v.sub, sub, title);
    assert.equal(v.tone, tone, title);
    assert.equal(v.delay, delay, title);
  }
  assert.equal(C.jobView({ status: "FAILED" }, T, false).retry, true);
  assert.equal(C.jobView({ status: "CANCELED" }, T, false).keep, true);
  assert.equal(C.jobView({ status: "FAILED", last_error: "sem papel" }, TX.table("en"), false).title, "Could not print (sem papel)");
  assert.equal(C.jobView({ status: "QUEUED", last_error: "x" }, TX.table("es"), false).title, "Impresora con alerta: x");
  assert.equal(C.jobPollDelay(9999), 600);
  assert.equal(C.jobPollDelay(10000), 1500);
});

test("phone link for the QR", () => {
  const url = "https://evento.test/e/1/credenciamento?t=abc";
  assert.equal(C.phoneLink({ success: true, url }, "checkin"), "https://evento.test/e/1/autocheckin?t=abc");
  assert.equal(C.phoneLink({ success: true, url }, "register"), "https://evento.test/e/1/autocadastro?t=abc");
  assert.equal(C.phoneLink({ success: true, url, checkin_url: "https://evento.test/c" }, "checkin"), "https://evento.test/c");
  assert.equal(C.phoneLink({ success: true, checkin_url: "javascript:x", url: "ftp://x" }, "checkin"), "");
  assert.equal(C.phoneLink({ success: false, url }, "checkin", { onsite_url: "https://evento.test/o" }), "https://evento.test/o");
  assert.equal(C.phoneLink(null, "checkin", { onsite_url: "javascript:alert(1)" }), "");
});

test("search validation", () => {
  const says = (type, buf) => (C.searchProblem(type, buf) ? T[C.searchProblem(type, buf)] : null);
  assert.equal(says("cpf", "12"), "Digite pelo menos 3 dígitos do seu CPF.");
  assert.equal(says("cpf", "123"), null);
  assert.equal(says("phone", "119"), "Digite pelo menos 4 dígitos do seu celular.");
  assert.equal(says("email", "a@b"), "Digite um e-mail válido para localizar sua inscrição.");
  assert.equal(says("email", "abcde"), "Digite um e-mail válido para localizar sua inscrição.");
  assert.equal(says("email", "a@b.c"), null);
});

test("a fast run of keys stays typing on a search tab or the keypad only when the screen keeps it whole and can send it", () => {
  // [tab, keys, kept]
  const rows = [
    ["cpf", "39053344705", true],
    ["cpf", "202612345678901", false], // cut to 11 digits
    ["cpf", "QL-08E", false],
    ["phone", "21977776666", true],
    ["phone", "219777766661", false],
    ["email", "ana.souza@exemplo.com.br", true],
    ["email", "anasouza", true], // may still become an address
    ["email", "https://127.0.0.1/b/qx-77", false], // refused: a web address
    ["email", "a@b@c", false],
    ["email", "Ana@Exemplo.com", false], // lower-cased by the tab
    ["email", "ana souza", false],
    ["email", "a".repeat(61), false],
  ];
  for (const [tab, keys, kept] of rows) assert.equal(C.searchKeepsTyped(tab, keys), kept, tab + " " + keys);
  assert.equal(C.keypadKeepsTyped("12345678901234"), true);
  assert.equal(C.keypadKeepsTyped("123456789012345"), false);
  assert.equal(C.keypadKeepsTyped("12A4"), false);
});

test("screensaver settings, delays and slides", () => {
  const s = C.screensaverSettings({ slide_duration_seconds: 12, idle_timeout_seconds: 2 });
  assert.equal(s.slide_duration_sec, 12);
  assert.equal(C.idleDelayMs(s), 5000);
  assert.equal(C.idleDelayMs(C.screensaverSettings(null)), 25000);
  assert.equal(C.slideDelayMs({ duration_sec: 1 }, s), 3000);
  assert.equal(C.slideDelayMs({}, s), 12000);
  const builtIn = C.showcaseSlides({ slides: [{ enabled: false, title: "x" }] }, "", "", true, T);
  assert.equal(builtIn.length, 2);
  assert.equal(builtIn[0].title, "Bem-vindo ao Evento");
  assert.equal(builtIn[1].items[2].label, "Passo 3");
  assert.equal(builtIn[1].items[2].value, "Pegue a etiqueta e cole no seu crachá");
  assert.equal(C.showcaseSlides({ slides: [{ title: "a" }, { enabled: false }] }, "E", "L", false, T).length, 1);
  const en = C.showcaseSlides(null, "", "", false, TX.table("en"));
  assert.deepEqual([en[0].title, en[1].items[0].label, en[1].items[2].value], ["Welcome to the Event", "Step 1", "Collect your badge from the printer output"]);
  // The call to action: the event's own text stays; the built-in defaults follow the language.
  assert.equal(C.ctaText("Bem-vindos à Feira!", TX.table("en")), "Bem-vindos à Feira!");
  for (const d of [C.SCREENSAVER_DEFAULTS.cta_text, "Toque na tela para fazer seu Credenciamento", "", undefined]) assert.equal(C.ctaText(d, TX.table("es")), "Toque la pantalla para hacer su acreditación", String(d));
  assert.equal(C.ctaText(undefined, T), "Toque na tela para fazer seu Credenciamento");
});

test("welcome phrase and company text", () => {
  assert.equal(C.welcomePhrase(T, "joyful", ""), "Que alegria ter você aqui!");
  assert.equal(C.welcomePhrase(T, "custom", "  "), "Boas-vindas!");
  assert.equal(C.welcomePhrase(T, "custom", "Olá!"), "Olá!");
  assert.equal(C.companyText({ String: "ACME", Valid: true }), "ACME");
  assert.equal(C.companyText({ String: "ACME", Valid: false }), "");
});

test("text on a fill and text in a colour read at 4.5:1 for every colour", () => {
  assert.equal(C.contrastRatio("#FFFFFF", "#000000").toFixed(1), "21.0");
  assert.equal(C.contrastRatio("#FFFFFF", "#F59E0B").toFixed(2), "2.15");
  assert.equal(C.textOn("#0B1953"), "#FFFFFF");
  assert.notEqual(C.textOn("#F59E0B"), "#FFFFFF", "amber takes dark text");
  const grounds = ["#FFFFFF", "#F4F6FB"];
  assert.equal(C.inkOn("#0B1953", grounds, 4.5), "#0B1953", "a dark colour is kept");
  // A sweep of the colour cube, every channel in steps of 51.
  for (let r = 0; r <= 255; r += 51) {
    for (let g = 0; g <= 255; g += 51) {
      for (let b = 0; b <= 255; b += 51) {
        const c = "#" + [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join("");
        assert.ok(C.contrastRatio(C.textOn(c), c) >= 4.5, "text on " + c);
        const ink = C.inkOn(c, grounds, 4.5);
        for (const gr of grounds) assert.ok(C.contrastRatio(ink, gr) >= 4.5, c + " as text on " + gr);
      }
    }
  }
});

test("a full disk in the status is shown before the printer, and a check-in refused for it or too late is worded by the page", () => {
  const st = { paired: true, printer: { ready: true }, storage: { ok: false, problem: "disco cheio" } };
  assert.deepEqual(C.statusView(st, T), { tone: "red", text: T.statusStorageFull, banner: { tone: "red", text: T.bannerStorageFull } });
  assert.equal(C.statusView(Object.assign({}, st, { storage: { ok: true, problem: "" } }), T).text, T.totemReady);
  const flags = { allowReprint: true, printBadge: true };
  assert.equal(C.checkinOutcome(507, { status: "storage_full", error: "database or disk is full" }, flags, T).text, T.checkinStorageFull);
  assert.equal(C.checkinOutcome(504, { status: "deadline_passed", error: "x" }, flags, T).text, T.checkinLate);
  assert.equal(C.checkinOutcome(503, { status: "stopping", error: "O agente está encerrando" }, flags, T).text, T.checkinBusy);
  assert.equal(C.checkinTooLate(504, { status: "deadline_passed" }), true);
  assert.equal(C.checkinTooLate(504, null), false);
  assert.equal(C.checkinTooLate(200, { status: "deadline_passed" }), false);
});
