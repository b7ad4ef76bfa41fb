// The walk-up keyboards at the kiosk sizes, upright and turned by the page's own rotation: every
// key lies inside the screen and inside its card, and is really drawn there (nothing clips it or
// covers it). Boxes are read with getBoundingClientRect, which includes the rotation.
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { startFakeAgent } from "./lib/fake_agent.mjs";
import { openKiosk, assertNoPageErrors, PAGE } from "./lib/browser.mjs";
import { visible, hidden } from "./lib/steps.mjs";

const QR_SVG = Buffer.from("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");

// Every field on, so each keyboard is drawn: text (name), e-mail, digits (phone).
const BEHAVIOR = {
  allow_self_register: true,
  self_register: { method: "both", email: "required", phone: "required", document: "optional" },
};

async function rig(t, viewport) {
  const agent = await startFakeAgent(PAGE);
  t.after(() => agent.close());
  agent.on("GET /api/v1/kiosk-config", () => ({ body: { success: true, kiosk_config: { behavior: BEHAVIOR, totem: { name: "Totem Norte" } } } }));
  agent.on("GET /api/v1/kiosk/event-page", () => ({ body: { success: true, register_url: "http://127.0.0.1:9/autocadastro?e=1" } }));
  agent.on("GET /api/v1/qr", () => ({ raw: QR_SVG, type: "image/svg+xml" }));
  const kiosk = await openKiosk(t, { clock: true, viewport });
  await kiosk.goto(agent.url + "/");
  return { kiosk, page: kiosk.page };
}

// The keys of the keyboard shown and the walk-up buttons that are not where they should be:
// outside the window, outside their card, clipped by a scrolling or hidden-overflow ancestor, or
// covered at their centre by something else.
function misplacedKeys(page) {
  return page.evaluate(() => {
    const out = [];
    const card = document.getElementById("sr-card").getBoundingClientRect();
    const inside = (r, o) => r.left >= o.left - 0.5 && r.top >= o.top - 0.5 && r.right <= o.right + 0.5 && r.bottom <= o.bottom + 0.5;
    const screen = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    const keys = [...document.querySelectorAll("#sr-keyboard button, #sr-nav button")].filter((b) => !b.hidden);
    if (!document.querySelector("#sr-keyboard button")) out.push("no keyboard");
    for (const b of keys) {
      const why = [];
      const r = b.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) why.push("not drawn");
      else {
        if (!inside(r, screen)) why.push("off the screen");
        if (!inside(r, card)) why.push("off its card");
        for (let p = b.parentElement; p && p !== document.documentElement; p = p.parentElement) {
          const s = getComputedStyle(p);
          if ((s.overflowX !== "visible" || s.overflowY !== "visible") && !inside(r, p.getBoundingClientRect())) why.push("clipped by " + (p.id || p.className || p.tagName));
        }
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        if (!hit || hit.closest("button") !== b) why.push("covered by " + (hit ? hit.id || hit.className || hit.tagName : "nothing"));
      }
      const box = [r.left, r.top, r.right, r.bottom].map(Math.round).join(",");
      if (why.length) out.push((b.dataset.k || b.id) + " [" + box + "] " + why.join(", "));
    }
    return out;
  });
}

const SIZES = [
  { width: 1280, height: 800 },
  { width: 1080, height: 1920 },
  { width: 1024, height: 600 },
];
// The orientation button's cycle; the page turns only by 90°.
const ORIENTATIONS = ["horizontal", "vertical", "rotate-90"];

for (const viewport of SIZES) {
  test("walk-up keyboards at " + viewport.width + "×" + viewport.height + ", upright and rotated: every key inside the screen and its card, drawn", async (t) => {
    const { kiosk, page } = await rig(t, viewport);
    const problems = [];
    for (const orientation of ORIENTATIONS) {
      const now = () => page.evaluate(() => window.Quillora.state.orientation);
      if ((await now()) !== orientation) await page.click("#btn-orientation");
      assert.equal(await now(), orientation);
      await visible(page, "#btn-nao-inscrito");
      await page.click("#btn-nao-inscrito");
      await visible(page, "#selfreg");
      // The side QR card, when drawn, has its picture (so the layout is the final one).
      if (await page.locator("#sr-side").isVisible()) await visible(page, "#sr-side-img");
      const steps = [
        ["text", "Ana Souza"],
        ["email", "ana@x.com"],
        ["digits", "11987654321"],
      ];
      for (const [kind, answer] of steps) {
        assert.equal(await page.getAttribute("#sr-keyboard", "data-kind"), kind);
        for (const p of await misplacedKeys(page)) problems.push(orientation + " " + kind + ": " + p);
        await page.keyboard.type(answer);
        await page.keyboard.press("Enter");
      }
      await page.click("#sr-cancel");
      await hidden(page, "#selfreg");
      await visible(page, "#idle");
    }
    assert.deepEqual(problems, [], viewport.width + "×" + viewport.height);
    assertNoPageErrors(assert, kiosk);
  });
}
