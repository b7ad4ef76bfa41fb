// Event map on the kiosk page in Debian's chromium: time from a tap on a place to its route drawn
// (route search and the whole redraw, layout included), beside a plain redraw of the same map in
// the same run. A map of 3 buildings of 200 × 120 units, 2 floors, 600 stands.
//
//   node bench/kiosk_map.bench.mjs [path/to/kiosk.html]   (after ./scripts/build release ui_page)
import path from "node:path";
import { startFakeAgent } from "../tests/web/lib/fake_agent.mjs";
import { openKiosk } from "../tests/web/lib/browser.mjs";

const PAGE = process.argv[2] || process.env.QUILLORA_KIOSK_HTML || path.resolve(import.meta.dirname, "../build/release/generated/ui/kiosk.html");
const SAMPLES = 200;

function bigMap() {
  const buildings = [];
  let n = 0;
  for (let b = 0; b < 3; b++) {
    const floors = [];
    for (let level = 0; level < 2; level++) {
      const spaces = [];
      // 100 stands per floor in rows with aisles between them.
      for (let i = 0; i < 100; i++) {
        const col = i % 20;
        const row = Math.floor(i / 20);
        spaces.push({ id: "s" + n++, kind: "stand", name: "S" + n, x: 4 + col * 9.5, y: 6 + row * 22, w: 6, d: 6, exhibitor: { name: "Expositor " + n, stand_code: "B" + b + "-" + i } });
      }
      floors.push({ level, name: level ? "Mezanino" : "Térreo", spaces });
    }
    buildings.push({ name: "Pavilhão " + (b + 1), kind: "building", x: b * 205, y: 0, w: 200, d: 120, floors });
  }
  return { event: { name: "Bench", timezone: "America/Sao_Paulo" }, buildings, sessions: [], you: { x: 2, y: 2, level: 0 } };
}

const t = { after: (fn) => cleanups.push(fn) };
const cleanups = [];
const agent = await startFakeAgent(PAGE);
cleanups.push(() => agent.close());
agent.on("GET /api/v1/totem/mode", () => ({ body: { success: true, totem_mode: "staff" } }));
const map = bigMap();
agent.on("GET /api/v1/map", () => ({ body: { success: true, map } }));
try {
  const kiosk = await openKiosk(t, { viewport: { width: 1280, height: 800 } });
  const page = kiosk.page;
  await kiosk.goto(agent.url + "/");
  await page.locator("#btn-map").waitFor({ state: "visible", timeout: 60000 });
  await page.click("#btn-map");
  const result = await page.evaluate(async (samples) => {
    const Q = window.Quillora;
    const ids = Q.mapModel().spaces.filter((s) => s.level === 0).map((s) => s.id);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const measure = async (fn) => {
      const out = [];
      for (let i = 0; i < samples; i++) {
        const t0 = performance.now();
        fn(i);
        document.getElementById("map-svg").getBoundingClientRect(); // layout of the new drawing
        out.push(performance.now() - t0);
        await frame();
      }
      out.sort((a, b) => a - b);
      return { p50: out[Math.floor(out.length * 0.5)], p95: out[Math.floor(out.length * 0.95)] };
    };
    const redraw = await measure(() => Q.mapRedraw());
    const route = await measure((i) => Q.mapSelect(ids[(i * 37) % ids.length]));
    return { redraw, route };
  }, SAMPLES);
  const f = (v) => v.toFixed(1).padStart(6) + " ms";
  console.log("map: 3 buildings 200x120, 2 floors, 600 stands; " + SAMPLES + " samples each");
  console.log("plain redraw (anchor)   p50 " + f(result.redraw.p50) + "   p95 " + f(result.redraw.p95));
  console.log("tap to route drawn      p50 " + f(result.route.p50) + "   p95 " + f(result.route.p95) + "   (target p95 < 100 ms)");
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
