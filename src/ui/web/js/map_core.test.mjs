// Unit tests of the map, setup and walk-up helpers (node --test, no browser).
import test from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const C = require("./core.js");

// One building 60 × 20 on level 0; the kiosk at (1.5, 10.5).
function hall(spaces, extra) {
  return Object.assign({
    event: { name: "Feira", timezone: "America/Sao_Paulo" },
    buildings: [{ name: "Pavilhão A", kind: "building", x: 0, y: 0, w: 60, d: 20, floors: [{ level: 0, name: "Térreo", spaces }] }],
    you: { x: 1.5, y: 10.5, level: 0 },
  }, extra || {});
}
const stand = (id, x, y, w, d, more) => Object.assign({ id, kind: "stand", name: id, x, y, w, d }, more || {});

test("FNV-1a and accent folding", () => {
  assert.equal(C.fnv1a(""), 0x811c9dc5);
  assert.equal(C.fnv1a("a"), 0xe40c292c);
  assert.equal(C.fnv1a("foobar"), 0xbf9cf968);
  assert.equal(C.foldText("Auditório Ação"), "auditorio acao");
});

test("route lengths, minutes and corners", () => {
  const cases = [
    // target right of the kiosk's neighbour cell: one move, then the edge point
    { name: "one move", target: stand("t", 3, 10, 2, 2), meters: 4, minutes: 1 },
    // forty moves along the aisle
    { name: "forty moves", target: stand("t", 42, 10, 2, 2), meters: 82, minutes: 1 },
    { name: "long walk", target: stand("t", 57, 2, 2, 2), meters: null, minutes: null },
  ];
  for (const c of cases) {
    const m = C.mapModel(hall([c.target]));
    const r = C.routeFor(m, m.spaces[0]);
    assert.equal(r.approx, false, c.name);
    if (c.meters != null) assert.equal(r.meters, c.meters, c.name);
    if (c.minutes != null) assert.equal(C.walkMinutes(r.meters), c.minutes, c.name);
    // only corners remain: no three consecutive points on one line
    for (let i = 2; i < r.points.length; i++) {
      const [a, b, p] = [r.points[i - 2], r.points[i - 1], r.points[i]];
      assert.notEqual((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x), 0, c.name + " colinear");
    }
    const end = r.points.at(-1);
    const t = c.target;
    assert.ok(end.x >= t.x && end.x <= t.x + t.w && end.y >= t.y && end.y <= t.y + t.d, c.name + " ends on the target");
  }
});

test("no route: enclosed target is approximate, other floor and no kiosk have none", () => {
  // the target in a ring of stands touching it on every side
  const ring = [stand("t", 20, 8, 2, 2), stand("n", 19, 7, 4, 1), stand("s", 19, 10, 4, 1), stand("w", 19, 8, 1, 2), stand("e", 22, 8, 1, 2)];
  let m = C.mapModel(hall(ring));
  const r = C.routeFor(m, m.spaces[0]);
  assert.equal(r.approx, true);
  assert.equal(r.meters, Math.round(Math.hypot(21 - 1.5, 9 - 10.5)) * 2);
  assert.equal(C.orderDistance(m, m.spaces[0]), 2 * Math.hypot(21 - 1.5, 9 - 10.5) + 1000);
  m = C.mapModel(hall([stand("t", 3, 10, 2, 2)], { you: undefined }));
  assert.equal(C.routeFor(m, m.spaces[0]), null);
  const two = hall([]);
  two.buildings[0].floors.push({ level: 1, name: "Mezanino", spaces: [{ id: "wc1", kind: "wc", name: "WC", x: 5, y: 5, w: 2, d: 2 }] });
  m = C.mapModel(two);
  assert.equal(C.routeFor(m, m.spaces[0]), null);
  assert.equal(C.orderDistance(m, m.spaces[0]), 1001000);
});

test("a grid over a million cells takes the straight line", () => {
  const doc = hall([stand("t", 900, 900, 2, 2)]);
  doc.buildings[0].w = 1200;
  doc.buildings[0].d = 1000;
  const m = C.mapModel(doc);
  assert.equal(C.pathTo(m, m.spaces[0]), null);
  assert.equal(C.routeFor(m, m.spaces[0]).approx, true);
});

test("model: hostile members are skipped, colours checked, levels and current level", () => {
  const doc = {
    buildings: [
      { name: "ok", x: 0, y: 0, w: 10, d: 10, color: "red", floors: [{ level: 2, name: "B", spaces: [
        { id: "a", kind: "weird", name: "A", x: 1, y: 1, w: 2, d: 2, color: "url(javascript:1)" },
        { id: "b", kind: "stand", name: "B", x: -1, y: 1, w: 2, d: 2 },
        { id: "c", kind: "stand", name: "C", x: 1, y: 1, w: Infinity, d: 2 },
        { id: "d", kind: "stand", name: "D", x: 3, y: 3, w: 2, d: 2, color: "#abcdef", exhibitor: { name: "X", status: "INACTIVE" } },
      ] }, { level: 1.5, name: "bad", spaces: [] }] },
      { name: "neg", x: 0, y: -3, w: 10, d: 10, floors: [] },
      { name: "nan", x: NaN, y: 0, w: 10, d: 10, floors: [] },
      "text",
      null,
    ],
    sessions: [{ id: "s", title: "T", starts_at: "nope", ends_at: "2026-01-01T10:00:00Z" }],
    you: { x: "1", y: 2, level: 0 },
  };
  const m = C.mapModel(doc, 7);
  assert.equal(m.buildings.length, 1);
  assert.equal(m.buildings[0].color, "#9AA9C7");
  assert.deepEqual(m.spaces.map((s) => s.id), ["a", "d"]);
  assert.equal(m.spaces[0].kind, "other");
  assert.equal(m.spaces[0].color, "#64748B");
  assert.equal(m.spaces[1].inactive, true);
  assert.deepEqual(m.levels.map((l) => l.level), [2]);
  assert.equal(m.level, 2);
  assert.equal(m.you, null);
  assert.equal(C.sessionsNow(m, Date.parse("2026-01-01T09:00:00Z")).running.length, 0);
  assert.equal(C.mapModel({ buildings: [] }), null);
  assert.equal(C.mapModel("x"), null);
  // a stand without colour takes the palette entry of its exhibitor's name
  const p = C.mapModel(hall([stand("s", 5, 5, 2, 2, { exhibitor: { name: "Acme" } })]));
  const palette = ["#3B82F6", "#F59E0B", "#10B981", "#EC4899", "#8B5CF6", "#06B6D4", "#F97316", "#84CC16", "#EF4444", "#14B8A6"];
  assert.equal(p.spaces[0].color, palette[C.fnv1a("Acme") % 10]);
});

test("search folds accents, hides inactive stands, sorts and cuts", () => {
  const spaces = [
    stand("s1", 5, 2, 2, 2, { exhibitor: { name: "Café Bom", segment: "Bebidas", stand_code: "A1" } }),
    stand("s2", 9, 2, 2, 2, { exhibitor: { name: "Cafeteria Fora", status: "INACTIVE" } }),
    { id: "p1", kind: "auditorium", name: "Auditório Central", x: 20, y: 2, w: 6, d: 6 },
  ];
  for (let i = 0; i < 25; i++) spaces.push({ id: "r" + i, kind: "room", name: "Sala " + String(i).padStart(2, "0"), x: 30 + i, y: 15, w: 1, d: 1 });
  const m = C.mapModel(hall(spaces));
  const names = { auditorium: "Auditório", room: "Sala", stand: "Estande" };
  let r = C.mapSearch(m, "CAFE", names);
  assert.deepEqual(r.exhibitors.map((s) => s.id), ["s1"]);
  r = C.mapSearch(m, "auditorio", names);
  assert.deepEqual(r.places.map((s) => s.id), ["p1"]);
  r = C.mapSearch(m, "sala", names);
  assert.equal(r.places.length, 20);
  assert.equal(r.places[0].name, "Sala 00");
});

test("pairing code formatter", () => {
  const cases = [
    [" abcd efgh ", "ABCD-EFGH"],
    ["abcdefghj", "ABCD-EFGH"],
    ["ab", "AB"],
    ["2345-6789", "2345-6789"],
    ["il0o1", "ILO"],
    ["", ""],
  ];
  for (const [typed, shown] of cases) assert.equal(C.formatPairCode(typed), shown, typed);
  assert.equal(C.PAIR_ALPHABET.length, 31);
});

test("walk-up validation", () => {
  const cases = [
    ["name", "", true, "srErrName"],
    ["name", "Ana", true, "srErrName"],
    ["name", "  Ana   Souza ", true, null],
    ["email", "", true, "srErrRequired"],
    ["email", "", false, null],
    ["email", "a@b.c", true, "srErrEmail"],
    ["email", "a b@c.com", true, "srErrEmail"],
    ["email", "ana@x.com.br", true, null],
    ["phone", "119876543", false, "srErrPhone"],
    ["phone", "1198765432", false, null],
    ["phone", "11987654321", true, null],
    ["document", "11111111111", false, "srErrCpf"],
    ["document", "52998224724", false, "srErrCpf"],
    ["document", "52998224725", false, null],
    ["company", "", true, "srErrRequired"],
    ["company", "", false, null],
  ];
  for (const [f, v, req, want] of cases) assert.equal(C.selfRegProblem(f, v, req), want, f + " " + JSON.stringify(v));
  assert.equal(C.tidyName("  Ana   Souza "), "Ana Souza");
});

test("walk-up settings and steps", () => {
  const only = C.selfRegSettings({ method: "screen" });
  assert.deepEqual(C.selfRegSteps(only), ["name", "category"]);
  const odd = C.selfRegSettings({ email: "sometimes", phone: "off", city: "required", method: "x" });
  assert.deepEqual(C.selfRegSteps(odd), ["name", "email", "city", "category"]);
  assert.equal(odd.req.email, "optional");
  assert.equal(odd.method, "both");
  const none = C.selfRegSettings(null);
  assert.deepEqual(C.selfRegSteps(none), ["name", "email", "category"]);
  assert.equal(none.req.email, "required");
});

test("accent key cycles keeping the case", () => {
  const walk = (ch, n) => {
    let c = ch;
    const seen = [];
    for (let i = 0; i < n; i++) seen.push((c = C.accentCycle(c)));
    return seen.join("");
  };
  assert.equal(walk("a", 5), "áãâàa");
  assert.equal(walk("E", 3), "ÉÊE");
  assert.equal(walk("o", 4), "óõôo");
  assert.equal(walk("u", 3), "úüu");
  assert.equal(walk("c", 2), "çc");
  assert.equal(walk("i", 2), "íi");
  assert.equal(C.accentCycle("x"), "x");
});

test("font scale steps", () => {
  const cases = [
    [0, 1, 110],
    [0, -1, 90],
    [90, 1, 0],
    [60, -1, 50],
    [50, -1, 50],
    [200, 1, 200],
  ];
  for (const [from, dir, to] of cases) assert.equal(C.fontStep(from, dir), to, from + " " + dir);
  assert.deepEqual(C.fontScales({ name: 120, company: 40, job_title: "x", place: 210 }), { name: 120, company: 0, job_title: 0, category: 0, place: 0 });
  assert.equal(C.fontCaption({ layout: "event_template", width_mm: 100, height_mm: 62.5, participant: "Ana" }), "Modelo do evento · 100 × 62,5 mm · Exemplo: Ana");
  assert.equal(C.fontCaption({ mode: "label", width_mm: 60, height_mm: 40 }), "Etiqueta para colar · 60 × 40 mm");
});

test("diagnostics rows and the log line", () => {
  const base = { paired: true, stats: { total_participants: 12, total_checked_in: 3 }, sync: { online: true }, usb: {} };
  const cases = [
    [{ paired: false }, "Ainda não conectado"],
    [Object.assign({}, base, { sync: { online: false, last_error: "x" } }), "Sem internet · dados salvos neste totem"],
    [Object.assign({}, base, { stats: { registration_errors: 2 } }), "2 cadastro(s) aguardando conferência"],
    [Object.assign({}, base, { stats: { pending_registrations: 1, pending_sync: 2 } }), "3 registro(s) aguardando envio"],
    [base, "Tudo sincronizado"],
  ];
  for (const [st, want] of cases) assert.equal(C.diagRows(st).event, want);
  const r = C.diagRows(Object.assign({}, base, { usb: { active: { display_name: "Zebra", language: "EPL2" } } }));
  assert.deepEqual([r.agent[0], r.data, r.usb, r.language, r.sensors], ["Funcionando", "12 cadastrados · 3 credenciados", "Zebra", "EPL2", "—"]);
  assert.deepEqual([C.diagRows(base).usb, C.diagRows(base).language], ["Aguardando USB", "ZPL / Auto"]);
  assert.equal(C.diagRows(null).agent[0], "OFFLINE");
  assert.equal(C.diagLine(new Date(2026, 0, 2, 3, 4, 5), "oi"), "[03:04:05] oi");
});

test("website shown without its scheme", () => {
  assert.equal(C.websiteText("https://acme.com/x"), "acme.com/x");
  assert.equal(C.websiteText("javascript:alert(1)"), "alert(1)");
  assert.equal(C.websiteText("acme.com"), "acme.com");
});
