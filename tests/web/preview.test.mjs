// Label previews in Debian's chromium: each SVG the agent makes (template badge, sticker, EPL
// badge, a payload with bytes that are no text) loads as an image of its size and draws ink.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { openKiosk } from "./lib/browser.mjs";
import { BIN_DIR } from "./lib/e2e_rig.mjs";

const PREVIEW_RIG = path.join(BIN_DIR, "tests/web/label-preview-rig");

// Loads the image bytes into an <img>; answers its natural size and how many pixels are dark,
// or { error: true } when the browser refuses the image.
async function load(page, bytes) {
  const url = "data:image/svg+xml;base64," + Buffer.from(bytes).toString("base64");
  return page.evaluate(async (src) => {
    const img = new Image();
    const ok = await new Promise((resolve) => {
      img.onload = () => resolve(true);
      img.onerror = () => resolve(false);
      img.src = src;
    });
    if (!ok) return { error: true };
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(img, 0, 0);
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    let dark = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && data[i] < 100) dark++;
    return { w: img.naturalWidth, h: img.naturalHeight, dark };
  }, url);
}

test("previews load as images of their size", async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "label-preview-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  execFileSync(PREVIEW_RIG, [dir]);
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, "manifest.json"), "utf8"));
  assert.deepEqual(manifest.map((m) => m.name), ["template", "sticker", "epl", "escapes"]);
  const kiosk = await openKiosk(t);
  await kiosk.page.setContent("<!doctype html><title>preview</title>");
  for (const m of manifest) {
    const bytes = fs.readFileSync(m.file);
    const got = await load(kiosk.page, bytes);
    assert.equal(got.error, undefined, `${m.name}: o navegador recusou a imagem`);
    assert.equal(got.w, m.w, m.name);
    assert.equal(got.h, m.h, m.name);
    assert.ok(got.dark > 100, `${m.name}: ${got.dark} pixels escuros`);
  }
  assert.deepEqual(manifest.map((m) => [m.w, m.h]), [[799, 384], [799, 384], [799, 384], [400, 200]]);

  // The same "_FF" preview with the raw byte left in: the browser refuses it whole, which is why
  // the preview writes U+FFFD instead.
  const escapes = fs.readFileSync(manifest[3].file);
  const raw = Buffer.from(escapes.toString("latin1").replace("\xEF\xBF\xBD", "\xFF"), "latin1");
  assert.notDeepEqual(raw, escapes);
  assert.deepEqual(await load(kiosk.page, raw), { error: true });
});
