// The event map: "you are here", search of exhibitors, talks and places, what is on now, and a
// walking route from the kiosk, in a flat vector view or a simple isometric one. Works from the
// map the agent keeps, so it works offline. Every name from the map goes in as text.
//
// This file holds the model and the view state, the loading, opening and closing, the selection
// and the fitting; the drawings (map_plan.js, map_3d.js), the gestures (map_gestures.js) and the
// side panel with its search (map_search.js) share them through `Q.mapKit`.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);
  const el = Q.el;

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
  const timers = { idle: 0, refresh: 0 };

  // What the map's files share. `model` is replaced by every load.
  const M = (Q.mapKit = Q.mapKit || {});
  M.model = null;
  M.view = view;
  M.T = () => Q.T();
  M.kindName = (k) => M.T()["kind_" + k] || k;
  M.fmt = C.fillText;
  M.shorten = (text, maxChars) => (text.length <= maxChars ? text : text.slice(0, Math.max(1, maxChars - 1)) + "…");

  // ---- Loading ----
  Q.mapAvailable = () => !!M.model;
  Q.mapModel = () => M.model;

  Q.kioskMapLoad = async function () {
    let r;
    try {
      r = await Q.agentRequest("/api/v1/map", { timeout: Timing.loadTimeout });
    } catch (_) {
      return false; // no answer: keep what is loaded
    }
    const d = r.data;
    M.model = r.ok && d && d.success === true && d.map ? C.mapModel(d.map, M.model ? view.level : null) : null;
    if (!M.model && state.mapOpen) Q.kioskMapClose();
    else if (M.model && state.mapOpen) reloaded();
    Q.updateMapButton();
    return !!M.model;
  };

  // A new model under an open map: the person keeps the view, the search and the keyboard; only
  // the route is rebuilt. When the target or the floor on show is gone, the map starts over there.
  function reloaded() {
    const model = M.model;
    const was = view.target;
    const target = was ? model.spaces.find((s) => s.id === was.id) || null : null;
    const floorKept = model.levels.some((l) => l.level === view.level);
    if (view.session) view.session = target ? model.sessions.find((s) => s.id === view.session.id && s.space === target) || null : null;
    if ((was && !target) || !floorKept || (target && target.level !== was.level)) {
      if (!floorKept) view.level = model.you ? model.you.level : model.level;
      select(target, true);
      return;
    }
    view.target = target;
    view.route = target ? C.routeFor(model, target) : null;
    drawAll();
  }

  Q.startMapLoading = async function () {
    for (let i = 0; i <= Timing.startRetries; i++) {
      await Q.kioskMapLoad();
      if (M.model) break;
      if (i < Timing.startRetries) await new Promise((res) => setTimeout(res, Timing.startRetry));
    }
    setInterval(Q.kioskMapLoad, Timing.reloadEvery);
  };

  // ---- Opening and closing ----
  function landscape() {
    const size = Q.pageSize();
    return size.width >= size.height;
  }

  function touched() {
    clearTimeout(timers.idle);
    if (state.mapOpen) timers.idle = setTimeout(Q.kioskMapClose, Timing.idleClose);
  }

  Q.kioskMapOpen = function () {
    const model = M.model;
    if (!model || state.busy) return;
    Q.stopScreensaver();
    state.mapOpen = true;
    Object.assign(view, { mode: "2d", query: "", tab: "now", target: null, route: null, session: null, keyboard: false, yaw: -0.62, pitch: 0.72, zoom: 1 });
    view.level = model.you ? model.you.level : model.level;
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
    M.stopFrames();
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
    view.route = space ? C.routeFor(M.model, space) : null;
    if (space) view.level = space.level;
    view.keyboard = false;
    if (space) fitTarget();
    else fitAll();
    drawAll();
  }
  M.select = select;
  Q.mapSelect = (id) => select(M.model && M.model.spaces.find((s) => s.id === id));

  M.nearestOf = function (kind) {
    let best = null;
    let bestD = Infinity;
    for (const s of M.model.spaces) {
      if (s.kind !== kind) continue;
      const d = C.orderDistance(M.model, s);
      if (d < bestD) {
        best = s;
        bestD = d;
      }
    }
    return best;
  };

  // ---- View box (2D) ----
  function setBox(x0, y0, x1, y1) {
    const size = M.stageSize();
    const a = size.w > 0 && size.h > 0 ? size.w / size.h : 1.6;
    let w = x1 - x0;
    const h = y1 - y0;
    if (w / h < a) w = h * a;
    w = C.clamp(w, 6, 400);
    const cx = (x0 + x1) / 2;
    const cy = (y0 + y1) / 2;
    view.vb = { x: cx - w / 2, y: cy - w / a / 2, w, h: w / a };
  }

  function fitAll() {
    const b = M.model.buildings;
    const m = 1.5;
    setBox(Math.min(...b.map((v) => v.x)) - m, Math.min(...b.map((v) => v.y)) - m, Math.max(...b.map((v) => v.x + v.w)) + m, Math.max(...b.map((v) => v.y + v.d)) + m);
  }
  M.fitAll = fitAll;

  function fitTarget() {
    const t = view.target;
    let x0 = t.x;
    let y0 = t.y;
    let x1 = t.x + t.w;
    let y1 = t.y + t.d;
    const you = M.model.you;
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
  M.zoomBy = function (f, follow) {
    if (view.mode === "3d") {
      view.zoom = C.clamp(view.zoom * (follow ? f : f > 1 ? 1.3 : 1 / 1.3), 0.5, 4);
      M.requestFrame();
      return;
    }
    const vb = view.vb;
    const w = C.clamp(vb.w / f, 6, 400);
    const h = (w * vb.h) / vb.w;
    view.vb = { x: vb.x + (vb.w - w) / 2, y: vb.y + (vb.h - h) / 2, w, h };
    M.draw2d();
  };

  // ---- Drawing ----
  function drawAll() {
    if (!state.mapOpen || !M.model) return;
    drawTop();
    drawFloors();
    drawBanner();
    M.drawPanel();
    // The plan is an SVG element, which has no `hidden` property: the attribute itself hides it.
    $("map-svg").toggleAttribute("hidden", view.mode !== "2d");
    $("map-canvas").hidden = view.mode !== "3d";
    $("map-turn").hidden = view.mode !== "3d";
    $("map-mode").textContent = view.mode === "2d" ? "3D" : "2D";
    if (view.mode === "2d") {
      M.stopFrames();
      M.draw2d();
    } else M.requestFrame();
  }
  M.drawAll = drawAll;
  Q.mapRedraw = drawAll;

  M.timeText = function (ms, opts) {
    const o = Object.assign({ hour: "2-digit", minute: "2-digit" }, opts);
    try {
      return new Date(ms).toLocaleTimeString("pt-BR", Object.assign({ timeZone: M.model.timezone || undefined }, o));
    } catch (_) {
      return new Date(ms).toLocaleTimeString("pt-BR", o);
    }
  };

  function drawTop() {
    const t = M.T();
    $("map-back-label").textContent = t.mapBack;
    $("map-title").textContent = t.mapTitle;
    $("map-event").textContent = M.model.eventName;
    $("map-clock").textContent = M.timeText(Date.now());
    $("map-fit").textContent = t.mapFit;
    document.querySelectorAll("#map-langs [data-lang]").forEach((b) => b.classList.toggle("active", b.dataset.lang === state.lang));
  }

  function drawBanner() {
    const b = $("map-banner");
    b.hidden = !!M.model.you;
    b.textContent = M.model.you ? "" : M.T().mapNotPlaced;
  }

  function drawFloors() {
    const model = M.model;
    const box = $("map-floors");
    box.replaceChildren();
    box.hidden = model.levels.length < 2;
    if (box.hidden) return;
    for (const l of [...model.levels].reverse()) {
      const mine = model.you && model.you.level === l.level;
      const b = el("button", { type: "button", class: "chip" + (l.level === view.level ? " active" : ""), "data-level": l.level, title: mine ? M.T().mapKioskFloor : null, text: l.name || String(l.level) });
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

  // What the views show now (2D view box, 3D turn and zoom), for the page's checks.
  Q.mapView = () => ({ mode: view.mode, vb: Object.assign({}, view.vb), yaw: view.yaw, pitch: view.pitch, zoom: view.zoom });

  Q.wireMap = function () {
    const screen = $("map-screen");
    for (const type of ["pointerdown", "keydown", "wheel", "touchstart"]) screen.addEventListener(type, touched, { capture: true, passive: true });
    document.addEventListener("keydown", (e) => {
      if (state.mapOpen && e.key === "Escape") Q.kioskMapClose();
    });
    $("map-back").addEventListener("click", Q.kioskMapClose);
    $("map-zoom-in").addEventListener("click", () => M.zoomBy(1.35));
    $("map-zoom-out").addEventListener("click", () => M.zoomBy(1 / 1.35));
    $("map-fit").addEventListener("click", () => {
      if (view.mode === "3d") {
        Object.assign(view, { yaw: -0.62, pitch: 0.72, zoom: 1 });
        return;
      }
      if (view.target) {
        view.level = view.target.level;
        fitTarget();
      } else {
        if (M.model.you) view.level = M.model.you.level;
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
    document.querySelectorAll("#map-langs [data-lang]").forEach((b) => b.addEventListener("click", () => {
      Q.setTotemLanguage(b.dataset.lang, true);
      drawAll();
    }));
    window.addEventListener("resize", () => {
      if (!state.mapOpen) return;
      $("map-screen").classList.toggle("portrait", !landscape());
      if (view.target) fitTarget();
      else fitAll();
      drawAll();
    });
    M.wireSearch();
    M.wireGestures();
  };
})();
