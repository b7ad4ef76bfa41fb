// The event map's stage frame and its gestures: drag pans (2D) or turns (3D), two fingers zoom,
// the wheel zooms, a tap selects the space under it. Sizes and finger positions are taken in the
// stage's own frame, which the page's software rotation turns a quarter against the screen's.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const M = Q.mapKit;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);

  const TAP_SLOP = 8; // pixels a finger may move and still tap

  // The stage's layout size, before any rotation of the page.
  M.stageSize = function () {
    const s = $("map-stage");
    return { w: s.clientWidth, h: s.clientHeight };
  };

  // A screen point in the stage's frame. Turned by 90° clockwise, the stage's x axis runs down the
  // screen and its y axis to the left, from the top-right corner of its box on the screen.
  M.stagePoint = function (clientX, clientY) {
    const r = $("map-stage").getBoundingClientRect();
    if (state.orientation === "rotate-90") return { x: clientY - r.top, y: r.right - clientX };
    return { x: clientX - r.left, y: clientY - r.top };
  };

  M.wireGestures = function () {
    const stage = $("map-stage");
    const view = M.view;
    const pointers = new Map();
    let start = null;
    let moved = false;
    let pinch = 0;
    const at = (e) => M.stagePoint(e.clientX, e.clientY);
    stage.addEventListener("pointerdown", (e) => {
      const p = at(e);
      pointers.set(e.pointerId, p);
      if (pointers.size === 1) {
        start = { x: p.x, y: p.y, vb: Object.assign({}, view.vb), yaw: view.yaw, pitch: view.pitch };
        moved = false;
      } else if (pointers.size === 2) {
        const [a, b] = [...pointers.values()];
        pinch = Math.hypot(a.x - b.x, a.y - b.y);
        moved = true;
      }
    });
    stage.addEventListener("pointermove", (e) => {
      if (!pointers.has(e.pointerId) || !start) return;
      const p = at(e);
      pointers.set(e.pointerId, p);
      if (pointers.size === 2) {
        const [a, b] = [...pointers.values()];
        const d = Math.hypot(a.x - b.x, a.y - b.y);
        if (pinch > 0 && d > 0 && Math.abs(d / pinch - 1) > 0.05) {
          M.zoomBy(d / pinch, true);
          pinch = d;
        }
        return;
      }
      const dx = p.x - start.x;
      const dy = p.y - start.y;
      if (!moved && Math.hypot(dx, dy) < TAP_SLOP) return;
      moved = true;
      if (view.mode === "2d") {
        const k = start.vb.w / Math.max(1, M.stageSize().w);
        view.vb = Object.assign({}, start.vb, { x: start.vb.x - dx * k, y: start.vb.y - dy * k });
        M.draw2d();
      } else {
        view.yaw = start.yaw + dx * 0.008;
        view.pitch = C.clamp(start.pitch + dy * 0.004, 0.35, 1.25);
      }
    });
    const end = (e) => {
      if (!pointers.has(e.pointerId)) return;
      pointers.delete(e.pointerId);
      if (pointers.size > 0) return;
      if (!moved && start && e.type === "pointerup") {
        let s = null;
        if (view.mode === "2d") {
          const t = e.target.closest && e.target.closest("[data-space]");
          s = t ? M.model.spaces.find((x) => x.id === t.dataset.space && x.level === view.level) : null;
        } else {
          const p = at(e);
          s = M.hit3d(p.x, p.y);
        }
        if (s) M.select(s);
      }
      start = null;
    };
    stage.addEventListener("pointerup", end);
    stage.addEventListener("pointercancel", end);
    stage.addEventListener("wheel", (e) => {
      e.preventDefault();
      M.zoomBy(e.deltaY < 0 ? 1.35 : 1 / 1.35);
    }, { passive: false });
  };
})();
