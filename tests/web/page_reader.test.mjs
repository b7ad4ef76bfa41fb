// A code reader at the kiosk: a badge read at reader speed is checked in whole on whatever screen
// takes a code, over whatever was typed there before; what a person types by hand is still cleaned
// by the screen; two reads in a row are never joined into one code. Page time is moved by the
// test, so the page sees a reader's speed and a person's however busy the machine is.
import test from "./lib/part.mjs";
import assert from "node:assert/strict";
import { startFakeAgent } from "./lib/fake_agent.mjs";
import { openKiosk, assertNoPageErrors, PAGE } from "./lib/browser.mjs";
import { advance, visible, text, until, readerBurst, typeByHand } from "./lib/steps.mjs";

const BADGE = "QL-504276563";
const ANA = { id: "p1", name: "Ana Souza", qr_code: BADGE };

async function rig(t, setup) {
  const agent = await startFakeAgent(PAGE);
  t.after(() => agent.close());
  agent.on("POST /api/v1/checkin", () => ({ body: { status: "success", participant: ANA, job: null } }));
  if (setup) setup(agent);
  const kiosk = await openKiosk(t, { clock: true });
  await kiosk.goto(agent.url + "/");
  return { agent, kiosk, page: kiosk.page };
}

const codes = (agent) => agent.callsTo("POST", "/api/v1/checkin").map((c) => c.body.code);

test("a badge read at reader speed is checked in whole on every search tab, on the keypad and over text typed before", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  // [where, how to get there, what a person typed there first, Enter at the end of the read]
  const rows = [
    ["busca CPF", async () => page.click("#btn-inscrito"), "", true],
    ["busca e-mail", async () => (await page.click("#btn-inscrito"), page.click("#search-kinds [data-kind='email']")), "ana", false],
    ["busca celular", async () => (await page.click("#btn-inscrito"), page.click("#search-kinds [data-kind='phone']")), "21", false],
    ["balcão, campo tocado", async () => (await page.evaluate(() => window.Quillora.setTotemMode("staff", false)), page.click("#mirror-field")), "XY", false],
    ["balcão, campo tocado, Enter", async () => (await page.evaluate(() => window.Quillora.setTotemMode("staff", false)), page.click("#mirror-field")), "XY", true],
    ["teclado do balcão", async () => (await page.evaluate(() => window.Quillora.setTotemMode("staff", false)), page.click("#btn-keypad")), "12", true],
  ];
  for (const [where, open, typed, enter] of rows) {
    const before = codes(agent).length;
    await open();
    if (typed) await typeByHand(page, typed);
    await readerBurst(page, BADGE + (enter ? "\n" : ""));
    await advance(page, 600, 100);
    await until(() => codes(agent).length > before, where + ": check-in");
    assert.deepEqual(codes(agent).slice(before), [BADGE], where);
    await visible(page, "#confirm");
    assert.equal(await text(page, "#confirm-name"), "Ana Souza", where);
    await page.click("#confirm-done");
    await visible(page, "#idle");
    await page.evaluate(() => window.Quillora.setTotemMode("participant", false));
  }
  assertNoPageErrors(assert, kiosk);
});

test("what a person types by hand on the search screen is still cleaned as before", async (t) => {
  const { agent, kiosk, page } = await rig(t);
  await page.click("#btn-inscrito");
  await typeByHand(page, "390.533-447a05");
  assert.equal(await text(page, "#search-display"), "390.533.447-05");
  await page.keyboard.press("Enter");
  await until(() => codes(agent).length === 1, "busca por CPF");
  assert.deepEqual(codes(agent), ["39053344705"]);
  await page.click("#confirm-done");
  await page.click("#btn-inscrito");
  await page.click("#search-kinds [data-kind='email']");
  await typeByHand(page, "Ana@Exemplo.com");
  await page.keyboard.press("Enter");
  await until(() => codes(agent).length === 2, "busca por e-mail");
  assert.equal(codes(agent)[1], "ana@exemplo.com");
  assertNoPageErrors(assert, kiosk);
});

test("two reads 200 ms apart without Enter are never joined: the first is checked in whole, the second alone", async (t) => {
  let release = null;
  const { agent, kiosk, page } = await rig(t, (a) =>
    a.on("POST /api/v1/checkin", () => new Promise((r) => (release = () => r({ body: { status: "success", participant: ANA, job: null } }))))
  );
  for (const screen of ["início", "busca"]) {
    const before = codes(agent).length;
    if (screen === "busca") await page.click("#btn-inscrito");
    await readerBurst(page, "QL-AAAA1");
    await page.clock.runFor(200);
    await readerBurst(page, "QL-BBBB2");
    await advance(page, 600, 100);
    await until(() => codes(agent).length > before, screen + ": check-in");
    assert.deepEqual(codes(agent).slice(before), ["QL-AAAA1"], screen + ": the first read, whole");
    release();
    await visible(page, "#confirm");
    await page.click("#confirm-done");
    await visible(page, "#idle");
    // The second read came while the first was being checked in: read again, it goes alone.
    if (screen === "busca") await page.click("#btn-inscrito");
    await readerBurst(page, "QL-BBBB2");
    await advance(page, 600, 100);
    await until(() => codes(agent).length > before + 1, screen + ": second check-in");
    assert.deepEqual(codes(agent).slice(before), ["QL-AAAA1", "QL-BBBB2"], screen);
    release();
    await visible(page, "#confirm");
    await page.click("#confirm-done");
    await visible(page, "#idle");
  }
  assertNoPageErrors(assert, kiosk);
});
