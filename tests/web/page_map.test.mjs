// The event map against a scripted agent: loading and its retries, routes shown in the detail
// card, nearest place, search, floors, hostile map texts, the walk-away close. Time moves through
// the browser clock (fixed at 2026-03-10T12:00:01Z).
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { startFakeAgent } from "./lib/fake_agent.mjs";
import { openKiosk, launchBrowser, assertNoPageErrors, PAGE } from "./lib/browser.mjs";
import { advance, visible, hidden, text, until } from "./lib/steps.mjs";
import { colorStats, hex } from "./lib/pixels.mjs";

const stand = (id, x, y, name, more) => Object.assign({ id, kind: "stand", name: id, x, y, w: 2, d: 2, exhibitor: { name, stand_code: id.toUpperCase(), segment: "Bebidas" } }, more || {});

// Hall A (60 × 20, two floors) and an open area B apart from it; the kiosk at (1.5, 10.5), one cell above stand a1.
function fairMap(edit) {
  const m = {
    event: { name: "Feira Teste", timezone: "America/Sao_Paulo" },
    buildings: [
      { name: "Pavilhão A", kind: "building", x: 0, y: 0, w: 60, d: 20, floors: [
        { level: 0, name: "Térreo", spaces: [
          stand("a1", 1, 12, "Café Aroma", { exhibitor: { name: "Café Aroma", stand_code: "A1", segment: "Bebidas", website: "https://cafe.example/menu" } }),
          stand("a2", 42, 10, "Zeta Máquinas"),
          stand("a3", 20, 2, "Fantasma Ltda", { exhibitor: { name: "Fantasma Ltda", status: "INACTIVE" } }),
          { id: "aud", kind: "auditorium", name: "Auditório Central", x: 25, y: 12, w: 8, d: 6, capacity: 1200 },
        ] },
        { level: 1, name: "Mezanino", spaces: [{ id: "wc1", kind: "wc", name: "Banheiro Mezanino", x: 5, y: 5, w: 2, d: 2 }] },
      ] },
      { name: "Área B", kind: "area", x: 65, y: 0, w: 20, d: 20, floors: [{ level: 0, name: "Térreo", spaces: [{ id: "wc0", kind: "wc", name: "Banheiro Externo", x: 5, y: 5, w: 2, d: 2 }] }] },
    ],
    sessions: [
      { id: "s1", title: "Abertura", speaker: "Rita", space_id: "aud", starts_at: "2026-03-10T11:30:00Z", ends_at: "2026-03-10T12:30:00Z" },
      { id: "s2", title: "Painel Café", speaker: "Leo", space_id: "aud", starts_at: "2026-03-10T14:00:00Z", ends_at: "2026-03-10T15:00:00Z" },
      { id: "s3", title: "Sem hora", space_id: "aud", starts_at: "depois", ends_at: "" },
    ],
    you: { x: 1.5, y: 10.5, level: 0 },
  };
  if (edit) edit(m);
  return m;
}

async function rig(t, mapAnswer, opts) {
  const agent = await startFakeAgent(PAGE);
  t.after(() => agent.close());
  agent.on("GET /api/v1/totem/mode", () => ({ body: { success: true, totem_mode: "staff" } }));
  agent.on("GET /api/v1/map", mapAnswer);
  const kiosk = await openKiosk(t, Object.assign({ clock: true }, opts));
  await kiosk.goto(agent.url + "/");
  return { agent, kiosk, page: kiosk.page };
}

async function openMap(page) {
  await visible(page, "#btn-map");
  await page.click("#btn-map");
  await visible(page, "#map-screen");
}

test("map loading: retries while none is loaded, an answer without a map clears it, a failed request keeps it", async (t) => {
  let answer = () => ({ status: 404, body: { success: false, error: "sem mapa" } });
  const { agent, kiosk, page } = await rig(t, () => answer());
  await advance(page, 30000, 500);
  assert.equal(agent.callsTo("GET", "/api/v1/map").length, 9, "one call and eight retries, 3 s apart");
  assert.ok(await page.locator("#btn-map").isHidden());
  const steps = [
    [() => ({ body: { success: true, map: fairMap() } }), true],
    [() => ({ body: { success: true, map: { buildings: [] } } }), false],
    [() => ({ body: { success: true, map: fairMap() } }), true],
    [() => "drop", true],
    [() => ({ body: { success: false, map: fairMap() } }), false],
  ];
  for (const [next, shown] of steps) {
    const before = agent.callsTo("GET", "/api/v1/map").length;
    answer = next;
    agent.pushLive("map_updated", {});
    await until(() => agent.callsTo("GET", "/api/v1/map").length > before, "recarga do mapa");
    await until(async () => (await page.locator("#btn-map").isVisible()) === shown, "botão do mapa " + shown);
  }
  assertNoPageErrors(assert, kiosk);
});

test("detail card: walking routes, approximate line, other floor, nearest place, floors and lists", async (t) => {
  const { kiosk, page } = await rig(t, () => ({ body: { success: true, map: fairMap() } }));
  await openMap(page);
  assert.equal(await page.locator("#map-floors button").count(), 2);
  assert.equal(await page.getAttribute("#map-floors button[data-level='0']", "title"), "andar do totem");
  assert.match(await text(page, "#map-list"), /Acontecendo agora.*Abertura.*Em seguida.*Painel Café/s);
  assert.doesNotMatch(await text(page, "#map-list"), /Sem hora/);
  const pick = async (tab, id) => {
    await page.click(`#map-tabs [data-tab='${tab}']`);
    await page.click(`#map-list [data-space='${id}']`);
  };
  const cases = [
    [() => pick("exhibitors", "a1"), "4 m · 1 min a pé", "0"],
    [() => pick("exhibitors", "a2"), "82 m · 1 min a pé", "0"],
    [() => page.click("#map-chips [data-chip='wc']"), /^\d+ m · \d+ min a pé · Caminho aproximado$/, "1"],
  ];
  for (const [act, line, approx] of cases) {
    await act();
    const shown = await text(page, "#map-route-line");
    if (typeof line === "string") assert.equal(shown, line);
    else assert.match(shown, line);
    assert.equal(await page.getAttribute("#map-svg .m-route", "data-approx"), approx, shown);
  }
  assert.match(await text(page, "#map-detail"), /Banheiro Externo/, "the wc on the kiosk's floor wins over a nearer one upstairs");
  await pick("places", "wc1");
  assert.match(await text(page, "#map-detail"), /Fica no Mezanino · Pavilhão A\. Suba até lá e siga a indicação do mapa\./);
  assert.equal(await page.locator("#map-svg .m-route").count(), 0);
  await page.click("#map-my-floor");
  assert.equal(await page.getAttribute("#map-floors button.active", "data-level"), "0");
  await page.click("#map-tabs [data-tab='exhibitors']");
  assert.doesNotMatch(await text(page, "#map-list"), /Fantasma/, "an INACTIVE exhibitor is never listed");
  await pick("places", "aud");
  assert.match(await text(page, "#map-detail"), /Cabem 1\.200 pessoas\./);
  // search typed on the on-screen keyboard, without the accent
  await page.click("#map-search");
  for (const k of "cafe") await page.click(`#map-keyboard [data-k='${k}']`);
  const found = await text(page, "#map-list");
  assert.match(found, /Expositores.*Café Aroma/s);
  assert.match(found, /Programação.*Painel Café/s);
  assert.doesNotMatch(found, /Fantasma/);
  await page.click("#map-keyboard [data-k='q']");
  assert.equal(await text(page, "#map-list"), "Nada encontrado. Tente outra palavra.");
  await page.click("#map-keyboard [data-k='done']");
  assert.ok(await page.locator("#map-keyboard").isHidden());
  await page.click("#map-langs [data-lang='en']");
  assert.equal(await text(page, "#map-list"), "Nothing found. Try another word.");
  assertNoPageErrors(assert, kiosk);
});

test("a hostile map stays text and leaves the map usable; no kiosk position shows the banner", async (t) => {
  const evil = "<img src=x onerror=window.__x=1>";
  const map = fairMap((m) => {
    m.event.name = evil;
    m.you = undefined;
    m.buildings = [m.buildings[0]];
    m.buildings[0].name = evil;
    m.buildings[0].floors = [m.buildings[0].floors[0]];
    const a1 = m.buildings[0].floors[0].spaces[0];
    a1.exhibitor = { name: evil, stand_code: evil, segment: evil, description: evil, website: "javascript:window.__x=2" };
    a1.color = "red;fill:url(javascript:1)";
    m.buildings[0].floors[0].spaces.push({ id: "bad", kind: "stand", name: "x", x: -3, y: 1, w: 2, d: 2 }, { id: "nan", kind: "room", name: "x", x: 1, y: 1, w: null, d: 2 });
  });
  const { kiosk, page } = await rig(t, () => ({ body: { success: true, map } }));
  await openMap(page);
  assert.ok(await page.locator("#map-floors").isHidden(), "one level: no floor selector");
  assert.equal(await text(page, "#map-banner"), "Este totem ainda não foi colocado no mapa. Peça ajuda à equipe do evento.");
  await page.click("#map-tabs [data-tab='exhibitors']");
  await page.click("#map-list [data-space='a1']");
  const detail = await text(page, "#map-detail");
  assert.ok(detail.includes(evil));
  assert.ok(detail.includes("window.__x=2"));
  assert.match(detail, /Este totem ainda não foi colocado no mapa/);
  assert.equal(await page.locator("#map-screen img, #map-screen a, #map-screen script").count(), 0);
  assert.equal(await page.locator("#map-svg [data-space='bad'], #map-svg [data-space='nan']").count(), 0);
  const fill = await page.getAttribute("#map-svg rect[data-space='a1']", "fill");
  assert.match(fill, /^#[0-9A-F]{6}$/i);
  await page.click("#map-mode");
  await page.click("#map-tabs [data-tab='places']");
  await page.click("#map-list [data-space='aud']");
  assert.match(await text(page, "#map-detail"), /Auditório Central/);
  assert.equal(await page.evaluate(() => window.__x), undefined);
  assertNoPageErrors(assert, kiosk);
});

test("while open nobody is checked in by typing; 120 s untouched closes it, stops the 3D drawing and re-arms the screensaver", async (t) => {
  const { agent, kiosk, page } = await rig(t, () => ({ body: { success: true, map: fairMap() } }));
  agent.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: { name: "X" } } }));
  await openMap(page);
  await page.click("#map-mode");
  assert.equal(await page.evaluate(() => window.Quillora.mapFrameRunning()), true);
  await page.keyboard.type("ABCD1234");
  await page.keyboard.press("Enter");
  await advance(page, 60000, 1000);
  await page.mouse.click(5, 5);
  await advance(page, 119000, 1000);
  assert.ok(await page.locator("#map-screen").isVisible(), "a touch restarts the 120 s");
  await advance(page, 2000, 500);
  await hidden(page, "#map-screen");
  assert.equal(await page.evaluate(() => window.Quillora.mapFrameRunning()), false);
  assert.equal(agent.callsTo("POST", "/api/v1/checkin").length, 0);
  await advance(page, 26000, 1000);
  await visible(page, "#screensaver");
  assertNoPageErrors(assert, kiosk);
});

test("gestures: two fingers zoom the 2D view with them within its bounds; in 3D a drag turns and tilts, a pinch zooms within 0.5 to 4", async (t) => {
  const { kiosk, page } = await rig(t, () => ({ body: { success: true, map: fairMap() } }));
  // The page's endless background animations make every frame, and so every touch, slow in a
  // browser without a graphics card; the gestures do not depend on them.
  await page.emulateMedia({ reducedMotion: "reduce" });
  await openMap(page);
  const cdp = await page.context().newCDPSession(page);
  const box = await page.locator("#map-stage").boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const touch = (type, points) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  // Two fingers on a line through the stage's middle, `from` to `to` pixels from it.
  const pinch = async (from, to) => {
    await touch("touchStart", [[cx - from, cy], [cx + from, cy]]);
    for (let i = 1; i <= 4; i++) {
      const d = from + ((to - from) * i) / 4;
      await touch("touchMove", [[cx - d, cy], [cx + d, cy]]);
    }
    await touch("touchEnd", []);
  };
  const drag = async (dx, dy) => {
    await touch("touchStart", [[cx, cy]]);
    for (let i = 1; i <= 4; i++) await touch("touchMove", [[cx + (dx * i) / 4, cy + (dy * i) / 4]]);
    await touch("touchEnd", []);
  };
  const view = () => page.evaluate(() => window.Quillora.mapView());
  const close = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-6 * Math.max(1, Math.abs(b)), what + ": " + a + " ≠ " + b);

  const width = async () => Number((await page.getAttribute("#map-svg", "viewBox")).split(" ")[2]);
  const w0 = await width();
  await pinch(40, 80);
  close(await width(), w0 / 2, "fingers twice as far apart halve the view box");
  for (let i = 0; i < 4; i++) await pinch(20, 200);
  assert.equal(await width(), 6);
  for (let i = 0; i < 4; i++) await pinch(200, 20);
  assert.equal(await width(), 400);
  assert.equal(await page.locator("#map-detail [data-space], #map-svg .m-route").count(), 0, "a pinch selects nothing");

  await page.click("#map-mode");
  await drag(100, 50);
  let v = await view();
  close(v.yaw, -0.62 + 100 * 0.008, "yaw");
  close(v.pitch, 0.72 + 50 * 0.004, "pitch");
  await drag(0, 300);
  assert.equal((await view()).pitch, 1.25, "tilted no further than 1.25");
  await pinch(40, 80);
  close((await view()).zoom, 2, "3D zoom follows the fingers");
  for (let i = 0; i < 3; i++) await pinch(20, 200);
  assert.equal((await view()).zoom, 4);
  for (let i = 0; i < 3; i++) await pinch(200, 20);
  assert.equal((await view()).zoom, 0.5);
  await page.click("#map-fit");
  v = await view();
  assert.deepEqual([v.yaw, v.pitch, v.zoom], [-0.62, 0.72, 1], "Ver tudo restores the first 3D view");
  assert.equal(await page.evaluate(() => window.Quillora.mapFrameRunning()), true);
  assertNoPageErrors(assert, kiosk);
});

// A large stand in a colour nothing else on the map has, so its top face can be found on screen.
const BIG = "#D946EF";
const withBig = (m) => m.buildings[0].floors[0].spaces.push(stand("big", 45, 3, "Grande Vitrine", { w: 10, d: 6, color: BIG }));
// Hall A's fill in the plan: its colour #9AA9C7 at 22 % over the white stage.
const PLAN_HALL = [233, 236, 243];

const SIZES = [
  { name: "1024×600", viewport: { width: 1024, height: 600 } },
  { name: "1280×800", viewport: { width: 1280, height: 800 } },
  { name: "1080×1920", viewport: { width: 1080, height: 1920 }, orientation: "vertical" },
  { name: "rotate-90 on 1920×1080", viewport: { width: 1920, height: 1080 }, orientation: "rotate-90" },
];

// Boxes on the screen (after any rotation of the page).
const box = (page, selector) => page.locator(selector).first().evaluate((e) => {
  const r = e.getBoundingClientRect();
  return { x: r.x, y: r.y, w: r.width, h: r.height, cx: r.x + r.width / 2, cy: r.y + r.height / 2 };
});
const overlap = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

test("at every kiosk size: the floor on show is readable, a drag follows the finger, results stay above the keyboard, 3D replaces the plan and a tap on it selects what is drawn there", async (t) => {
  const browser = await launchBrowser();
  t.after(() => browser.close());
  for (const size of SIZES) {
    await t.test(size.name, async (st) => {
      const storage = size.orientation ? { quillora_totem_orientation: size.orientation } : undefined;
      const { kiosk, page } = await rig(st, () => ({ body: { success: true, map: fairMap(withBig) } }), { browser, viewport: size.viewport, storage, reducedMotion: "reduce" });
      await openMap(page);
      const stage = await box(page, "#map-stage");
      const clip = { x: stage.x, y: stage.y, width: stage.w, height: stage.h };

      // The chosen floor (the kiosk's) shows its name: text and fill apart.
      const chip = await page.locator("#map-floors .chip.active").evaluate((e) => {
        const rgb = (c) => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
        const lum = (c) => {
          const [r, g, b] = rgb(c).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const s = getComputedStyle(e);
        const [a, b] = [lum(s.color), lum(s.backgroundColor)].sort((x, y) => y - x);
        return { text: e.textContent, contrast: (a + 0.05) / (b + 0.05) };
      });
      assert.equal(chip.text, "Térreo");
      assert.ok(chip.contrast >= 4.5, "floor name contrast " + chip.contrast.toFixed(2));

      // A drag moves the plan with the finger, on the screen.
      const you0 = await box(page, "#map-svg .m-you");
      await page.mouse.move(stage.cx, stage.cy);
      await page.mouse.down();
      await page.mouse.move(stage.cx + 60, stage.cy + 20, { steps: 3 });
      await page.mouse.move(stage.cx + 120, stage.cy + 40, { steps: 3 });
      await page.mouse.up();
      const you1 = await box(page, "#map-svg .m-you");
      assert.ok(Math.abs(you1.cx - you0.cx - 120) < 3 && Math.abs(you1.cy - you0.cy - 40) < 3, `the kiosk's dot moved by ${(you1.cx - you0.cx).toFixed(1)}, ${(you1.cy - you0.cy).toFixed(1)}`);
      await page.click("#map-fit");
      const [plan] = await colorStats(page, clip, [PLAN_HALL]);
      assert.ok(plan.share > 0.05, "the plan draws hall A: " + plan.share);

      // Typed results are drawn above the keyboard, not under it.
      await page.click("#map-search");
      await page.click("#map-keyboard [data-k='a']");
      const kb = await box(page, "#map-keyboard");
      const list = await box(page, "#map-list");
      // A row counts as seen when it lies whole in the list's box and nothing covers its middle.
      const rows = await page.locator("#map-list .m-row").evaluateAll((els, l) => els.map((e) => {
        const r = e.getBoundingClientRect();
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        const inside = r.x >= l.x - 1 && r.y >= l.y - 1 && r.right <= l.x + l.w + 1 && r.bottom <= l.y + l.h + 1;
        return inside && !!hit && e.contains(hit);
      }), list);
      assert.ok(rows.length >= 4, "results for 'a'");
      assert.ok(kb.w > 0 && kb.h > 0, "keyboard shown");
      assert.ok(!overlap(list, kb), "the result list lies apart from the keyboard");
      assert.ok(rows[0] && rows[1] && rows[2], `the first three results are seen with the keyboard open (${rows.filter(Boolean).length} seen)`);
      await page.click("#map-keyboard [data-k='done']");

      // 3D: the plan is gone, the canvas has its own shape, a tap on the stand drawn selects it.
      await page.click("#map-mode");
      await advance(page, 200, 100);
      assert.equal(await page.locator("#map-svg").evaluate((e) => getComputedStyle(e).display), "none");
      const cv = await page.locator("#map-canvas").evaluate((e) => ({ w: e.width, h: e.height, cw: e.clientWidth, ch: e.clientHeight }));
      assert.ok(Math.abs(cv.w - cv.cw) <= 1 && Math.abs(cv.h - cv.ch) <= 1, `canvas buffer ${cv.w}×${cv.h} in a ${cv.cw}×${cv.ch} box`);
      const [hall3d, face] = await colorStats(page, clip, [PLAN_HALL, hex(BIG)], 1);
      assert.ok(hall3d.share < 0.01, "the plan shows through the 3D view: " + hall3d.share);
      assert.ok(face.n > 30, "the big stand's top is drawn");
      await page.mouse.click(clip.x + face.x, clip.y + face.y);
      assert.match(await text(page, "#map-detail"), /Grande Vitrine/);
      assertNoPageErrors(assert, kiosk);
    });
  }
});

test("a reload under an open map keeps the view, the search and its keyboard; a target gone from the new map starts the view over", async (t) => {
  let map = fairMap(withBig);
  const { agent, kiosk, page } = await rig(t, () => ({ body: { success: true, map } }), { reducedMotion: "reduce" });
  await openMap(page);
  await page.click("#map-tabs [data-tab='exhibitors']");
  await page.click("#map-list [data-space='big']");
  await page.click("#map-zoom-in");
  await page.click("#map-search");
  for (const k of "zeta") await page.click(`#map-keyboard [data-k='${k}']`);
  const viewBox = () => page.getAttribute("#map-svg", "viewBox");
  const zoomed = await viewBox();
  const reload = async (act) => {
    const before = agent.callsTo("GET", "/api/v1/map").length;
    await act();
    await until(() => agent.callsTo("GET", "/api/v1/map").length > before, "recarga do mapa");
    await advance(page, 500, 100);
  };
  // The minute's reload, once the clock gets there.
  await reload(() => advance(page, 60000, 5000));
  assert.ok(await page.locator("#map-keyboard").isVisible(), "the keyboard is still shown");
  assert.ok((await box(page, "#map-keyboard .row")).h > 0, "the keyboard is still drawn");
  assert.equal(await viewBox(), zoomed, "the zoom stays");
  assert.equal(await page.inputValue("#map-search"), "zeta");
  assert.match(await text(page, "#map-list"), /Zeta Máquinas/);
  assert.match(await text(page, "#map-route-line"), /m · \d+ min a pé/);
  // The stand is taken off the map: nothing is selected any more and the whole floor shows.
  map = fairMap();
  await reload(() => agent.pushLive("map_updated", {}));
  assert.ok(await page.locator("#map-detail").isHidden());
  assert.equal(await page.locator("#map-svg .m-route").count(), 0);
  assert.notEqual(await viewBox(), zoomed);
  assertNoPageErrors(assert, kiosk);
});

test("a building 10⁸ units wide costs the 3D view a bounded drawing", async (t) => {
  const map = fairMap((m) => {
    m.buildings[0].w = 1e8;
  });
  const { kiosk, page } = await rig(t, () => ({ body: { success: true, map } }), { reducedMotion: "reduce" });
  await openMap(page);
  await page.click("#map-mode");
  // A page stuck in one frame never answers: the guard is only there to fail instead of hang.
  let guard;
  const answered = await Promise.race([
    (async () => {
      await advance(page, 200, 100);
      return page.evaluate(() => window.Quillora.mapFrameRunning());
    })(),
    new Promise((res) => (guard = setTimeout(() => res("no answer"), 30000))),
  ]);
  clearTimeout(guard);
  assert.equal(answered, true);
  await page.click("#map-mode");
  assert.equal(await page.locator("#map-svg").evaluate((e) => getComputedStyle(e).display), "block");
  assertNoPageErrors(assert, kiosk);
});
