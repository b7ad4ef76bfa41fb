// Unit tests of the page's inks (node --test, no browser): every ink reads at 4.5:1 on every colour
// its surface may show, for light, dark and brand-coloured grounds.
import test from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const C = require("./core.js");
const P = require("./palette.js");

// Which surface each ink is drawn on.
const LIGHT = ["--light-ink", "--light-accent-ink", "--light-muted", "--light-ok-ink"];
const GROUND = ["--ground-ink", "--ground-accent-ink", "--ground-muted"];

const LOOKS = [
  ["default", {}],
  ["dark navy", { background: "#0F172A", style: "solid" }],
  ["dark navy under the glows", { background: "#0F172A", style: "aurora" }],
  ["black with a dark brand", { background: "#000000", primary: "#0B1953", accent: "#1E3A8A", style: "solid" }],
  ["brand red", { background: "#E11D48", primary: "#BE123C", accent: "#FDE047", muted: "#94A3B8", style: "solid" }],
  ["pale yellow brand", { background: "#FEF9C3", primary: "#FACC15", accent: "#FDE047", style: "aurora" }],
  ["light to dark gradient", { background: "#F8FAFC", backgroundEnd: "#1E1B4B", style: "gradient" }],
  ["picture", { background: "#0F172A", style: "image" }],
];

test("every ink reads on every colour of its surface", () => {
  for (const [name, look] of LOOKS) {
    const l = P.normalise(look);
    const { vars } = P.pageInks(look);
    for (const v of LIGHT) for (const g of P.lightColours(l)) assert.ok(C.contrastRatio(vars[v], g) >= 4.5, name + ": " + v + " " + vars[v] + " on " + g);
    for (const v of GROUND) for (const g of P.groundColours(l)) assert.ok(C.contrastRatio(vars[v], g) >= 4.5, name + ": " + v + " " + vars[v] + " on " + g);
  }
});

test("a dark ground takes light ink and the cards keep dark ink; a ground without one colour puts the header on a plate", () => {
  const dark = P.pageInks({ background: "#0F172A", style: "solid" });
  for (const v of ["--ground-ink", "--ground-muted"]) {
    const ink = dark.vars[v];
    assert.ok(C.contrastRatio(ink, "#000000") > C.contrastRatio(ink, "#FFFFFF"), "a light ink on navy: " + v + " " + ink);
  }
  assert.equal(dark.vars["--light-ink"], "#0B1953", "the brand's navy still reads on the cards");
  assert.equal(dark.plate, false);
  assert.equal(P.pageInks({ style: "gradient", background: "#FFFFFF", backgroundEnd: "#000000" }).plate, true);
  assert.equal(P.pageInks({ style: "image" }).plate, true);
});

test("a colour that already reads is kept; one that does not moves only as far as it must", () => {
  assert.equal(P.inkOn("#0B1953", ["#FFFFFF"]), "#0B1953");
  const grey = P.inkOn("#94A3B8", ["#FFFFFF"]);
  assert.ok(C.contrastRatio(grey, "#FFFFFF") >= 4.5 && C.contrastRatio(grey, "#FFFFFF") < 5.2, grey);
  const onNavy = P.inkOn("#5B6683", ["#0F172A"]);
  assert.ok(C.contrastRatio(onNavy, "#0F172A") >= 4.5 && C.contrastRatio(onNavy, "#0F172A") < 5.2, onNavy);
});
