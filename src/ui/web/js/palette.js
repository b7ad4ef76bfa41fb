// The page's inks: for whatever colours an event sends, the colour of each text is picked against
// the surface it is drawn on, never one ink for two surfaces at once. Two kinds of surface:
// - the ground: the operating background itself (the header's texts, the map and walk-up screens),
//   which may be light, dark or the brand's own colour;
// - the light surfaces laid on it: white cards, chips and the header's plate, translucent over the
//   ground, and the pale tints of the brand colours on them.
// Pure: no DOM. The page uses it through window.QuilloraPalette; the unit tests load it under node.
(function (root) {
  "use strict";

  const C = root.QuilloraCore || (typeof require === "function" ? require("./core.js") : null);

  const DEFAULT_PRIMARY = "#0B1953";
  const DEFAULT_ACCENT = "#3B82F6";
  const DEFAULT_BG = "#F4F6FB";
  const DEFAULT_MUTED = "#5B6683";
  const WHITE = "#FFFFFF";
  const BLACK = "#000000";
  const MIN = 4.5;

  // How much white the light surfaces lay over the ground (the chips are the thinnest, the
  // header's plate the thickest) and how strong the brand tints on them are; page.css draws them.
  const SURFACE_WHITE = [0.75, 0.82, 0.88];
  const OK_GREEN = "#10B981";
  const OK_INK = "#047857";
  const TINTS = [
    ["primary", 0.06],
    ["primary", 0.04],
    ["accent", 0.12],
    ["ok", 0.14],
  ];
  const AURORA = [
    ["accent", 0.18],
    ["primary", 0.14],
  ];

  const worst = (ink, grounds) => Math.min(...grounds.map((g) => C.contrastRatio(ink, g)));

  // `color` lightened in small steps (mixed with white) until it reads on every ground.
  function lightUntil(color, grounds) {
    for (let f = 0; f <= 1.0001; f += 0.02) {
      const x = C.mixColor(WHITE, color, Math.min(f, 1));
      if (worst(x, grounds) >= MIN) return x;
    }
    return WHITE;
  }
  function darkUntil(color, grounds) {
    return C.darkUntil(color, (x) => worst(x, grounds) >= MIN);
  }

  // `color` as text on `grounds`: kept when it reads on all of them, else moved towards the end
  // (black or white) that reads best on the worst of them. Where neither end reaches 4.5:1 on
  // every ground, that end itself.
  function inkOn(color, grounds) {
    const c = C.validColor(color) || DEFAULT_PRIMARY;
    if (worst(c, grounds) >= MIN) return c.toUpperCase();
    const towardsWhite = worst(WHITE, grounds) > worst(BLACK, grounds);
    const x = towardsWhite ? lightUntil(c, grounds) : darkUntil(c, grounds);
    return x.toUpperCase();
  }

  // The colours the ground may show under a text drawn on it. The animated background lays the
  // brand colours' glows over the background colour. A gradient or a picture has no one colour:
  // the header puts its texts on a plate there, and the map and walk-up screens draw on the plain
  // background colour.
  function groundColours(look) {
    const g = [look.background];
    if (look.style === "aurora") for (const [k, a] of AURORA) g.push(C.mixColor(look[k], look.background, a));
    return g;
  }

  // Every colour a light surface may show: white, and white laid thinly over each colour the
  // ground may have (black standing for a picture), each also under the brand tints.
  function lightColours(look) {
    const unders = groundColours(look);
    if (look.style === "gradient") unders.push(look.backgroundEnd);
    if (look.style === "image") unders.push(BLACK);
    const bases = [WHITE];
    for (const u of unders) for (const w of SURFACE_WHITE) bases.push(C.mixColor(WHITE, u, w));
    const out = [];
    for (const b of bases) {
      out.push(b);
      for (const [k, a] of TINTS) out.push(C.mixColor(look[k], b, a));
    }
    return out;
  }

  // The look as the page draws it: the colours given (#RRGGBB or empty) with the page's defaults,
  // and the background style in force ("aurora", "solid", "gradient" or "image").
  function normalise(look) {
    const l = look || {};
    const background = C.validColor(l.background) || DEFAULT_BG;
    return {
      primary: C.validColor(l.primary) || DEFAULT_PRIMARY,
      accent: C.validColor(l.accent) || DEFAULT_ACCENT,
      background,
      backgroundEnd: C.validColor(l.backgroundEnd) || background,
      muted: C.validColor(l.muted) || DEFAULT_MUTED,
      ok: OK_GREEN,
      style: ["aurora", "solid", "gradient", "image"].includes(l.style) ? l.style : "aurora",
    };
  }

  // The page's ink variables for a look: {css variable: #RRGGBB}, and whether the header's texts
  // need a plate of their own (a ground without one colour).
  function pageInks(look) {
    const l = normalise(look);
    const light = lightColours(l);
    const ground = groundColours(l);
    return {
      plate: l.style === "gradient" || l.style === "image",
      vars: {
        "--light-ink": inkOn(l.primary, light),
        "--light-accent-ink": inkOn(l.accent, light),
        "--light-muted": inkOn(l.muted, light),
        "--light-ok-ink": inkOn(OK_INK, light),
        "--ground-ink": inkOn(l.primary, ground),
        "--ground-accent-ink": inkOn(l.accent, ground),
        "--ground-muted": inkOn(l.muted, ground),
        "--on-primary": C.textOn(l.primary),
        "--on-accent": C.textOn(l.accent),
      },
    };
  }

  const Palette = { pageInks, inkOn, groundColours, lightColours, normalise };
  root.QuilloraPalette = Palette;
  if (typeof module === "object" && module.exports) module.exports = Palette;
})(typeof window !== "undefined" ? window : globalThis);
