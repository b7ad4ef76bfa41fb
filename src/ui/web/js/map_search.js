// The event map's side panel: the search with its on-screen keyboard, the quick chips, the tabs
// and their lists, and the detail card of the selected place.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const M = Q.mapKit;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);
  const el = Q.el;

  const CHIP_KINDS = ["wc", "food", "auditorium", "entrance", "info"];
  const PLACE_ORDER = ["entrance", "auditorium", "stage", "room", "food", "lounge", "info", "wc", "other"];
  const KEY_ROWS = ["1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"];
  const MAX_QUERY = 40;

  const T = M.T;
  const kindName = M.kindName;
  const kindNames = () => Object.fromEntries(C.MAP_KINDS.map((k) => [k, kindName(k)]));

  function iconOf(kind, color) {
    return el("span", { class: "m-icon", "data-kind": kind, style: "background:" + (C.validColor(color) || C.KIND_COLORS[kind]) });
  }

  function metersText(s) {
    const model = M.model;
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
    return el("button", { type: "button", class: "m-row", "data-space": s.id, on: { click: () => M.select(s) } },
      iconOf(s.kind, s.color),
      el("span", { class: "m-row-text" }, el("strong", { text: title }), el("small", { text: sub })),
      live.has(s) ? el("span", { class: "m-live-dot", "aria-hidden": "true" }) : null,
      el("span", { class: "m-dist", text: metersText(s) }));
  }

  const timeText = (ms) => M.timeText(ms);
  function dayText(ms) {
    const loc = state.lang === "en" ? "en-US" : state.lang === "es" ? "es" : "pt-BR";
    const o = { weekday: "long", day: "numeric", month: "long" };
    try {
      return new Date(ms).toLocaleDateString(loc, Object.assign({ timeZone: M.model.timezone || undefined }, o));
    } catch (_) {
      return new Date(ms).toLocaleDateString(loc, o);
    }
  }

  function sessionRow(s, now) {
    const running = s.timed && s.start <= now && now < s.end;
    const past = s.timed && s.end <= now;
    const when = s.timed ? timeText(s.start) + "–" + timeText(s.end) : "";
    return el("button", { type: "button", class: "m-row session" + (past ? " past" : ""), "data-session": s.id, on: { click: () => {
      if (!s.space) return;
      M.view.session = s;
      M.select(s.space, true);
    } } },
      el("span", { class: "m-row-text" }, el("strong", { text: s.title }), el("small", { text: [when, s.space ? s.space.name : "", s.speaker].filter(Boolean).join(" · ") })),
      running ? el("span", { class: "m-live-dot", "aria-hidden": "true" }) : null);
  }

  function section(title, rows) {
    return el("div", { class: "m-section" }, el("h4", { text: title }), ...rows);
  }

  function drawList() {
    const model = M.model;
    const view = M.view;
    const t = T();
    const now = Date.now();
    const live = M.liveSpaces();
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
    $("map-list").replaceChildren(...out);
  }

  function drawDetail() {
    const model = M.model;
    const view = M.view;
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
      parts.push(el("p", { class: "m-route-line", text: M.fmt(t.mapOtherFloor, { f: s.floorName, b: s.building.name }) }));
      parts.push(el("button", { type: "button", class: "ghost-btn", id: "map-my-floor", text: t.mapMyFloor, on: { click: () => {
        view.level = model.you.level;
        M.fitAll();
        M.drawAll();
      } } }));
    } else if (view.route) {
      const m = view.route.meters;
      let line = m + " m · " + C.walkMinutes(m) + " " + t.mapMin + " " + t.mapWalk;
      if (view.route.approx) line += " · " + t.mapApprox;
      parts.push(el("p", { class: "m-route-line" + (view.route.approx ? " approx" : ""), id: "map-route-line", text: line }));
    }
    const desc = (ex && ex.description) || s.description;
    if (desc) parts.push(el("p", { class: "m-desc", text: desc }));
    if (s.capacity) parts.push(el("p", { class: "m-cap", text: M.fmt(t.mapCapacity, { n: s.capacity.toLocaleString("pt-BR") }) }));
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
      M.select(null);
    } } }));
    box.replaceChildren(...parts);
  }

  M.drawPanel = function drawPanel() {
    const model = M.model;
    const view = M.view;
    const t = T();
    const field = $("map-search");
    field.value = view.query;
    field.placeholder = t.mapSearch;
    $("map-search-clear").hidden = !view.query;
    $("map-chips").replaceChildren(...CHIP_KINDS.filter((k) => model.spaces.some((s) => s.kind === k)).map((k) =>
      el("button", { type: "button", class: "chip", "data-chip": k, text: kindName(k), on: { click: () => M.select(M.nearestOf(k)) } })));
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
  };

  // ---- On-screen keyboard of the search ----
  function drawKeyboard() {
    const view = M.view;
    const kb = $("map-keyboard");
    kb.hidden = !view.keyboard;
    $("map-screen").classList.toggle("typing", view.keyboard);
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
    const view = M.view;
    if (k === "done") view.keyboard = false;
    else if (k === "back") view.query = view.query.slice(0, -1);
    else if (view.query.length < MAX_QUERY) view.query += k;
    M.drawPanel();
  }

  M.wireSearch = function () {
    $("map-search").addEventListener("click", () => {
      M.view.keyboard = true;
      drawKeyboard();
    });
    $("map-search-clear").addEventListener("click", () => {
      M.view.query = "";
      M.drawPanel();
    });
    $("map-keyboard").addEventListener("click", (e) => {
      const b = e.target.closest("button[data-k]");
      if (b) mapKey(b.dataset.k);
    });
  };
})();
