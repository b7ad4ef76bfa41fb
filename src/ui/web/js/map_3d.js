// The event map's isometric view on a canvas: slabs, walls and spaces painted back to front, the
// route on the floor, labels and the kiosk's column; redrawn about 30 times a second while shown.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const M = Q.mapKit;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);

  const WALL_STEP = 4; // units of one wall segment
  // Segments per building edge at most: a building of any width costs the same few boxes per
  // frame, as the walking grid has its own size limit.
  const WALL_SEGMENTS = 64;
  const frames = { id: 0, last: 0 };

  M.requestFrame = function () {
    const view = M.view;
    if (frames.id || !state.mapOpen || view.mode !== "3d") return;
    const tick = (ts) => {
      frames.id = 0;
      if (!state.mapOpen || view.mode !== "3d") return;
      if (ts - frames.last >= Q.MapTiming.frameMs) {
        frames.last = ts;
        draw3d(ts);
      }
      frames.id = requestAnimationFrame(tick);
    };
    frames.id = requestAnimationFrame(tick);
  };
  M.stopFrames = function () {
    if (frames.id) cancelAnimationFrame(frames.id);
    frames.id = 0;
  };
  Q.mapFrameRunning = () => !!frames.id;

  function projector(cv) {
    const view = M.view;
    const b = M.model.buildings;
    const x0 = Math.min(...b.map((v) => v.x));
    const y0 = Math.min(...b.map((v) => v.y));
    const x1 = Math.max(...b.map((v) => v.x + v.w));
    const y1 = Math.max(...b.map((v) => v.y + v.d));
    const cx = (x0 + x1) / 2;
    const cy = (y0 + y1) / 2;
    const span = Math.hypot(x1 - x0, y1 - y0) || 1;
    const s = (Math.min(cv.width, cv.height * 1.6) / span) * 0.95 * view.zoom;
    const cos = Math.cos(view.yaw);
    const sin = Math.sin(view.yaw);
    const sp = Math.sin(view.pitch);
    const cp = Math.cos(view.pitch);
    return (x, y, z) => {
      const dx = x - cx;
      const dy = y - cy;
      const rx = cos * dx - sin * dy;
      const ry = sin * dx + cos * dy;
      return { x: cv.width / 2 + rx * s, y: cv.height / 2 + ry * sp * s - z * cp * s, depth: ry };
    };
  }

  function shade(hex, f) {
    return C.dimColor(hex, f) || hex;
  }

  function boxFaces(P, x, y, w, d, z0, h, color) {
    const c = [P(x, y, z0 + h), P(x + w, y, z0 + h), P(x + w, y + d, z0 + h), P(x, y + d, z0 + h)];
    const f = [P(x, y, z0), P(x + w, y, z0), P(x + w, y + d, z0), P(x, y + d, z0)];
    const faces = [];
    const sides = [[0, 1, 0.72], [1, 2, 0.86], [2, 3, 0.72], [3, 0, 0.86]];
    for (const [a, b, k] of sides) {
      const depth = (f[a].depth + f[b].depth) / 2;
      faces.push({ pts: [f[a], f[b], c[b], c[a]], fill: shade(color, k), depth });
    }
    faces.sort((p, q) => p.depth - q.depth);
    return { sides: faces.slice(2), top: { pts: c, fill: color } };
  }

  // The walls along a building's four edges, in segments of 4 units (longer ones on a building
  // too wide for 64 of them per edge).
  function walls(b, out) {
    const wall = (x, y, w, d) => out.push({ x, y, w, d, z0: 0.3, h: 0.9, color: "#CBD5E1" });
    const stepX = Math.max(WALL_STEP, b.w / WALL_SEGMENTS);
    const stepY = Math.max(WALL_STEP, b.d / WALL_SEGMENTS);
    for (let sx = 0; sx < b.w; sx += stepX) {
      const w = Math.min(stepX, b.w - sx);
      wall(b.x + sx, b.y, w, 0.15);
      wall(b.x + sx, b.y + b.d - 0.15, w, 0.15);
    }
    for (let sy = 0; sy < b.d; sy += stepY) {
      const d = Math.min(stepY, b.d - sy);
      wall(b.x, b.y + sy, 0.15, d);
      wall(b.x + b.w - 0.15, b.y + sy, 0.15, d);
    }
  }

  const hits3d = [];
  function draw3d(ts) {
    const model = M.model;
    const view = M.view;
    const cv = $("map-canvas");
    // The canvas's own size (not its box on the screen, which a turned page swaps).
    const size = M.stageSize();
    const w = Math.max(1, Math.round(size.w));
    const h = Math.max(1, Math.round(size.h));
    if (cv.width !== w || cv.height !== h) {
      cv.width = w;
      cv.height = h;
    }
    const ctx = cv.getContext("2d");
    ctx.clearRect(0, 0, w, h);
    const P = projector(cv);
    // The slabs lie under everything else, so they are painted first whatever their depth: sorted
    // with the rest by their centres, a slab would cover the spaces standing on its far half.
    const slabs = [];
    const boxes = [];
    for (const b of model.buildings) {
      if (!b.floors.has(view.level)) continue;
      slabs.push({ x: b.x, y: b.y, w: b.w, d: b.d, z0: 0, h: b.area ? 0.14 : 0.3, color: b.color });
      if (!b.area) walls(b, boxes);
    }
    for (const s of model.spaces) {
      if (s.level !== view.level) continue;
      const hgt = C.KIND_HEIGHTS[s.kind] * (view.target === s ? 1.25 : 1);
      boxes.push({ x: s.x, y: s.y, w: s.w, d: s.d, z0: 0.3, h: hgt, color: s.color, space: s });
    }
    const depthOf = (bx) => (bx.depth = P(bx.x + bx.w / 2, bx.y + bx.d / 2, 0).depth);
    slabs.forEach(depthOf);
    boxes.forEach(depthOf);
    slabs.sort((a, b) => a.depth - b.depth);
    boxes.sort((a, b) => a.depth - b.depth);
    const painted = slabs.concat(boxes);
    hits3d.length = 0;
    const poly = (pts, fillStyle) => {
      ctx.beginPath();
      pts.forEach((p, i) => (i ? ctx.lineTo(p.x, p.y) : ctx.moveTo(p.x, p.y)));
      ctx.closePath();
      ctx.fillStyle = fillStyle;
      ctx.fill();
    };
    for (const bx of painted) {
      const f = boxFaces(P, bx.x, bx.y, bx.w, bx.d, bx.z0, bx.h, bx.color);
      for (const s of f.sides) poly(s.pts, s.fill);
      poly(f.top.pts, f.top.fill);
      if (bx.space) {
        hits3d.push({ pts: f.top.pts, space: bx.space });
        if (view.target === bx.space) {
          ctx.strokeStyle = "#0B1953";
          ctx.lineWidth = 2;
          ctx.stroke();
        }
      }
    }
    drawRoute(ctx, P, ts);
    drawLabels(ctx, P, boxes);
    drawYou(ctx, P, ts);
  }

  function drawRoute(ctx, P, ts) {
    const view = M.view;
    const rt = view.route;
    if (!rt || !view.target || view.target.level !== view.level) return;
    ctx.beginPath();
    rt.points.forEach((p, i) => {
      const q = P(p.x, p.y, 0.32);
      if (i) ctx.lineTo(q.x, q.y);
      else ctx.moveTo(q.x, q.y);
    });
    ctx.strokeStyle = rt.approx ? "#F59E0B" : "#2563EB";
    ctx.lineWidth = 4;
    ctx.setLineDash([10, 7]);
    ctx.lineDashOffset = -((ts || 0) / 40) % 17;
    ctx.stroke();
    ctx.setLineDash([]);
  }

  // Labels, back to front, skipped when they overlap one already drawn.
  function drawLabels(ctx, P, boxes) {
    const view = M.view;
    const taken = [];
    ctx.font = "600 12px system-ui, sans-serif";
    ctx.textAlign = "center";
    for (const bx of boxes) {
      const s = bx.space;
      if (!s || (s.w * s.d < 14 && view.target !== s)) continue;
      const label = M.shorten((s.exhibitor && s.exhibitor.name) || s.name, 22);
      if (!label) continue;
      const p = P(s.x + s.w / 2, s.y + s.d / 2, 0.3 + bx.h + 0.3);
      const tw = ctx.measureText(label).width;
      const box = { x0: p.x - tw / 2 - 3, x1: p.x + tw / 2 + 3, y0: p.y - 12, y1: p.y + 3 };
      if (view.target !== s && taken.some((o) => o.x0 < box.x1 && box.x0 < o.x1 && o.y0 < box.y1 && box.y0 < o.y1)) continue;
      taken.push(box);
      ctx.fillStyle = "rgba(255,255,255,.85)";
      ctx.fillRect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
      ctx.fillStyle = "#0B1953";
      ctx.fillText(label, p.x, p.y);
    }
  }

  function drawYou(ctx, P, ts) {
    const you = M.model.you;
    if (!you || you.level !== M.view.level) return;
    const base = P(you.x, you.y, 0.3);
    const top = P(you.x, you.y, 3);
    const pulse = 8 + 4 * Math.sin((ts || 0) / 250);
    ctx.strokeStyle = "rgba(37,99,235,.5)";
    ctx.lineWidth = 3;
    ctx.beginPath();
    ctx.ellipse(base.x, base.y, pulse * 1.6, pulse * 0.9, 0, 0, Math.PI * 2);
    ctx.stroke();
    ctx.strokeStyle = "rgba(147,197,253,.9)";
    ctx.lineWidth = 6;
    ctx.beginPath();
    ctx.moveTo(base.x, base.y);
    ctx.lineTo(top.x, top.y);
    ctx.stroke();
    ctx.fillStyle = "#0B1953";
    ctx.font = "700 13px system-ui, sans-serif";
    ctx.fillText(M.T().mapYouAreHere, top.x, top.y - 6);
  }

  // The space whose top face is under the point (canvas pixels), the front-most first.
  M.hit3d = function (px, py) {
    const inside = (pts) => {
      let c = false;
      for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
        const a = pts[i];
        const b = pts[j];
        if (a.y > py !== b.y > py && px < ((b.x - a.x) * (py - a.y)) / (b.y - a.y) + a.x) c = !c;
      }
      return c;
    };
    for (let i = hits3d.length - 1; i >= 0; i--) if (inside(hits3d[i].pts)) return hits3d[i].space;
    return null;
  };
})();
