// The event map: "you are here", search of exhibitors, talks and places, what is on now, and a
// walking route from the kiosk, in a flat vector view or a simple isometric one. Works from the
// map the agent keeps, so it works offline. Every name from the map goes in as text.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);
  const el = Q.el;
  const svgEl = Q.svgEl;

  const Timing = {
    loadTimeout: 6000,
    startRetry: 3000,
    startRetries: 8,
    reloadEvery: 60000,
    refreshEvery: 30000,
    idleClose: 120000,
    frameMs: 33, // about 30 drawings a second
  };
  Q.MapTiming = Timing;

  const UNIT_M = 2;
  const CHIP_KINDS = ["wc", "food", "auditorium", "entrance", "info"];
  const PLACE_ORDER = ["entrance", "auditorium", "stage", "room", "food", "lounge", "info", "wc", "other"];
  const KEY_ROWS = ["1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"];

  let model = null;
  const view = {
    mode: "2d",
    level: 0,
    target: null,
    route: null,
    session: null,
    query: "",
    tab: "now",
    vb: { x: 0, y: 0, w: 100, h: 60 },
    yaw: -0.62,
    pitch: 0.72,
    zoom: 1,
    keyboard: false,
  };
  const timers = { idle: 0, refresh: 0, frame: 0, lastFrame: 0 };

  const T = () => Q.T();
  const kindName = (k) => T()["kind_" + k] || k;
  const kindNames = () => Object.fromEntries(C.MAP_KINDS.map((k) => [k, kindName(k)]));
  const fmt = (s, vars) => s.replace(/\{(\w)\}/g, (_, k) => (vars[k] == null ? "" : String(vars[k])));

  // ---- Loading ----
  Q.mapAvailable = () => !!model;
  Q.mapModel = () => model;

  Q.kioskMapLoad = async function () {
    let r;
    try {
      r = await Q.agentRequest("/api/v1/map", { timeout: Timing.loadTimeout });
    } catch (_) {
      return false; // no answer: keep what is loaded
    }
    const d = r.data;
    model = r.ok && d && d.success === true && d.map ? C.mapModel(d.map, model ? view.level : null) : null;
    if (!model && state.mapOpen) Q.kioskMapClose();
    else if (model && state.mapOpen) {
      if (view.target) view.target = model.spaces.find((s) => s.id === view.target.id) || null;
      if (!model.levels.some((l) => l.level === view.level)) view.level = model.level;
      select(view.target, true);
    }
    Q.updateMapButton();
    return !!model;
  };

  Q.startMapLoading = async function () {
    for (let i = 0; i <= Timing.startRetries; i++) {
      await Q.kioskMapLoad();
      if (model) break;
      if (i < Timing.startRetries) await new Promise((res) => setTimeout(res, Timing.startRetry));
    }
    setInterval(Q.kioskMapLoad, Timing.reloadEvery);
  };

  // ---- Opening and closing ----
  function landscape() {
    const w = window.innerWidth;
    const h = window.innerHeight;
    return state.orientation === "rotate-90" ? h >= w : w >= h;
  }

  function touched() {
    clearTimeout(timers.idle);
    if (state.mapOpen) timers.idle = setTimeout(Q.kioskMapClose, Timing.idleClose);
  }

  Q.kioskMapOpen = function () {
    if (!model || state.busy) return;
    Q.stopScreensaver();
    state.mapOpen = true;
    view.mode = "2d";
    view.query = "";
    view.tab = "now";
    view.target = null;
    view.route = null;
    view.session = null;
    view.keyboard = false;
    view.level = model.you ? model.you.level : model.level;
    view.yaw = -0.62;
    view.pitch = 0.72;
    view.zoom = 1;
    $("code-field").blur();
    $("map-screen").hidden = false;
    $("map-screen").classList.toggle("portrait", !landscape());
    fitAll();
    drawAll();
    touched();
    clearInterval(timers.refresh);
    timers.refresh = setInterval(drawAll, Timing.refreshEvery);
  };

  Q.kioskMapClose = function () {
    if (!state.mapOpen) return;
    state.mapOpen = false;
    clearTimeout(timers.idle);
    clearInterval(timers.refresh);
    stopFrames();
    view.keyboard = false;
    $("map-keyboard").hidden = true;
    $("map-screen").hidden = true;
    Q.scheduleIdleScreensaver();
    Q.focusCodeField();
  };

  // ---- Selection ----
  function select(space, keepSession) {
    view.target = space || null;
    if (!keepSession) view.session = null;
    view.route = space ? C.routeFor(model, space) : null;
    if (space) view.level = space.level;
    view.keyboard = false;
    if (space) fitTarget();
    else fitAll();
    drawAll();
  }
  Q.mapSelect = (id) => select(model && model.spaces.find((s) => s.id === id));

  function nearestOf(kind) {
    let best = null;
    let bestD = Infinity;
    for (const s of model.spaces) {
      if (s.kind !== kind) continue;
      const d = C.orderDistance(model, s);
      if (d < bestD) {
        best = s;
        bestD = d;
      }
    }
    return best;
  }

  // ---- View box (2D) ----
  function stageAspect() {
    const r = $("map-stage").getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? r.width / r.height : 1.6;
  }

  function setBox(x0, y0, x1, y1) {
    let w = x1 - x0;
    let h = y1 - y0;
    const a = stageAspect();
    if (w / h < a) w = h * a;
    else h = w / a;
    w = C.clamp(w, 6, 400);
    h = w / a;
    const cx = (x0 + x1) / 2;
    const cy = (y0 + y1) / 2;
    view.vb = { x: cx - w / 2, y: cy - h / 2, w, h };
  }

  function fitAll() {
    const b = model.buildings;
    const m = 1.5;
    setBox(Math.min(...b.map((v) => v.x)) - m, Math.min(...b.map((v) => v.y)) - m, Math.max(...b.map((v) => v.x + v.w)) + m, Math.max(...b.map((v) => v.y + v.d)) + m);
  }

  function fitTarget() {
    const t = view.target;
    let x0 = t.x;
    let y0 = t.y;
    let x1 = t.x + t.w;
    let y1 = t.y + t.d;
    const you = model.you;
    if (you && you.level === t.level) {
      x0 = Math.min(x0, you.x);
      y0 = Math.min(y0, you.y);
      x1 = Math.max(x1, you.x);
      y1 = Math.max(y1, you.y);
    }
    x0 -= 6;
    y0 -= 6;
    x1 += 6;
    y1 += 6;
    if (x1 - x0 < 10) [x0, x1] = [(x0 + x1) / 2 - 5, (x0 + x1) / 2 + 5];
    if (y1 - y0 < 8) [y0, y1] = [(y0 + y1) / 2 - 4, (y0 + y1) / 2 + 4];
    setBox(x0, y0, x1, y1);
  }

  // Buttons and the wheel zoom in steps; a pinch (`follow`) by the fingers' own ratio, so the
  // picture keeps pace with them in both views.
  function zoomBy(f, follow) {
    if (view.mode === "3d") {
      view.zoom = C.clamp(view.zoom * (follow ? f : f > 1 ? 1.3 : 1 / 1.3), 0.5, 4);
      requestFrame();
      return;
    }
    const vb = view.vb;
    const w = C.clamp(vb.w / f, 6, 400);
    const h = (w * vb.h) / vb.w;
    view.vb = { x: vb.x + (vb.w - w) / 2, y: vb.y + (vb.h - h) / 2, w, h };
    draw2d();
  }

  // ---- Drawing ----
  function drawAll() {
    if (!state.mapOpen || !model) return;
    drawTop();
    drawFloors();
    drawBanner();
    drawPanel();
    $("map-svg").hidden = view.mode !== "2d";
    $("map-canvas").hidden = view.mode !== "3d";
    $("map-turn").hidden = view.mode !== "3d";
    $("map-mode").textContent = view.mode === "2d" ? "3D" : "2D";
    if (view.mode === "2d") {
      stopFrames();
      draw2d();
    } else requestFrame();
  }
  Q.mapRedraw = drawAll;

  function clockText() {
    try {
      return new Date().toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit", timeZone: model.timezone || undefined });
    } catch (_) {
      return new Date().toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit" });
    }
  }

  function drawTop() {
    const t = T();
    $("map-back-label").textContent = t.mapBack;
    $("map-title").textContent = t.mapTitle;
    $("map-event").textContent = model.eventName;
    $("map-clock").textContent = clockText();
    $("map-fit").textContent = t.mapFit;
    document.querySelectorAll("#map-langs [data-lang]").forEach((b) => b.classList.toggle("active", b.dataset.lang === state.lang));
  }

  function drawBanner() {
    const b = $("map-banner");
    b.hidden = !!model.you;
    b.textContent = model.you ? "" : T().mapNotPlaced;
  }

  function drawFloors() {
    const box = $("map-floors");
    box.replaceChildren();
    box.hidden = model.levels.length < 2;
    if (box.hidden) return;
    for (const l of [...model.levels].reverse()) {
      const mine = model.you && model.you.level === l.level;
      const b = el("button", { type: "button", class: "chip" + (l.level === view.level ? " active" : ""), "data-level": l.level, title: mine ? T().mapKioskFloor : null, text: l.name || String(l.level) });
      if (mine) b.append(el("span", { class: "floor-dot", "aria-hidden": "true" }));
      b.addEventListener("click", () => {
        view.level = l.level;
        if (view.target && view.target.level === l.level) fitTarget();
        else fitAll();
        drawAll();
      });
      box.append(b);
    }
  }

  function shorten(text, maxChars) {
    return text.length <= maxChars ? text : text.slice(0, Math.max(1, maxChars - 1)) + "…";
  }

  function pxPerUnit() {
    const r = $("map-stage").getBoundingClientRect();
    return r.width > 0 ? r.width / view.vb.w : 10;
  }

  function liveSpaces() {
    const { running } = C.sessionsNow(model, Date.now());
    return new Set(running.map((s) => s.space).filter(Boolean));
  }

  function draw2d() {
    const svg = $("map-svg");
    const vb = view.vb;
    svg.setAttribute("viewBox", vb.x + " " + vb.y + " " + vb.w + " " + vb.h);
    const ppu = pxPerUnit();
    const u = 1 / ppu; // one screen pixel in map units
    const g = svgEl("g");
    const levelName = (model.levels.find((l) => l.level === view.level) || {}).name || "";
    for (const b of model.buildings) {
      const onLevel = b.floors.has(view.level);
      g.append(svgEl("rect", {
        x: b.x, y: b.y, width: b.w, height: b.d, rx: 0.6,
        fill: b.color, "fill-opacity": onLevel ? 0.22 : 0.08, stroke: b.color, "stroke-width": 2 * u,
        "stroke-dasharray": b.area || !onLevel ? 6 * u + " " + 4 * u : null, class: "m-building",
      }));
      if (b.w * ppu > 90) {
        const label = b.name + (onLevel ? "" : " · " + levelName + "?");
        g.append(svgEl("text", { x: b.x + 0.6, y: b.y + 14 * u + 0.3, "font-size": 13 * u, class: "m-bname", text: label }));
      }
    }
    const live = liveSpaces();
    for (const s of model.spaces) {
      if (s.level !== view.level) continue;
      const isTarget = view.target === s;
      g.append(svgEl("rect", {
        x: s.x, y: s.y, width: s.w, height: s.d, rx: 0.25, "data-space": s.id,
        fill: s.color, "fill-opacity": s.inactive ? 0.35 : 0.78,
        stroke: isTarget ? "#0B1953" : "#fff", "stroke-width": (isTarget ? 3 : 1) * u, class: "m-space",
      }));
      const wpx = s.w * ppu;
      const hpx = s.d * ppu;
      if (wpx >= 34 && hpx >= 24) {
        const fs = C.clamp(wpx / 8, 11, 18);
        const fit = Math.floor(wpx / (0.58 * fs)) - 1;
        const code = s.exhibitor && s.exhibitor.standCode;
        const lines = [];
        if (s.kind === "stand" && wpx >= 150 && hpx >= 70) {
          lines.push(s.exhibitor && s.exhibitor.name ? s.exhibitor.name : s.name);
          if (hpx >= 90 && code) lines.push(code);
        } else lines.push(s.kind === "stand" && code ? code : s.name);
        const cx = s.x + s.w / 2;
        const cy = s.y + s.d / 2 - ((lines.length - 1) * fs * u) / 2;
        lines.forEach((line, i) => {
          g.append(svgEl("text", { x: cx, y: cy + i * fs * 1.1 * u, "font-size": fs * u, "text-anchor": "middle", "dominant-baseline": "middle", class: "m-slabel", "pointer-events": "none", text: shorten(line, fit) }));
        });
      }
      if (live.has(s)) g.append(svgEl("circle", { cx: s.x + s.w - 6 * u, cy: s.y + 6 * u, r: 4 * u, class: "m-live" }));
    }
    const r = view.route;
    if (r && view.target && view.target.level === view.level) {
      const pts = r.points.map((p) => p.x + "," + p.y).join(" ");
      g.append(svgEl("polyline", { points: pts, fill: "none", stroke: "#fff", "stroke-width": 9 * u, "stroke-linecap": "round", "stroke-linejoin": "round" }));
      g.append(svgEl("polyline", { points: pts, fill: "none", stroke: r.approx ? "#F59E0B" : "#2563EB", "stroke-width": 5 * u, "stroke-dasharray": 10 * u + " " + 7 * u, "stroke-linecap": "round", "stroke-linejoin": "round", class: "m-route" + (r.approx ? " approx" : ""), "data-approx": r.approx ? "1" : "0" }));
      const end = r.points[r.points.length - 1];
      g.append(svgEl("circle", { cx: end.x, cy: end.y, r: 6 * u, fill: r.approx ? "#F59E0B" : "#2563EB" }));
    }
    const you = model.you;
    if (you && you.level === view.level) {
      g.append(svgEl("circle", { cx: you.x, cy: you.y, r: 14 * u, class: "m-you-pulse" }));
      g.append(svgEl("circle", { cx: you.x, cy: you.y, r: 7 * u, fill: "#2563EB", stroke: "#fff", "stroke-width": 3 * u, class: "m-you" }));
      g.append(svgEl("text", { x: you.x, y: you.y - 18 * u, "font-size": 14 * u, "text-anchor": "middle", class: "m-you-label", text: T().mapYouAreHere }));
    }
    svg.replaceChildren(g);
  }

  // ---- 3D (isometric canvas) ----
  function requestFrame() {
    if (timers.frame || !state.mapOpen || view.mode !== "3d") return;
    const tick = (ts) => {
      timers.frame = 0;
      if (!state.mapOpen || view.mode !== "3d") return;
      if (ts - timers.lastFrame >= Timing.frameMs) {
        timers.lastFrame = ts;
        draw3d(ts);
      }
      timers.frame = requestAnimationFrame(tick);
    };
    timers.frame = requestAnimationFrame(tick);
  }
  function stopFrames() {
    if (timers.frame) cancelAnimationFrame(timers.frame);
    timers.frame = 0;
  }
  Q.mapFrameRunning = () => !!timers.frame;
  // What the views show now (2D view box, 3D turn and zoom), for the page's checks.
  Q.mapView = () => ({ mode: view.mode, vb: Object.assign({}, view.vb), yaw: view.yaw, pitch: view.pitch, zoom: view.zoom });

  function projector(cv) {
    const b = model.buildings;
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

  const hits3d = [];
  function draw3d(ts) {
    const cv = $("map-canvas");
    const r = $("map-stage").getBoundingClientRect();
    const w = Math.max(1, Math.round(r.width));
    const h = Math.max(1, Math.round(r.height));
    if (cv.width !== w || cv.height !== h) {
      cv.width = w;
      cv.height = h;
    }
    const ctx = cv.getContext("2d");
    ctx.clearRect(0, 0, w, h);
    const P = projector(cv);
    const boxes = [];
    for (const b of model.buildings) {
      if (!b.floors.has(view.level)) continue;
      boxes.push({ x: b.x, y: b.y, w: b.w, d: b.d, z0: 0, h: b.area ? 0.14 : 0.3, color: b.color });
      if (!b.area) {
        for (let sx = 0; sx < b.w; sx += 4) {
          boxes.push({ x: b.x + sx, y: b.y, w: Math.min(4, b.w - sx), d: 0.15, z0: 0.3, h: 0.9, color: "#CBD5E1" });
          boxes.push({ x: b.x + sx, y: b.y + b.d - 0.15, w: Math.min(4, b.w - sx), d: 0.15, z0: 0.3, h: 0.9, color: "#CBD5E1" });
        }
        for (let sy = 0; sy < b.d; sy += 4) {
          boxes.push({ x: b.x, y: b.y + sy, w: 0.15, d: Math.min(4, b.d - sy), z0: 0.3, h: 0.9, color: "#CBD5E1" });
          boxes.push({ x: b.x + b.w - 0.15, y: b.y + sy, w: 0.15, d: Math.min(4, b.d - sy), z0: 0.3, h: 0.9, color: "#CBD5E1" });
        }
      }
    }
    for (const s of model.spaces) {
      if (s.level !== view.level) continue;
      const hgt = C.KIND_HEIGHTS[s.kind] * (view.target === s ? 1.25 : 1);
      boxes.push({ x: s.x, y: s.y, w: s.w, d: s.d, z0: 0.3, h: hgt, color: s.color, space: s });
    }
    for (const bx of boxes) bx.depth = P(bx.x + bx.w / 2, bx.y + bx.d / 2, 0).depth;
    boxes.sort((a, b) => a.depth - b.depth);
    hits3d.length = 0;
    const poly = (pts, fillStyle) => {
      ctx.beginPath();
      pts.forEach((p, i) => (i ? ctx.lineTo(p.x, p.y) : ctx.moveTo(p.x, p.y)));
      ctx.closePath();
      ctx.fillStyle = fillStyle;
      ctx.fill();
    };
    for (const bx of boxes) {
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
    const rt = view.route;
    if (rt && view.target && view.target.level === view.level) {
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
    const taken = [];
    ctx.font = "600 12px system-ui, sans-serif";
    ctx.textAlign = "center";
    for (const bx of boxes) {
      const s = bx.space;
      if (!s || (s.w * s.d < 14 && view.target !== s)) continue;
      const label = shorten((s.exhibitor && s.exhibitor.name) || s.name, 22);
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
    const you = model.you;
    if (you && you.level === view.level) {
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
      ctx.fillText(T().mapYouAreHere, top.x, top.y - 6);
    }
  }

  function hit3d(px, py) {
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
  }

  // ---- Side panel ----
  function iconOf(kind, color) {
    return el("span", { class: "m-icon", "data-kind": kind, style: "background:" + (C.validColor(color) || C.KIND_COLORS[kind]) });
  }

  function metersText(s) {
    if (!model.you || model.you.level !== s.level) return "";
    const d = C.orderDistance(model, s);
    return d < 900 ? Math.round(d) + " m" : "";
  }

  function placeRow(s, live) {
    const t = T();
    const title = (s.exhibitor && s.exhibitor.name) || s.name;
    const sub = s.kind === "stand"
      ? [s.exhibitor && s.exhibitor.segment, s.exhibitor && s.exhibitor.standCode ? t.kind_stand + " " + s.exhibitor.standCode : ""].filter(Boolean).join(" · ")
      : [kindName(s.kind), s.building.name].filter(Boolean).join(" · ");
    return el("button", { type: "button", class: "m-row", "data-space": s.id, on: { click: () => select(s) } },
      iconOf(s.kind, s.color),
      el("span", { class: "m-row-text" }, el("strong", { text: title }), el("small", { text: sub })),
      live.has(s) ? el("span", { class: "m-live-dot", "aria-hidden": "true" }) : null,
      el("span", { class: "m-dist", text: metersText(s) }));
  }

  function timeText(ms) {
    try {
      return new Date(ms).toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit", timeZone: model.timezone || undefined });
    } catch (_) {
      return new Date(ms).toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit" });
    }
  }
  function dayText(ms) {
    const loc = state.lang === "en" ? "en-US" : state.lang === "es" ? "es" : "pt-BR";
    try {
      return new Date(ms).toLocaleDateString(loc, { weekday: "long", day: "numeric", month: "long", timeZone: model.timezone || undefined });
    } catch (_) {
      return new Date(ms).toLocaleDateString(loc, { weekday: "long", day: "numeric", month: "long" });
    }
  }

  function sessionRow(s, now) {
    const running = s.timed && s.start <= now && now < s.end;
    const past = s.timed && s.end <= now;
    const when = s.timed ? timeText(s.start) + "–" + timeText(s.end) : "";
    return el("button", { type: "button", class: "m-row session" + (past ? " past" : ""), "data-session": s.id, on: { click: () => {
      if (!s.space) return;
      view.session = s;
      select(s.space, true);
    } } },
      el("span", { class: "m-row-text" }, el("strong", { text: s.title }), el("small", { text: [when, s.space ? s.space.name : "", s.speaker].filter(Boolean).join(" · ") })),
      running ? el("span", { class: "m-live-dot", "aria-hidden": "true" }) : null);
  }

  function section(title, rows) {
    return el("div", { class: "m-section" }, el("h4", { text: title }), ...rows);
  }

  function drawList() {
    const t = T();
    const list = $("map-list");
    const now = Date.now();
    const live = liveSpaces();
    const coll = new Intl.Collator("pt-BR");
    const label = (s) => (s.exhibitor && s.exhibitor.name) || s.name;
    const out = [];
    if (view.query.trim()) {
      const r = C.mapSearch(model, view.query, kindNames());
      if (r.exhibitors.length) out.push(section(t.mapTabExhibitors, r.exhibitors.map((s) => placeRow(s, live))));
      if (r.sessions.length) out.push(section(t.mapTabSchedule, r.sessions.map((s) => sessionRow(s, now))));
      if (r.places.length) out.push(section(t.mapTabPlaces, r.places.map((s) => placeRow(s, live))));
      if (!out.length) out.push(el("p", { class: "m-empty", text: t.mapNoResult }));
    } else if (view.tab === "now") {
      const { running, upcoming } = C.sessionsNow(model, now);
      out.push(section(t.mapNowSection, running.length ? running.map((s) => sessionRow(s, now)) : [el("p", { class: "m-empty", text: t.mapNothingNow })]));
      if (upcoming.length) out.push(section(t.mapNextSection, upcoming.map((s) => sessionRow(s, now))));
    } else if (view.tab === "exhibitors") {
      const stands = model.spaces.filter((s) => s.kind === "stand" && !s.inactive).sort((a, b) => coll.compare(label(a), label(b)));
      out.push(...stands.map((s) => placeRow(s, live)));
    } else if (view.tab === "schedule") {
      let day = "";
      let rows = [];
      for (const s of model.sessions) {
        const d = s.timed ? dayText(s.start) : "";
        if (d !== day && rows.length) {
          out.push(section(day, rows));
          rows = [];
        }
        day = d;
        rows.push(sessionRow(s, now));
      }
      if (rows.length) out.push(section(day, rows));
    } else {
      for (const k of PLACE_ORDER) {
        const ps = model.spaces.filter((s) => s.kind === k).sort((a, b) => coll.compare(a.name, b.name));
        if (ps.length) out.push(section(kindName(k), ps.map((s) => placeRow(s, live))));
      }
    }
    list.replaceChildren(...out);
  }

  function drawDetail() {
    const box = $("map-detail");
    const s = view.target;
    box.hidden = !s;
    if (!s) {
      box.replaceChildren();
      return;
    }
    const t = T();
    const now = Date.now();
    const ex = s.exhibitor;
    const kindLine = [kindName(s.kind) + (ex && ex.standCode ? " " + ex.standCode : ""), s.building.name, s.floorName].filter(Boolean).join(" · ");
    const parts = [
      el("div", { class: "m-detail-head" }, iconOf(s.kind, s.color), el("div", {}, el("h3", { text: (ex && ex.name) || s.name }), el("small", { text: kindLine }))),
    ];
    const sess = view.session;
    if (sess) parts.push(el("p", { class: "m-detail-session", text: [sess.title, sess.timed ? timeText(sess.start) + "–" + timeText(sess.end) : "", sess.speaker].filter(Boolean).join(" · ") }));
    if (!model.you) parts.push(el("p", { class: "m-route-line", text: t.mapNotPlaced }));
    else if (model.you.level !== s.level) {
      parts.push(el("p", { class: "m-route-line", text: fmt(t.mapOtherFloor, { f: s.floorName, b: s.building.name }) }));
      parts.push(el("button", { type: "button", class: "ghost-btn", id: "map-my-floor", text: t.mapMyFloor, on: { click: () => {
        view.level = model.you.level;
        fitAll();
        drawAll();
      } } }));
    } else if (view.route) {
      const m = view.route.meters;
      let line = m + " m · " + C.walkMinutes(m) + " " + t.mapMin + " " + t.mapWalk;
      if (view.route.approx) line += " · " + t.mapApprox;
      parts.push(el("p", { class: "m-route-line" + (view.route.approx ? " approx" : ""), id: "map-route-line", text: line }));
    }
    const desc = (ex && ex.description) || s.description;
    if (desc) parts.push(el("p", { class: "m-desc", text: desc }));
    if (s.capacity) parts.push(el("p", { class: "m-cap", text: fmt(t.mapCapacity, { n: s.capacity.toLocaleString("pt-BR") }) }));
    if (ex && ex.website) parts.push(el("p", { class: "m-site" }, el("b", { text: t.mapWebsite + ": " }), C.websiteText(ex.website)));
    const coming = model.sessions.filter((x) => x.space === s && x.timed && x.end > now).slice(0, 4);
    for (const x of coming) {
      const running = x.start <= now;
      const sameDay = dayText(x.start) === dayText(now);
      const when = running ? t.mapLive : (sameDay ? "" : dayText(x.start) + " ") + timeText(x.start);
      parts.push(el("p", { class: "m-coming" + (running ? " live" : "") }, el("b", { text: when }), " " + x.title));
    }
    parts.push(el("button", { type: "button", class: "ghost-btn", id: "map-detail-close", text: t.mapClose, on: { click: () => {
      view.session = null;
      view.level = model.you ? model.you.level : view.level;
      select(null);
    } } }));
    box.replaceChildren(...parts);
  }

  function drawPanel() {
    const t = T();
    const field = $("map-search");
    field.value = view.query;
    field.placeholder = t.mapSearch;
    $("map-search-clear").hidden = !view.query;
    const chips = $("map-chips");
    chips.replaceChildren(...CHIP_KINDS.filter((k) => model.spaces.some((s) => s.kind === k)).map((k) =>
      el("button", { type: "button", class: "chip", "data-chip": k, text: kindName(k), on: { click: () => select(nearestOf(k)) } })));
    const tabs = { now: t.mapTabNow, exhibitors: t.mapTabExhibitors, schedule: t.mapTabSchedule, places: t.mapTabPlaces };
    $("map-tabs").replaceChildren(...Object.entries(tabs).map(([k, label]) =>
      el("button", { type: "button", class: "chip" + (view.tab === k && !view.query ? " active" : ""), "data-tab": k, text: label, on: { click: () => {
        view.tab = k;
        drawPanel();
      } } })));
    $("map-tabs").hidden = !!view.query;
    drawList();
    drawDetail();
    drawKeyboard();
  }

  // ---- On-screen keyboard of the search ----
  function drawKeyboard() {
    const kb = $("map-keyboard");
    kb.hidden = !view.keyboard;
    if (!view.keyboard) return;
    const t = T();
    const rows = KEY_ROWS.map((r) => el("div", { class: "row" }, ...[...r].map((ch) => el("button", { type: "button", "data-k": ch, text: ch }))));
    rows.push(el("div", { class: "row" },
      el("button", { type: "button", "data-k": " ", class: "wide", text: t.kbSpace }),
      el("button", { type: "button", "data-k": "back", text: t.kbDelete }),
      el("button", { type: "button", "data-k": "done", class: "primary", text: t.kbDone })));
    kb.replaceChildren(...rows);
  }

  function mapKey(k) {
    if (k === "done") view.keyboard = false;
    else if (k === "back") view.query = view.query.slice(0, -1);
    else if (view.query.length < 40) view.query += k;
    drawPanel();
  }

  // ---- Gestures ----
  function wireGestures() {
    const stage = $("map-stage");
    const pointers = new Map();
    let start = null;
    let moved = false;
    let pinch = 0;
    stage.addEventListener("pointerdown", (e) => {
      pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (pointers.size === 1) {
        start = { x: e.clientX, y: e.clientY, vb: Object.assign({}, view.vb), yaw: view.yaw, pitch: view.pitch };
        moved = false;
      } else if (pointers.size === 2) {
        const [a, b] = [...pointers.values()];
        pinch = Math.hypot(a.x - b.x, a.y - b.y);
        moved = true;
      }
    });
    stage.addEventListener("pointermove", (e) => {
      if (!pointers.has(e.pointerId) || !start) return;
      pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (pointers.size === 2) {
        const [a, b] = [...pointers.values()];
        const d = Math.hypot(a.x - b.x, a.y - b.y);
        if (pinch > 0 && d > 0 && Math.abs(d / pinch - 1) > 0.05) {
          zoomBy(d / pinch, true);
          pinch = d;
        }
        return;
      }
      const dx = e.clientX - start.x;
      const dy = e.clientY - start.y;
      if (!moved && Math.hypot(dx, dy) < 8) return;
      moved = true;
      if (view.mode === "2d") {
        const k = start.vb.w / Math.max(1, stage.getBoundingClientRect().width);
        view.vb = Object.assign({}, start.vb, { x: start.vb.x - dx * k, y: start.vb.y - dy * k });
        draw2d();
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
          s = t ? model.spaces.find((x) => x.id === t.dataset.space && x.level === view.level) : null;
        } else {
          const r = $("map-canvas").getBoundingClientRect();
          s = hit3d(e.clientX - r.left, e.clientY - r.top);
        }
        if (s) select(s);
      }
      start = null;
    };
    stage.addEventListener("pointerup", end);
    stage.addEventListener("pointercancel", end);
    stage.addEventListener("wheel", (e) => {
      e.preventDefault();
      zoomBy(e.deltaY < 0 ? 1.35 : 1 / 1.35);
    }, { passive: false });
  }

  Q.wireMap = function () {
    const screen = $("map-screen");
    for (const type of ["pointerdown", "keydown", "wheel", "touchstart"]) screen.addEventListener(type, touched, { capture: true, passive: true });
    document.addEventListener("keydown", (e) => {
      if (state.mapOpen && e.key === "Escape") Q.kioskMapClose();
    });
    $("map-back").addEventListener("click", Q.kioskMapClose);
    $("map-zoom-in").addEventListener("click", () => zoomBy(1.35));
    $("map-zoom-out").addEventListener("click", () => zoomBy(1 / 1.35));
    $("map-fit").addEventListener("click", () => {
      if (view.mode === "3d") {
        view.yaw = -0.62;
        view.pitch = 0.72;
        view.zoom = 1;
        return;
      }
      if (view.target) {
        view.level = view.target.level;
        fitTarget();
      } else {
        if (model.you) view.level = model.you.level;
        fitAll();
      }
      drawAll();
    });
    $("map-mode").addEventListener("click", () => {
      view.mode = view.mode === "2d" ? "3d" : "2d";
      drawAll();
    });
    $("map-turn-left").addEventListener("click", () => (view.yaw -= Math.PI / 6));
    $("map-turn-right").addEventListener("click", () => (view.yaw += Math.PI / 6));
    $("map-search").addEventListener("click", () => {
      view.keyboard = true;
      drawKeyboard();
    });
    $("map-search-clear").addEventListener("click", () => {
      view.query = "";
      drawPanel();
    });
    $("map-keyboard").addEventListener("click", (e) => {
      const b = e.target.closest("button[data-k]");
      if (b) mapKey(b.dataset.k);
    });
    document.querySelectorAll("#map-langs [data-lang]").forEach((b) => b.addEventListener("click", () => {
      Q.setTotemLanguage(b.dataset.lang);
      drawAll();
    }));
    window.addEventListener("resize", () => {
      if (!state.mapOpen) return;
      $("map-screen").classList.toggle("portrait", !landscape());
      if (view.target) fitTarget();
      else fitAll();
      drawAll();
    });
    wireGestures();
  };
})();
