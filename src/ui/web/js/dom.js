// Small DOM builders for the screens drawn from data. Texts always go in as text nodes.
(function () {
  "use strict";

  const Q = (window.Quillora = window.Quillora || {});
  const SVG_NS = "http://www.w3.org/2000/svg";

  function fill(node, attrs, children) {
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v == null || v === false) continue;
      if (k === "text") node.textContent = String(v);
      else if (k === "on") for (const [ev, fn] of Object.entries(v)) node.addEventListener(ev, fn);
      else node.setAttribute(k, v === true ? "" : String(v));
    }
    for (const c of children) {
      if (c == null || c === false) continue;
      node.append(typeof c === "string" ? document.createTextNode(c) : c);
    }
    return node;
  }

  // el("button", {class: "chip", text: "Ok", on: {click}}, child...)
  Q.el = (tag, attrs, ...children) => fill(document.createElement(tag), attrs, children);
  Q.svgEl = (tag, attrs, ...children) => fill(document.createElementNS(SVG_NS, tag), attrs, children);

  // A button that stays disabled while the call it starts runs.
  Q.callingButton = function (button, run) {
    button.addEventListener("click", async () => {
      if (button.disabled) return;
      button.disabled = true;
      try {
        await run();
      } finally {
        button.disabled = false;
      }
    });
  };
})();
