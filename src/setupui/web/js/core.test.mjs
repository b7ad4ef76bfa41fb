// Unit tests of the setup page's pure helpers (node --test, no browser).
import test from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const C = require("./core.js");

test("the code keeps letters and digits, upper case, at most 8", () => {
  const cases = [
    ["abcd-1234", "ABCD1234"],
    ["ab-cd 12 34", "ABCD1234"],
    ["ábçd1234", "BD1234"],
    ["ABCD12345678", "ABCD1234"],
    ["  x  ", "X"],
    ["", ""],
    [null, ""],
    ["١٢٣abc", "ABC"],
  ];
  for (const [raw, want] of cases) assert.equal(C.cleanCode(raw), want, String(raw));
});

test("counts and sizes in Brazilian format", () => {
  assert.equal(C.formatCount(1280), "1.280");
  assert.equal(C.formatCount(1234567), "1.234.567");
  assert.equal(C.formatCount(999), "999");
  assert.equal(C.formatCount(0), "0");
  assert.equal(C.formatCount("1280"), "0");
  assert.equal(C.formatSize(50.8), "50,8");
  assert.equal(C.formatSize(100), "100");
});

test("model names: brand in front unless the model holds it, else the name, else a default", () => {
  const cases = [
    [{ manufacturer: "ZEBRA TECHNOLOGIES", model: "ZD220" }, "Zebra ZD220"],
    [{ manufacturer: "Zebra Technologies", model: "Zebra GC420t" }, "Zebra GC420t"],
    [{ zebra: true, model: "ZEBRA ZT230" }, "ZEBRA ZT230"],
    [{ zebra: true, model: "GK420d" }, "Zebra GK420d"],
    [{ zebra: "true", manufacturer: "Acme Labels", model: "L1" }, "Acme L1"],
    [{ manufacturer: "Acme Labels", model: "Acme L1" }, "Acme L1"],
    [{ manufacturer: "", model: "P1" }, "P1"],
    [{ name: "Minha impressora" }, "Minha impressora"],
    [{ name: "  " }, "Impressora USB"],
    [{ model: 42, name: 7 }, "Impressora USB"],
    [{}, "Impressora USB"],
    [null, "Impressora USB"],
  ];
  for (const [p, want] of cases) assert.equal(C.modelName(p), want, JSON.stringify(p));
});

test("control and reordering characters in device names are made visible and harmless", () => {
  assert.equal(C.modelName({ name: "A\u0007B\u202Ec" }), "A\uFFFDB\uFFFDc");
  assert.equal(C.modelName({ model: "<b>x</b>" }), "<b>x</b>");
  assert.equal(C.safeText("ok\u0000"), "ok\uFFFD");
});

test("the printer screen: reading the model for 9 s, then recognised", () => {
  const unknown = { id: "u1", identified: false, name: "USB Printer" };
  assert.equal(C.printerView(null, 0).title, "Conecte a impressora.");
  assert.deepEqual(
    [C.printerView(unknown, 0).title, C.printerView(unknown, 8999).text, C.printerView(unknown, 9000).title, C.printerView(unknown, 9000).text],
    ["Impressora conectada.", "Lendo o modelo direto do aparelho…", "Impressora reconhecida.", "USB Printer"],
  );
  assert.equal(C.printerView(unknown, 0).chips, false);
  assert.equal(C.printerView(unknown, 9000).chips, true);
  const withModel = { id: "u2", identified: false, model: "ZD421", zebra: true };
  assert.equal(C.printerView(withModel, 0).title, "Impressora reconhecida.");
  assert.equal(C.printerView(withModel, 0).plate, "ZD421");
  assert.equal(C.printerView(unknown, 0).plate, "Zebra");
  const list = [withModel, { id: "b", model: "GC420t", manufacturer: "Zebra" }, { id: "c" }];
  assert.equal(C.othersText(list), "Também conectadas: Zebra GC420t, Impressora USB");
  assert.equal(C.othersText(list.slice(0, 1)), "");
});

test("printer lists keep objects with a text id", () => {
  assert.deepEqual(C.printers({ printers: [{ id: "a" }, null, "x", { id: 3 }, [], { id: "b" }] }).map((p) => p.id), ["a", "b"]);
  assert.deepEqual(C.printers({ printers: "nope" }), []);
  assert.deepEqual(C.printers(null), []);
});

const row = (rows, id) => rows.find((r) => r.id === id);

test("preview rows from a full behavior", () => {
  const p = {
    profile_name: "Padrão",
    behavior: { screensaver: true, idle_timeout_seconds: 40, allow_cpf: true, allow_map: false, allow_self_register: true, print_badge: true, allow_reprint: false, print: { mode: "label", width_mm: 50.8, height_mm: 25 } },
  };
  const r = C.previewRows(p);
  assert.deepEqual(row(r.does, "print"), { id: "print", title: "Imprime uma etiqueta para colar", sub: "50,8 × 25 mm · Sem reimpressão", on: true });
  assert.equal(row(r.does, "register").on, true);
  assert.deepEqual([row(r.does, "screensaver").sub, row(r.does, "screensaver").on], ["Depois de 40 s sem uso", true]);
  assert.equal(row(r.screen, "qr").on, true);
  assert.equal(row(r.screen, "cpf").on, true);
  assert.equal(row(r.screen, "map").on, false);
  assert.deepEqual(row(r.screen, "profile"), { id: "profile", title: "Aparência", sub: "Padrão", on: "none" });
});

test("preview rows without behavior take the defaults", () => {
  for (const p of [{}, { behavior: null }, { behavior: "x" }, { behavior: [1, 2] }, null]) {
    const r = C.previewRows(p);
    assert.deepEqual(row(r.does, "print"), { id: "print", title: "Imprime o crachá", sub: "Com reimpressão", on: true });
    assert.equal(row(r.does, "register").on, false);
    assert.deepEqual([row(r.does, "screensaver").sub, row(r.does, "screensaver").on], ["Depois de 25 s sem uso", true]);
    assert.equal(row(r.screen, "cpf").on, true);
    assert.equal(row(r.screen, "map").on, true);
    assert.equal(row(r.screen, "profile"), undefined);
  }
});

test("behavior members of the wrong type count as absent", () => {
  const r = C.previewRows({
    profile_name: 5,
    behavior: { print_badge: "false", allow_self_register: "true", screensaver: "false", idle_timeout_seconds: "60", allow_cpf: 0, allow_map: "no", allow_reprint: "false", print: { mode: "label", width_mm: "50", height_mm: 30 } },
  });
  assert.deepEqual(row(r.does, "print"), { id: "print", title: "Imprime uma etiqueta para colar", sub: "Com reimpressão", on: true });
  assert.equal(row(r.does, "register").on, false);
  assert.deepEqual([row(r.does, "screensaver").sub, row(r.does, "screensaver").on], ["Depois de 25 s sem uso", true]);
  assert.equal(row(r.screen, "cpf").on, true);
  assert.equal(row(r.screen, "map").on, true);
  assert.equal(row(r.screen, "profile"), undefined);
});

test("no printing and no screensaver", () => {
  const r = C.previewRows({ behavior: { print_badge: false, print: { mode: "label", width_mm: 50, height_mm: 30 }, screensaver: false, idle_timeout_seconds: 0 } });
  assert.deepEqual(row(r.does, "print"), { id: "print", title: "Só confirma a entrada", sub: "Sem impressão", on: true });
  assert.deepEqual([row(r.does, "screensaver").sub, row(r.does, "screensaver").on], ["Desligada", false]);
  const zero = C.previewRows({ behavior: { idle_timeout_seconds: 0 } });
  assert.equal(row(zero.does, "screensaver").sub, "Depois de 25 s sem uso");
});

test("the preview card", () => {
  assert.deepEqual(C.previewCard({ totem_name: "Entrada", event_name: "Expo" }, "totem"), { name: "Entrada", sub: "Expo · Autoatendimento: abre sozinho ao ligar o Windows" });
  assert.deepEqual(C.previewCard({ event_name: "Expo" }, "balcao"), { name: "Balcão da recepção", sub: "Expo · Balcão da recepção: a equipe usa" });
  assert.deepEqual(C.previewCard({ totem_name: ["x"] }, "totem"), { name: "Totem", sub: "Autoatendimento: abre sozinho ao ligar o Windows" });
  assert.equal(C.previewKind({ kind: "balcao" }), "balcao");
  assert.equal(C.previewKind({ kind: true }), "");
  assert.equal(C.previewKind({}), "");
});

test("install tasks, steps and the bar", () => {
  assert.deepEqual(C.tasks(false).map((t) => t.id), ["prepare", "files", "data", "service", "shortcuts", "start"]);
  assert.equal(C.tasks(true).at(-1).label, "Conectar ao evento");
  assert.deepEqual(C.progressSteps({ steps: { files: { status: "ok", detail: "x" }, data: { status: "weird" }, start: "run", service: { status: "warn", detail: 3 } } }), {
    files: { state: "ok", detail: "x" },
    service: { state: "warn", detail: "" },
  });
  assert.deepEqual(C.progressSteps({ steps: [] }), {});
  assert.equal(C.percentDone(["ok", "warn", "run", "pending", "fail", "pending", "pending"]), 29);
  assert.equal(C.percentDone(["ok", "ok", "ok", "ok", "ok", "ok"]), 100);
  assert.equal(C.percentDone([]), 0);
});

test("the detail of a pairing", () => {
  assert.equal(C.pairDetail(true, 1280), "Lista de participantes chegando em segundo plano");
  assert.equal(C.pairDetail(false, 1280), "1.280 participantes prontos");
  assert.equal(C.pairDetail(false, 0), "Pronto para credenciar");
  assert.equal(C.pairDetail(false, "12"), "Pronto para credenciar");
});
