// What the page draws, read in the browser: buttons that a person cannot see or reach, text that
// cannot be read on what lies behind it, and text cut by its box. Boxes come from
// getBoundingClientRect, which includes the page's own rotation; colours from the computed styles,
// with every background and opacity on the way up composited as the browser paints them.

// Buttons shown on the screen that lie outside the window or outside their card, are clipped by
// an ancestor that hides or scrolls its overflow, overlap another button, or are not the element
// at their own centre.
// Each fault is one line: the button's id (or its text) and why.
export function misplacedButtons(page, scope = "body") {
  return page.evaluate((scope) => {
    const out = [];
    const inside = (r, o) => r.left >= o.left - 0.5 && r.top >= o.top - 0.5 && r.right <= o.right + 0.5 && r.bottom <= o.bottom + 0.5;
    const screen = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    const name = (b) => b.id || b.dataset.k || b.dataset.kind || b.dataset.lang || b.dataset.v || (b.textContent || "").trim().slice(0, 30) || b.className;
    const drawn = [...document.querySelectorAll(scope + " button")].filter((b) => {
      const r = b.getBoundingClientRect();
      return r.width >= 1 && r.height >= 1 && getComputedStyle(b).visibility !== "hidden";
    });
    const overlap = (a, o) => Math.min(a.right, o.right) - Math.max(a.left, o.left) > 1 && Math.min(a.bottom, o.bottom) - Math.max(a.top, o.top) > 1;
    for (const b of drawn) {
      const r = b.getBoundingClientRect();
      const why = [];
      // Two buttons drawn over each other: a tap near one may land on the other.
      for (const o of drawn) if (o !== b && !o.contains(b) && !b.contains(o) && overlap(r, o.getBoundingClientRect())) why.push("overlaps " + name(o));
      if (!inside(r, screen)) why.push("off the screen");
      const card = b.closest(".card, .dialog, .message, .hdr, .ss-controls, .ss-cta");
      if (card && !inside(r, card.getBoundingClientRect())) why.push("off its card");
      for (let p = b.parentElement; p && p !== document.documentElement; p = p.parentElement) {
        const s = getComputedStyle(p);
        if ((s.overflowX !== "visible" || s.overflowY !== "visible") && !inside(r, p.getBoundingClientRect())) {
          why.push("clipped by " + (p.id || p.className || p.tagName));
          break;
        }
      }
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      if (!hit || hit.closest("button") !== b) why.push("covered by " + (hit ? hit.id || hit.className || hit.tagName : "nothing"));
      if (why.length) out.push(name(b) + " [" + [r.left, r.top, r.right, r.bottom].map(Math.round).join(",") + "] " + why.join(", "));
    }
    return out;
  }, scope);
}

// Text drawn below the contrast a person needs against what is painted behind it: 4.5:1, or 3:1
// for large text (24 px, or 18.66 px bold); a switched-off button is not held to it. One line per
// element: its text, the ratio and the two colours.
export function lowContrastTexts(page, scope = "body") {
  return page.evaluate((scope) => {
    const parse = (c) => {
      const m = /rgba?\(([^)]+)\)/.exec(c || "");
      if (!m) return [0, 0, 0, 0];
      const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    };
    const over = (top, under) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
    };
    const lum = (c) => {
      const ch = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
      });
      return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
    };
    const ratio = (a, b) => {
      const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
      return (x + 0.05) / (y + 0.05);
    };
    const styles = new Map();
    const style = (el) => {
      let s = styles.get(el);
      if (!s) styles.set(el, (s = getComputedStyle(el)));
      return s;
    };
    // The colours that may be painted behind an element: the backgrounds of everything drawn under
    // it at its centre, from the bottom up. That is its own and its ancestors' backgrounds and what
    // lies under them there though it is no ancestor (the page's backdrop under the header, the
    // page under an overlay). A gradient may show any of its colours: each is kept, and the text
    // is measured on the worst.
    const stops = (image) => (image && image !== "none" ? (image.match(/rgba?\([^)]*\)/g) || []).map(parse) : []);
    const layersUnder = (el) => {
      const r = el.getBoundingClientRect();
      const x = Math.min(Math.max(r.left + r.width / 2, 0), window.innerWidth - 1);
      const y = Math.min(Math.max(r.top + r.height / 2, 0), window.innerHeight - 1);
      const stack = document.elementsFromPoint(x, y);
      const own = [];
      let at = -1;
      for (let p = el; p && at < 0; p = p.parentElement) {
        at = stack.indexOf(p);
        if (at < 0) own.push(p);
      }
      return own.concat(at >= 0 ? stack.slice(at) : []).reverse();
    };
    const behind = (el) => {
      let cs = [[255, 255, 255, 1]];
      for (const p of layersUnder(el)) {
        const st = style(p);
        const bg = parse(st.backgroundColor);
        cs = cs.map((c) => over(bg, c));
        const g = stops(st.backgroundImage);
        if (g.length) cs = cs.flatMap((c) => [c, ...g.map((s) => over(s, c))]);
        const seen = new Set();
        cs = cs.filter((c) => {
          const k = c.slice(0, 3).map(Math.round).join();
          return !seen.has(k) && seen.add(k);
        });
      }
      return cs;
    };
    const fade = (el) => {
      let o = 1;
      for (let p = el; p; p = p.parentElement) o *= Number(style(p).opacity);
      return o;
    };
    const out = [];
    for (const el of document.querySelectorAll(scope + " *")) {
      const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
      if (!own) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1 || style(el).visibility === "hidden") continue;
      // Fields draw their own text; a switched-off button need not stand out.
      if (el.closest("input, textarea, [aria-hidden='true'], .sr-only, button:disabled")) continue;
      const s = style(el);
      const fgRaw = parse(s.color);
      const px = parseFloat(s.fontSize);
      const large = px >= 24 || (px >= 18.66 && Number(s.fontWeight) >= 700);
      const need = large ? 3 : 4.5;
      let got = Infinity;
      let fg = null;
      let bg = null;
      for (const under of behind(el)) {
        const f = over([fgRaw[0], fgRaw[1], fgRaw[2], fgRaw[3] * fade(el)], under);
        const v = ratio(f, under);
        if (v < got) [got, fg, bg] = [v, f, under];
      }
      if (got < need - 0.005) {
        const hex = (c) => "#" + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
        out.push(JSON.stringify(el.textContent.trim().slice(0, 40)) + " (" + (el.id || el.className || el.tagName) + ") " + got.toFixed(2) + ":1 " + hex(fg) + " on " + hex(bg));
      }
    }
    return out;
  }, scope);
}

// Elements whose text is cut by their own box (an ellipsis or hidden overflow).
export function cutTexts(page, selectors) {
  return page.evaluate((selectors) => {
    const out = [];
    for (const sel of selectors) {
      for (const el of document.querySelectorAll(sel)) {
        const r = el.getBoundingClientRect();
        if (r.width < 1 || r.height < 1) continue;
        if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) out.push(sel + " " + JSON.stringify(el.textContent.trim().slice(0, 40)));
      }
    }
    return out;
  }, selectors);
}

// Elements drawn (partly) outside the box of `boxSelector`, their nearest such ancestor.
export function outsideBox(page, selectors, boxSelector) {
  return page.evaluate(
    ([selectors, boxSelector]) => {
      const out = [];
      for (const sel of selectors) {
        for (const el of document.querySelectorAll(sel)) {
          const r = el.getBoundingClientRect();
          if (r.width < 1 || r.height < 1) continue;
          const box = el.parentElement.closest(boxSelector);
          if (!box) continue;
          const o = box.getBoundingClientRect();
          if (r.left < o.left - 0.5 || r.top < o.top - 0.5 || r.right > o.right + 0.5 || r.bottom > o.bottom + 0.5) {
            out.push(sel + " [" + [r.left, r.top, r.right, r.bottom].map(Math.round).join(",") + "] outside " + boxSelector + " [" + [o.left, o.top, o.right, o.bottom].map(Math.round).join(",") + "]");
          }
        }
      }
      return out;
    },
    [selectors, boxSelector]
  );
}
