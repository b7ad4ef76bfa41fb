// The event map's flat vector plan: buildings, spaces with their labels, the route and the
// kiosk, in the view box the map keeps (map.js).
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const M = Q.mapKit;
  const $ = (id) => document.getElementById(id);
  const svgEl = Q.svgEl;

  function liveSpaces() {
    const { running } = C.sessionsNow(M.model, Date.now());
    return new Set(running.map((s) => s.space).filter(Boolean));
  }
  M.liveSpaces = liveSpaces;

  function spaceLabels(g, s, ppu, u) {
    const wpx = s.w * ppu;
    const hpx = s.d * ppu;
    if (wpx < 34 || hpx < 24) return;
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
      g.append(svgEl("text", { x: cx, y: cy + i * fs * 1.1 * u, "font-size": fs * u, "text-anchor": "middle", "dominant-baseline": "middle", class: "m-slabel", "pointer-events": "none", text: M.shorten(line, fit) }));
    });
  }

  M.draw2d = function () {
    const model = M.model;
    const view = M.view;
    const svg = $("map-svg");
    const vb = view.vb;
    svg.setAttribute("viewBox", vb.x + " " + vb.y + " " + vb.w + " " + vb.h);
    const width = M.stageSize().w;
    const ppu = width > 0 ? width / vb.w : 10;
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
      spaceLabels(g, s, ppu, u);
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
      g.append(svgEl("text", { x: you.x, y: you.y - 18 * u, "font-size": 14 * u, "text-anchor": "middle", class: "m-you-label", text: M.T().mapYouAreHere }));
    }
    svg.replaceChildren(g);
  };
})();
