// A real install end to end: the installer program, unelevated, on a simulated Windows machine
// (permission answered "yes"), the fake cloud answering the code preview and the pairing, and the
// fake USB printer; its page in chromium through the forward page, from the code to "Concluir".
// The installed agent listens on 127.0.0.1:8080.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";
import { openKiosk, assertNoPageErrors } from "./lib/browser.mjs";
import {
  BIN_DIR, until, within, onPanel, press, text, waitText, isHidden, typeCode, cells, rows, rowNames, tasks,
  recordRequests, openThroughForward, shootBoth,
} from "./lib/wizard_e2e_steps.mjs";

const RIG = path.join(BIN_DIR, "tests/web/wizard-e2e-rig");

function startRig(t, code) {
  const proc = spawn(RIG, ["-code", code], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "", log = "";
  proc.stderr.on("data", (d) => (log += d.toString()));
  const ended = new Promise((r) => proc.on("exit", (c) => r(c)));
  t.after(async () => {
    proc.stdin.end();  // the rig stops the installer and the machine, freeing port 8080
    const code = await within(ended, 60000);
    if (code === "ainda rodando") proc.kill("SIGKILL");
  });
  return new Promise((resolve, reject) => {
    proc.stdout.on("data", (d) => {
      out += d.toString();
      const found = Object.fromEntries([...out.matchAll(/^([A-Z_]+)=(.*)$/gm)].map((m) => [m[1], m[2]]));
      if (found.RIG_FORWARD && found.RIG_CLOUD_URL && found.RIG_CONTROL) {
        resolve({
          ...found,
          async report() {
            return (await fetch(found.RIG_CONTROL + "/report")).json();
          },
          log: () => log,
        });
      }
    });
    ended.then((c) => reject(new Error("o rig terminou (" + c + "): " + log)));
  });
}

test("a real install: card from the cloud, printer recognised, paired, test label, kiosk screen", async (t) => {
  assert.ok(fs.existsSync(RIG), "rig não compilado: " + RIG);
  const rig = await startRig(t, "WZRD2345");
  const kiosk = await openKiosk(t);
  const { page } = kiosk;
  const asked = recordRequests(page);
  const origin = await openThroughForward(kiosk, rig.RIG_FORWARD);
  assert.equal(await isHidden(page, "#demo-badge"), true);

  await press(page, "welcome", "Começar");
  await typeCode(page, "wzrd-2345");
  assert.equal(await cells(page), "WZRD2345");
  await onPanel(page, "preview");
  assert.equal(await text(page, "#preview-name"), "Totem Entrada");
  assert.equal(await text(page, "#preview-sub"), "Evento de Teste · Autoatendimento: abre sozinho ao ligar o Windows");
  assert.deepEqual((await rows(page, "#preview-does")).map((r) => [r.title, r.sub, r.on]), [
    ["Imprime o crachá", "100 × 60 mm · Com reimpressão", "true"],
    ["Cadastro na hora", "Quem chegou sem cadastro se cadastra na tela", "true"],
    ["Tela de descanso", "Depois de 30 s sem uso", "true"],
  ]);
  assert.deepEqual((await rig.report()).previews, ["WZRD2345"]);

  await press(page, "preview", "Continuar");
  await onPanel(page, "printer");
  await waitText(page, "#printer-title", "Impressora reconhecida.");
  assert.match(await text(page, "#printer-text"), /Zebra ZD220/);

  await press(page, "printer", "Instalar");
  await onPanel(page, "install");
  await waitText(page, "#install-title", "Instalado e conectado.", 240000);
  const done = await tasks(page);
  assert.deepEqual(done.map((x) => [x.id, x.state]), ["prepare", "files", "data", "service", "shortcuts", "start", "pair"].map((x) => [x, "ok"]));
  assert.equal(done.at(-1).detail, "Evento de Teste · 3 participantes prontos");
  let report = await rig.report();
  assert.deepEqual(report.pairings.map((p) => p.pairing_code), ["WZRD2345"]);
  assert.equal(report.agent?.paired, true, JSON.stringify(report.agent));
  assert.equal(report.agent?.cloud_url, rig.RIG_CLOUD_URL);
  assert.equal(report.relaunched, 1, "installed through one elevated copy");

  await onPanel(page, "done");
  const summary = await rows(page, "#summary");
  assert.deepEqual(await rowNames(page, "#summary"), ["program", "totem", "event", "printer"]);
  assert.deepEqual(summary.map((r) => [r.on, r.title, r.sub]), [
    ["true", "Programa instalado", "Liga junto com o Windows"],
    ["true", "Totem Entrada", "Autoatendimento: a tela abre sozinha ao ligar"],
    ["true", "Conectado ao evento", "Evento de Teste"],
    ["true", "Zebra ZD220", "Reconhecida"],
  ]);
  await press(page, "done", "Imprimir etiqueta de teste");
  await waitText(page, "#test-message", "Enviado. A etiqueta sai em instantes.");
  await until(async () => (await rig.report()).printed.includes("TESTE QUILLORA"), "a etiqueta de teste na impressora");
  await shootBoth(page, "wizard-install-done");

  await press(page, "done", "Concluir");
  await until(async () => !(await isHidden(page, "#gone-overlay")), "o aviso de instalador fechado");
  report = await until(async () => {
    const r = await rig.report();
    return r.installer_exit !== null && r;
  }, "o fim do instalador");
  assert.equal(report.installer_exit, 0, report.wizard_stderr);
  const kioskLaunch = report.browser_argv.slice(1);
  assert.equal(kioskLaunch.length, 1, JSON.stringify(report.browser_argv));
  assert.equal(kioskLaunch[0][0], "--app=http://127.0.0.1:8080");
  assert.ok(kioskLaunch[0].includes("--kiosk"));

  const elsewhere = asked.filter((u) => !u.startsWith(origin + "/") && u !== rig.RIG_FORWARD && !/^(data|blob):/.test(u));
  assert.deepEqual(elsewhere, [], "pedidos fora do assistente");
  assert.deepEqual(kiosk.outside, []);
  assertNoPageErrors(assert, kiosk);
});
