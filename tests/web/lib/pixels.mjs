// What the page drew, read from a screenshot: the screenshot is decoded by the page itself (the
// suites carry no image library), and only small figures come back.
export async function colorStats(page, clip, colors, tolerance = 2) {
  const png = await page.screenshot({ clip });
  return page.evaluate(async ({ b64, colors, tolerance }) => {
    const img = new Image();
    img.src = "data:image/png;base64," + b64;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(img, 0, 0);
    const d = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    const out = colors.map(() => ({ n: 0, x: 0, y: 0 }));
    for (let i = 0, p = 0; i < d.length; i += 4, p++) {
      for (let k = 0; k < colors.length; k++) {
        const [r, g, b] = colors[k];
        if (Math.abs(d[i] - r) <= tolerance && Math.abs(d[i + 1] - g) <= tolerance && Math.abs(d[i + 2] - b) <= tolerance) {
          const o = out[k];
          o.n++;
          o.x += p % canvas.width;
          o.y += Math.floor(p / canvas.width);
        }
      }
    }
    // Centroids in the screenshot's pixels; the whole area for the share.
    return out.map((o) => ({ n: o.n, share: o.n / (canvas.width * canvas.height), x: o.n ? o.x / o.n : NaN, y: o.n ? o.y / o.n : NaN }));
  }, { b64: png.toString("base64"), colors, tolerance });
}

export const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
