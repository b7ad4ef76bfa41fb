// The check-in screens against a scripted agent: capture, answers to screens, retries, the job
// followed to its end, the name chooser, reprint, search and the camera fallback. Time moves
// through the browser clock.
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { startFakeAgent } from "./lib/fake_agent.mjs";
import { openKiosk, assertNoPageErrors, PAGE } from "./lib/browser.mjs";
import { advance, advanceUntil, visible, hidden, text, until, scan, readerBurst, assertDeadline } from "./lib/steps.mjs";

const ANA = { id: "p1", name: "Ana Souza", company: { String: "ACME", Valid: true }, job_title: "Dev", category: "vip", qr_code: "ABC123" };

// `opts.sentAt`: a path whose requests the page stamps with its own clock, in `window.__sentAt`.
async function rig(t, setup, opts) {
  const agent = await startFakeAgent(PAGE);
  t.after(() => agent.close());
  if (setup) setup(agent);
  const { sentAt, ...open } = opts || {};
  const kiosk = await openKiosk(t, Object.assign({ clock: true }, open));
  if (sentAt) {
    await kiosk.page.addInitScript((path) => {
      window.__sentAt = [];
      const send = window.fetch;
      window.fetch = (url, init) => {
        if (String(url).endsWith(path)) window.__sentAt.push(Date.now());
        return send(url, init);
      };
    }, sentAt);
  }
  await kiosk.goto(agent.url + "/");
  return { agent, kiosk, page: kiosk.page };
}

const checkins = (agent) => agent.callsTo("POST", "/api/v1/checkin");

function jobSequence(agent, states) {
  let n = 0;
  agent.on("GET /api/v1/print/jobs/:id", (call) => {
    const s = states[Math.min(n++, states.length - 1)];
    return { body: { success: true, job: Object.assign({ id: call.path.split("/").pop() }, s) } };
  });
}

test("a reader typing lower case with Enter checks in the upper-case code", async (t) => {
  const { agent, kiosk, page } = await rig(t, (a) => a.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: ANA, job: null } })));
  assert.equal(await page.evaluate(() => document.activeElement.id), "code-field");
  await scan(page, "abc1");
  await until(() => checkins(agent).length === 1, "check-in");
  assert.deepEqual(checkins(agent)[0].body, { code: "ABC1", auto_print: true });
  await visible(page, "#confirm");
  assert.equal(await text(page, "#confirm-name"), "Ana Souza");
  assert.equal(await text(page, "#confirm-company"), "ACME");
  assert.equal(await text(page, "#confirm-role"), "Dev");
  assert.equal(await text(page, "#confirm-job-title"), "Pronto! Retire seu crachá na saída da impressora.");
  await advance(page, 6900);
  assert.ok(await page.locator("#confirm").isVisible());
  await advance(page, 200);
  await visible(page, "#idle");
  assert.equal(await page.evaluate(() => document.activeElement.id), "code-field");
  assertNoPageErrors(assert, kiosk);
});

test("codes without Enter: four characters wait 400 ms in the field, 380 ms unfocused, none under a screen opened meanwhile; three never", async (t) => {
  const { agent, kiosk, page } = await rig(t, (a) => a.on("POST /api/v1/checkin", () => ({ status: 404, body: { status: "not_found" } })));
  await page.keyboard.type("ab1");
  await advance(page, 2000, 100);
  assert.equal(checkins(agent).length, 0, "three characters check in nothing");
  await page.keyboard.type("x");
  await advance(page, 300, 100);
  assert.equal(checkins(agent).length, 0);
  await advance(page, 100, 100);
  await until(() => checkins(agent).length === 1, "check-in do campo");
  assert.equal(checkins(agent)[0].body.code, "AB1X");
  await visible(page, "#message");
  await advance(page, 5100);
  await visible(page, "#idle");
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.type("qr99");
  await advance(page, 300, 100);
  assert.equal(checkins(agent).length, 1);
  await advance(page, 100, 100);
  await until(() => checkins(agent).length === 2, "check-in sem foco");
  assert.equal(checkins(agent)[1].body.code, "QR99");
  // A screen opened over the idle one within the 380 ms takes the typed code with it.
  await visible(page, "#message");
  await advance(page, 5100);
  await visible(page, "#idle");
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.type("qr77");
  await page.evaluate(() => window.Quillora.openSetup());
  await advance(page, 1000, 100);
  assert.equal(checkins(agent).length, 2, "nobody checked in under the setup screen");
  assertNoPageErrors(assert, kiosk);
});

test("a badge scanned across the return from a not-found message is checked in whole or not at all, never in part", async (t) => {
  const BADGE = "QX7H2M9K4P";
  const { agent, kiosk, page } = await rig(t, (a) =>
    a.on("POST /api/v1/checkin", (call) => (call.body.code === BADGE ? { body: { status: "success", participant: ANA, job: null } } : { status: 404, body: { status: "not_found" } }))
  );
  // [first key of the burst in ms from the message's return to idle (after 5 s), Enter at its end,
  // what reaches the agent]. Starting 100 ms early, half the badge comes before the return.
  const rows = [
    [-100, true, "none"],
    [-100, false, "none"],
    [50, true, "whole"],
  ];
  for (const [offset, enter, expect] of rows) {
    const row = offset + " ms" + (enter ? " + Enter" : "");
    await scan(page, "ZZ0000");
    await visible(page, "#message");
    assert.equal(await text(page, "#message-text"), "Participante não localizado. Por favor, procure a recepção.");
    const before = checkins(agent).length;
    await page.clock.runFor(5000 + offset);
    assert.equal(await page.locator("#idle").isVisible(), offset > 0, row + ": idle at the first key");
    await readerBurst(page, BADGE + (enter ? "\n" : ""));
    await advance(page, 1000, 100);
    const sent = checkins(agent).slice(before).map((c) => c.body.code);
    assert.deepEqual(sent, expect === "whole" ? [BADGE] : [], row + ": codes sent");
    if (expect === "none") {
      // Nobody reads "not found" for a good badge: the idle screen with its field empty.
      await visible(page, "#idle");
      assert.equal(await page.locator("#message").isVisible(), false, row);
      assert.equal(await page.inputValue("#code-field"), "", row);
      if (offset === rows[0][0] && enter) {
        // The dropped scan costs the visitor one more scan.
        await scan(page, BADGE);
        await visible(page, "#confirm");
        assert.deepEqual(checkins(agent).slice(before).map((c) => c.body.code), [BADGE], row + ": the next scan");
      }
    } else {
      await visible(page, "#confirm");
      assert.equal(await text(page, "#confirm-name"), "Ana Souza", row);
    }
    if (await page.locator("#confirm").isVisible()) await page.click("#confirm-done");
    await visible(page, "#idle");
  }
  assertNoPageErrors(assert, kiosk);
});

test("check-in answers to screens and their return delays", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  const rows = [
    [404, { status: "not_found", error: "Participante 'X' não encontrado. Procure a recepção." }, "red", "Participante não localizado. Por favor, procure a recepção.", 5000, false],
    [409, { status: "already_checked_in", recent: false, participant: ANA, job: { id: "j0", status: "DONE" } }, "amber", "Ana Souza já realizou credenciamento neste evento.", 9000, true],
    [401, { success: false, error: "chave" }, "amber", "Sincronizando credencial de acesso do totem. Tente novamente em instantes.", 4000, false],
    [500, { status: "error", error: "Erro ao consultar a base local" }, "red", "Erro ao consultar a base local", 6000, false],
    [500, "not json", "red", "Não foi possível concluir o credenciamento. Por favor, procure a recepção.", 6000, false],
  ];
  for (const [status, body, tone, message, delay, reprint] of rows) {
    agent.on("POST /api/v1/checkin", () => ({ status, body }));
    const before = agent.callsTo("GET", "/api/v1/bootstrap").length;
    await scan(page, "CODE1");
    await visible(page, "#message");
    assert.equal(await text(page, "#message-text"), message);
    assert.equal(await page.getAttribute("#message", "data-tone"), tone, message);
    assert.equal(await page.locator("#message-action").isVisible(), reprint, message);
    if (status === 401) assert.equal(agent.callsTo("GET", "/api/v1/bootstrap").length, before + 1, "401 runs key recovery");
    await advance(page, delay - 200);
    assert.ok(await page.locator("#message").isVisible(), message + " still shown");
    await advance(page, 300);
    await visible(page, "#idle");
    await hidden(page, "#message");
  }
  assertNoPageErrors(assert, kiosk);
});

test("already checked in without reprint allowed tells to find the reception", async (t) => {
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, kiosk_config: { behavior: { allow_reprint: false } } } }));
    a.on("POST /api/v1/checkin", () => ({ status: 409, body: { status: "already_checked_in", recent: false, participant: ANA } }));
  });
  await scan(page, "ABC123");
  await visible(page, "#message");
  assert.equal(await text(page, "#message-text"), "Ana Souza já fez o credenciamento neste evento. Se precisar de outro crachá, procure a recepção.");
  assert.ok(await page.locator("#message-action").isHidden());
  assertNoPageErrors(assert, kiosk);
});

test("only failed requests are retried: three time-outs show the unavailable text", async (t) => {
  const { agent, kiosk, page } = await rig(t, (a) => a.on("POST /api/v1/checkin", () => "hold"), { sentAt: "/api/v1/checkin" });
  await scan(page, "ABC123");
  await until(() => checkins(agent).length === 1, "1ª tentativa");
  await visible(page, "#processing");
  // Each attempt waits 8 s, then 400 ms pass before the next one. The spacing is read from the page
  // time at which each request went out: the fake sees a request later, by as much as a busy machine
  // delays it, and page time goes on meanwhile.
  await advanceUntil(page, () => checkins(agent).length === 2, "2ª tentativa", 12000);
  await advanceUntil(page, () => checkins(agent).length === 3, "3ª tentativa", 12000);
  const sent = await page.evaluate(() => window.__sentAt);
  assert.equal(sent.length, 3);
  for (const i of [1, 2]) {
    const gap = sent[i] - sent[i - 1];
    assert.ok(gap >= 8400 && gap < 9000, i + 1 + "ª tentativa após " + gap + " ms");
  }
  await advanceUntil(page, () => page.locator("#message").isVisible(), "mensagem", 8500);
  assert.equal(await text(page, "#message-text"), "Totem temporariamente indisponível. Por favor, procure a recepção.");
  assert.equal(checkins(agent).length, 3);
  await advance(page, 6100);
  await visible(page, "#idle");
  assertNoPageErrors(assert, kiosk);
});

test("a second scan while a check-in is in progress is ignored", async (t) => {
  const { agent, kiosk, page } = await rig(t, (a) => a.on("POST /api/v1/checkin", () => "hold"));
  await scan(page, "ABC123");
  await until(() => checkins(agent).length === 1, "check-in");
  await page.evaluate(() => document.activeElement.blur());
  await scan(page, "ZZZ999");
  await page.evaluate(() => window.Quillora.executeCheckin("YYY888"));
  await advance(page, 1000);
  assert.equal(checkins(agent).length, 1);
  assertNoPageErrors(assert, kiosk);
});

test("the job is followed QUEUED → PRINTING → DONE at 600 ms and ends green", async (t) => {
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: ANA, job: { id: "j1", status: "QUEUED" } } }));
    jobSequence(a, [{ status: "PRINTING" }, { status: "DONE" }]);
  });
  await scan(page, "ABC123");
  await visible(page, "#confirm");
  assert.equal(await text(page, "#confirm-job-title"), "Imprimindo sua credencial...");
  assert.equal(await page.getAttribute("#confirm-job", "data-tone"), "blue");
  const reads = () => agent.callsTo("GET", "/api/v1/print/jobs/j1").length;
  const status = () => page.getAttribute("#confirm-job", "data-status");
  // Each read comes 600 ms of page time after the previous answer: none before, then it travels to
  // the agent while page time stands still.
  const readAt600 = async (n, what) => {
    for (let used = 0; used < 600; used += 50) {
      assert.ok(reads() < n, what + " antes de " + used + " ms");
      await page.clock.runFor(50);
      await page.evaluate(() => 0);
    }
    await until(() => reads() === n, what);
  };
  await readAt600(1, "1ª leitura");
  await until(async () => (await status()) === "PRINTING", "PRINTING na tela");
  assert.equal(await page.getAttribute("#confirm-job", "data-tone"), "blue");
  await readAt600(2, "2ª leitura");
  await until(async () => (await page.getAttribute("#confirm-job", "data-tone")) === "green", "verde");
  assert.equal(await text(page, "#confirm-job-title"), "Pronto! Retire seu crachá na saída da impressora.");
  assert.equal(await text(page, "#confirm-job-sub"), "Tenha um excelente evento!");
  await advance(page, 5000);
  assert.equal(reads(), 2, "polling stops at DONE");
  await advance(page, 2100);
  await visible(page, "#idle");
  assertNoPageErrors(assert, kiosk);
});

test("a failed job shows the retry button, stays 40 s, and a retry follows again", async (t) => {
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: ANA, job: { id: "j2", status: "FAILED", last_error: "sem papel" } } }));
    a.on("POST /api/v1/print/jobs/:id/retry", () => ({ body: { success: true, job: { id: "j2", status: "QUEUED", last_error: "sem papel" } } }));
    jobSequence(a, [{ status: "DONE" }]);
  });
  await scan(page, "ABC123");
  await visible(page, "#confirm-retry");
  assert.equal(await text(page, "#confirm-job-title"), "Não foi possível imprimir (sem papel)");
  await advance(page, 39000);
  assert.ok(await page.locator("#confirm").isVisible());
  const tappedAt = await page.evaluate(() => Date.now());
  await page.click("#confirm-retry");
  await until(() => agent.callsTo("POST", "/api/v1/print/jobs/j2/retry").length === 1, "retry");
  assertDeadline(assert, agent.callsTo("POST", "/api/v1/print/jobs/j2/retry")[0], tappedAt, 5000, "retry");
  await until(async () => (await text(page, "#confirm-job-title")) === "Impressora com alerta: sem papel", "alerta");
  await advanceUntil(page, async () => (await page.getAttribute("#confirm-job", "data-tone")) === "green", "verde após retry", 1500);
  assertNoPageErrors(assert, kiosk);
});

test("DONE with a warning, sticker mode, and answers for another job are ignored", async (t) => {
  let release;
  const gate = new Promise((r) => (release = r));
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, kiosk_config: { behavior: { print: { mode: "label" } } } } }));
    a.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: ANA, job: { id: "j3", status: "QUEUED" } } }));
    let n = 0;
    a.on("GET /api/v1/print/jobs/:id", async () => {
      if (n++ === 0) return { body: { success: true, job: { id: "other", status: "FAILED" } } };
      await gate; // the second answer waits until the first one was looked at
      return { body: { success: true, job: { id: "j3", status: "DONE", warning: "cabeça quente" } } };
    });
  });
  t.after(() => release());
  await scan(page, "ABC123");
  await visible(page, "#confirm");
  assert.equal(await text(page, "#confirm-job-sub"), "Pegue a etiqueta na saída da impressora.");
  const reads = () => agent.callsTo("GET", "/api/v1/print/jobs/j3").length;
  await advanceUntil(page, () => reads() === 1, "1ª leitura", 1500);
  await advanceUntil(page, () => reads() === 2, "2ª leitura", 1500);
  assert.equal(await page.getAttribute("#confirm-job", "data-tone"), "blue", "another job's answer is ignored");
  assert.ok(await page.locator("#confirm-retry").isHidden());
  release();
  await until(async () => (await text(page, "#confirm-job-title")) === "Enviado à impressora (cabeça quente)", "aviso");
  assert.equal(await page.getAttribute("#confirm-job", "data-tone"), "amber");
  assertNoPageErrors(assert, kiosk);
});

test("printing switched off: check-in without a job shows the entry texts", async (t) => {
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, kiosk_config: { behavior: { print_badge: false } } } }));
    a.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: ANA, job: null } }));
  });
  await scan(page, "ABC123");
  await visible(page, "#confirm");
  assert.deepEqual(checkins(agent)[0].body, { code: "ABC123", auto_print: false });
  assert.equal(agent.callsTo("POST", "/api/v1/checkin/preview").length, 0, "no name choice without printing");
  assert.equal(await text(page, "#confirm-job-title"), "Entrada confirmada!");
  assert.equal(await text(page, "#confirm-job-sub"), "Seu acesso está liberado. Tenha um excelente evento!");
  assertNoPageErrors(assert, kiosk);
});

test("name chooser: a tap prints that name; 30 s without a tap, or leaving it by the mode pill, prints nothing", async (t) => {
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("POST /api/v1/checkin/preview", () => ({ body: { status: "success", name: "Aaa Bbb de Ccc", checked_in: false, name_options: [{ key: "full", name: "Aaa Bbb de Ccc" }, { key: "short", name: "Aaa Ccc" }] } }));
    a.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: { name: "Aaa Bbb de Ccc" }, job: null } }));
  });
  await scan(page, "ABC123");
  await visible(page, "#chooser");
  assert.equal(await text(page, "#chooser-title"), "Como quer seu nome no crachá?");
  await page.getByRole("button", { name: "Aaa Ccc" }).click();
  await until(() => checkins(agent).length === 1, "check-in");
  assert.deepEqual(checkins(agent)[0].body, { code: "ABC123", auto_print: true, print_name: "Aaa Ccc" });
  await page.click("#confirm-done");
  await visible(page, "#idle");
  await scan(page, "DEF456");
  await visible(page, "#chooser");
  await advance(page, 29800);
  assert.ok(await page.locator("#chooser").isVisible());
  await advance(page, 300);
  await visible(page, "#idle");
  assert.equal(checkins(agent).length, 1, "nothing printed after the time-out");
  // The mode pill tapped while the chooser is open goes back to idle; the next scan is read at once.
  await scan(page, "GHI789");
  await visible(page, "#chooser");
  await page.click("#mode-pill");
  await advance(page, 3600, 100);
  await visible(page, "#idle");
  await scan(page, "JKL012");
  await visible(page, "#chooser");
  await page.getByRole("button", { name: "Aaa Ccc" }).click();
  await until(() => checkins(agent).length === 2, "check-in after the mode change");
  assert.equal(checkins(agent)[1].body.code, "JKL012");
  assertNoPageErrors(assert, kiosk);
});

test("reprint from the already-checked-in message shows the chooser and follows the job", async (t) => {
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("POST /api/v1/checkin", () => ({ status: 409, body: { status: "already_checked_in", recent: false, participant: ANA, job: null } }));
    a.on("POST /api/v1/checkin/preview", () => ({ body: { status: "success", name: "Ana Souza", checked_in: true, name_options: [{ key: "a", name: "Ana Souza" }, { key: "b", name: "Ana S." }] } }));
    a.on("POST /api/v1/reprint", () => ({ status: 202, body: { status: "queued", participant: ANA, job: { id: "r1", status: "QUEUED" } } }));
    jobSequence(a, [{ status: "DONE" }]);
  });
  await scan(page, "ABC123");
  await visible(page, "#message-action");
  assert.equal(agent.callsTo("POST", "/api/v1/checkin/preview").length, 1, "preview asked, chooser skipped for a checked-in first check-in");
  assert.ok(await page.locator("#chooser").isHidden());
  await page.click("#message-action");
  await visible(page, "#chooser");
  const tappedAt = await page.evaluate(() => Date.now());
  await page.getByRole("button", { name: "Ana Souza" }).click();
  await until(() => agent.callsTo("POST", "/api/v1/reprint").length === 1, "reprint");
  assertDeadline(assert, agent.callsTo("POST", "/api/v1/reprint")[0], tappedAt, 8000, "reprint");
  assert.deepEqual(agent.callsTo("POST", "/api/v1/reprint")[0].body, { participant_id: "p1" }, "the full name sends no print_name");
  await visible(page, "#confirm");
  await advanceUntil(page, async () => (await page.getAttribute("#confirm-job", "data-tone")) === "green", "verde", 1500);
  assertNoPageErrors(assert, kiosk);
});

test("search by document, e-mail and phone with their checks; the phone QR comes from the agent", async (t) => {
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("POST /api/v1/checkin", () => ({ status: 404, body: { status: "not_found" } }));
    a.on("GET /api/v1/kiosk/event-page", () => ({ body: { success: true, url: "https://evento.test/e/1/credenciamento?t=tok" } }));
    a.on("GET /api/v1/qr", () => ({ raw: png, type: "image/png" }));
  });
  await page.click("#btn-inscrito");
  await visible(page, "#search");
  await until(() => agent.callsTo("GET", "/api/v1/qr").length === 1, "QR");
  assert.equal(agent.callsTo("GET", "/api/v1/qr")[0].query.data, "https://evento.test/e/1/autocheckin?t=tok");
  assert.equal(agent.callsTo("GET", "/api/v1/qr")[0].key.length, 32);
  await visible(page, "#search-qr-img");
  // The n-th check-in carries `code`; its not-found message returns to idle after 5 s.
  const searched = async (n, code) => {
    await until(() => checkins(agent).length === n, "busca " + n);
    assert.equal(checkins(agent)[n - 1].body.code, code);
    await visible(page, "#message");
    await advance(page, 5100);
    await visible(page, "#idle");
  };
  assert.equal(await text(page, "#search-display"), "___.___.___-__");
  for (const k of ["1", "2"]) await page.click(`#search-digits [data-k="${k}"]`);
  await page.click("#search-submit");
  assert.equal(await text(page, "#message-text"), "Digite pelo menos 3 dígitos do seu CPF.");
  for (const k of ["3", "4"]) await page.click(`#search-digits [data-k="${k}"]`);
  assert.equal(await text(page, "#search-display"), "123.4");
  await page.click("#search-submit");
  await searched(1, "1234");

  await page.click("#btn-inscrito");
  await page.click('#search-kinds [data-kind="phone"]');
  await page.keyboard.type("119");
  assert.equal(await text(page, "#search-display"), "(11) 9");
  await page.keyboard.press("Enter");
  assert.equal(await text(page, "#message-text"), "Digite pelo menos 4 dígitos do seu celular.");
  await page.keyboard.type("99998888");
  assert.equal(await text(page, "#search-display"), "(11) 99999-8888");
  await page.keyboard.press("Enter");
  await searched(2, "11999998888");

  await page.click("#btn-inscrito");
  await page.click('#search-kinds [data-kind="email"]');
  await page.keyboard.type("a@b");
  await page.click("#search-submit");
  assert.equal(await text(page, "#message-text"), "Digite um e-mail válido para localizar sua inscrição.");
  await page.keyboard.type("C");
  await page.click('#search-keyboard [data-k=".com.br"]');
  assert.equal(await text(page, "#search-display"), "a@bc.com.br");
  await page.click("#search-submit");
  await searched(3, "a@bc.com.br");
  await page.click("#btn-inscrito");
  await page.keyboard.press("Escape");
  await visible(page, "#idle");
  assert.equal(await page.evaluate(() => document.activeElement.id), "code-field");
  assertNoPageErrors(assert, kiosk);
});

test("staff keypad: masks, minimum digits, check-in of the digits", async (t) => {
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("GET /api/v1/totem/mode", () => ({ body: { success: true, totem_mode: "staff" } }));
    a.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: ANA, job: null } }));
  });
  await page.click("#btn-keypad");
  await visible(page, "#keypad");
  await page.keyboard.type("12");
  await page.click("#keypad-confirm");
  assert.equal(await text(page, "#message-text"), "Digite pelo menos 3 dígitos do documento para consultar.");
  await page.keyboard.type("345678901");
  assert.equal(await text(page, "#keypad-display"), "123.456.789-01");
  await page.keyboard.press("Enter");
  await until(() => checkins(agent).length === 1, "check-in");
  assert.equal(checkins(agent)[0].body.code, "12345678901");
  assertNoPageErrors(assert, kiosk);
});

test("camera without the scanner library says it is unavailable offline", async (t) => {
  const { kiosk, page } = await rig(t, (a) => a.on("GET /api/v1/totem/mode", () => ({ body: { success: true, totem_mode: "staff" } })));
  await page.click("#btn-camera");
  await visible(page, "#message");
  assert.equal(await text(page, "#message-text"), "A câmera não está disponível offline. Aproxime seu código ou digite seu CPF.");
  assert.equal(await page.getAttribute("#message", "data-tone"), "red");
  assertNoPageErrors(assert, kiosk);
});

test("texts from the agent are shown as text and run nothing", async (t) => {
  const evil = "<img src=x onerror=window.__x=1>";
  const { agent, kiosk, page } = await rig(t, (a) => {
    a.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: { name: evil, category: evil, company: evil, job_title: evil }, job: { id: "j9", status: "QUEUED", last_error: evil } } }));
    a.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, event_name: evil, kiosk_config: { slides: [{ title: evil, items: [{ label: evil, value: evil }] }], cta_text: evil } } }));
  });
  await scan(page, "ABC123");
  await visible(page, "#confirm");
  assert.equal(await text(page, "#confirm-name"), evil);
  assert.equal(await text(page, "#confirm-job-title"), "Impressora com alerta: " + evil);
  await page.click("#confirm-done");
  agent.on("POST /api/v1/checkin", () => ({ status: 409, body: { status: "already_checked_in", participant: { name: evil, id: "x" } } }));
  await scan(page, "ABC123");
  await visible(page, "#message");
  assert.equal(await text(page, "#message-text"), evil + " já realizou credenciamento neste evento.");
  await page.evaluate(() => window.Quillora.startScreensaver());
  assert.equal(await text(page, "#ss-slide-title"), evil);
  assert.equal(await text(page, "#ss-cta-title"), evil);
  await advance(page, 1000);
  assert.equal(await page.evaluate(() => window.__x), undefined);
  assert.equal(await page.locator("img[src=x]").count(), 0);
  assertNoPageErrors(assert, kiosk);
});
