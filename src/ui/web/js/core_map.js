// The event map's pure helpers: the model read from the map document, its walking grid and
// routes, the sessions on now, the search.
// Part of window.QuilloraCore (core.js): no DOM, no timers, no network.
(function (root) {
  "use strict";

  const C = root.QuilloraCore;
  const { validColor, clamp, fnv1a, foldText, str } = C;

  // ---- Event map ----
  const MAP_KINDS = ["stand", "auditorium", "room", "stage", "entrance", "food", "lounge", "info", "wc", "other"];
  const KIND_COLORS = {
    stand: "#3B82F6", auditorium: "#6366F1", room: "#0EA5E9", stage: "#A855F7", entrance: "#10B981",
    food: "#F59E0B", lounge: "#EC4899", info: "#2563EB", wc: "#94A3B8", other: "#64748B",
  };
  const STAND_PALETTE = ["#3B82F6", "#F59E0B", "#10B981", "#EC4899", "#8B5CF6", "#06B6D4", "#F97316", "#84CC16", "#EF4444", "#14B8A6"];
  const KIND_HEIGHTS = { stand: 1.7, auditorium: 1.5, room: 1.2, stage: 0.9, entrance: 2.4, food: 1.6, lounge: 0.55, info: 1.0, wc: 1.5, other: 1.0 };
  const GRID_LIMIT = 1000000;

  function finiteAt(v) {
    return typeof v === "number" && Number.isFinite(v) && v >= 0;
  }
  function rectOk(o) {
    return finiteAt(o.x) && finiteAt(o.y) && finiteAt(o.w) && finiteAt(o.d);
  }

  function spaceColor(sp) {
    const own = validColor(sp.color);
    if (own) return own;
    if (sp.kind === "stand") return STAND_PALETTE[fnv1a((sp.exhibitor && sp.exhibitor.name) || sp.name) % 10];
    return KIND_COLORS[sp.kind];
  }

  // The derived model of a map document, or null when it holds no building. `prevLevel` is the
  // level shown before a reload.
  function mapModel(doc, prevLevel) {
    if (!doc || typeof doc !== "object" || !Array.isArray(doc.buildings)) return null;
    const buildings = [];
    const spaces = [];
    const levelNames = new Map();
    for (const b of doc.buildings) {
      if (!b || typeof b !== "object" || !rectOk(b)) continue;
      const area = b.kind === "area";
      const bld = {
        name: str(b.name), area, x: b.x, y: b.y, w: b.w, d: b.d,
        color: validColor(b.color) || (area ? "#7BC68F" : "#9AA9C7"),
        floors: new Map(),
      };
      for (const f of Array.isArray(b.floors) ? b.floors : []) {
        if (!f || typeof f !== "object" || !Number.isInteger(f.level)) continue;
        const fname = str(f.name);
        bld.floors.set(f.level, fname);
        if (!levelNames.has(f.level)) levelNames.set(f.level, fname);
        for (const s of Array.isArray(f.spaces) ? f.spaces : []) {
          if (!s || typeof s !== "object" || !rectOk(s)) continue;
          const kind = MAP_KINDS.includes(s.kind) ? s.kind : "other";
          const ex = kind === "stand" && s.exhibitor && typeof s.exhibitor === "object" ? s.exhibitor : null;
          const sp = {
            id: str(s.id), kind, name: str(s.name), x: b.x + s.x, y: b.y + s.y, w: s.w, d: s.d,
            level: f.level, floorName: fname, building: bld,
            description: str(s.description), capacity: Number.isFinite(s.capacity) && s.capacity > 0 ? s.capacity : 0,
            exhibitor: ex ? { name: str(ex.name), segment: str(ex.segment), standCode: str(ex.stand_code), description: str(ex.description), website: str(ex.website) } : null,
            inactive: !!ex && ex.status === "INACTIVE",
            color: "",
          };
          sp.color = validColor(s.color) || "";
          sp.color = sp.inactive ? "#CBD5E1" : spaceColor(Object.assign({}, sp, { color: s.color }));
          spaces.push(sp);
        }
      }
      buildings.push(bld);
    }
    if (!buildings.length) return null;
    const levels = [...levelNames.keys()].sort((a, b) => a - b).map((l) => ({ level: l, name: levelNames.get(l) }));
    const ev = doc.event && typeof doc.event === "object" ? doc.event : {};
    let tz = str(ev.timezone);
    try {
      new Intl.DateTimeFormat("pt-BR", { timeZone: tz || undefined });
    } catch (_) {
      tz = "";
    }
    const byId = new Map(spaces.map((s) => [s.id, s]));
    const sessions = [];
    for (const s of Array.isArray(doc.sessions) ? doc.sessions : []) {
      if (!s || typeof s !== "object") continue;
      const start = Date.parse(str(s.starts_at));
      const end = Date.parse(str(s.ends_at));
      sessions.push({
        id: str(s.id), title: str(s.title), speaker: str(s.speaker), description: str(s.description),
        space: byId.get(str(s.space_id)) || null, start, end, timed: Number.isFinite(start) && Number.isFinite(end),
      });
    }
    sessions.sort((a, b) => (a.timed && b.timed ? a.start - b.start : a.timed ? -1 : b.timed ? 1 : 0));
    const y = doc.you && typeof doc.you === "object" ? doc.you : null;
    const you = y && Number.isFinite(y.x) && Number.isFinite(y.y) && Number.isInteger(y.level) ? { x: y.x, y: y.y, level: y.level } : null;
    const has = (l) => levels.some((v) => v.level === l);
    let level = levels[0].level;
    if (you && has(you.level)) level = you.level;
    else if (prevLevel != null && has(prevLevel)) level = prevLevel;
    else if (has(0)) level = 0;
    return { eventName: str(ev.name), timezone: tz, buildings, spaces, levels, sessions, you, level };
  }

  // The walking grid of one level, one cell per grid unit: free inside a building having that
  // level and outside every space of it. Kept on the model (it is rebuilt with every load).
  function levelGrid(model, level) {
    model.grids = model.grids || new Map();
    if (model.grids.has(level)) return model.grids.get(level);
    let grid = null;
    const blds = model.buildings.filter((b) => b.floors.has(level));
    if (blds.length) {
      const x0 = Math.floor(Math.min(...blds.map((b) => b.x)));
      const y0 = Math.floor(Math.min(...blds.map((b) => b.y)));
      const W = Math.ceil(Math.max(...blds.map((b) => b.x + b.w))) - x0;
      const H = Math.ceil(Math.max(...blds.map((b) => b.y + b.d))) - y0;
      if (W > 0 && H > 0 && W * H <= GRID_LIMIT) {
        const free = new Uint8Array(W * H);
        // Cells whose centre lies strictly inside the rectangle.
        const paint = (r, v) => {
          const i0 = Math.max(0, Math.floor(r.x - x0 + 0.5));
          const i1 = Math.min(W - 1, Math.ceil(r.x + r.w - x0 - 0.5) - 1);
          const j0 = Math.max(0, Math.floor(r.y - y0 + 0.5));
          const j1 = Math.min(H - 1, Math.ceil(r.y + r.d - y0 - 0.5) - 1);
          for (let j = j0; j <= j1; j++) free.fill(v, j * W + i0, j * W + i1 + 1);
        };
        for (const b of blds) paint(b, 1);
        for (const sp of model.spaces) if (sp.level === level) paint(sp, 0);
        grid = { x0, y0, W, H, free };
      }
    }
    model.grids.set(level, grid);
    return grid;
  }

  // A shortest walk on the level's grid from the kiosk to a free cell beside the target, or null.
  function pathTo(model, target) {
    const you = model.you;
    if (!you || !target || you.level !== target.level) return null;
    model.paths = model.paths || new Map();
    if (model.paths.has(target)) return model.paths.get(target);
    const g = levelGrid(model, target.level);
    const found = g ? walk(g, you, target) : null;
    model.paths.set(target, found);
    return found;
  }

  function walk(grid, you, target) {
    const { x0, y0, W, H, free } = grid;
    const t = target;
    const isGoal = (i, j) => {
      const cx = x0 + i + 0.5;
      const cy = y0 + j + 0.5;
      const inX = cx > t.x && cx < t.x + t.w;
      const inY = cy > t.y && cy < t.y + t.d;
      return (inX && ((cy < t.y && cy > t.y - 1) || (cy > t.y + t.d && cy < t.y + t.d + 1))) ||
        (inY && ((cx < t.x && cx > t.x - 1) || (cx > t.x + t.w && cx < t.x + t.w + 1)));
    };
    const si = Math.floor(you.x - x0);
    const sj = Math.floor(you.y - y0);
    if (si < 0 || sj < 0 || si >= W || sj >= H) return null;
    const prev = new Int32Array(W * H).fill(-1);
    const start = sj * W + si;
    prev[start] = start;
    const queue = new Int32Array(W * H);
    let head = 0;
    let tail = 0;
    queue[tail++] = start;
    let goal = -1;
    while (head < tail) {
      const c = queue[head++];
      const i = c % W;
      const j = (c - i) / W;
      if (free[c] && isGoal(i, j)) {
        goal = c;
        break;
      }
      const next = [i > 0 ? c - 1 : -1, i < W - 1 ? c + 1 : -1, j > 0 ? c - W : -1, j < H - 1 ? c + W : -1];
      for (const n of next) {
        if (n >= 0 && free[n] && prev[n] < 0) {
          prev[n] = c;
          queue[tail++] = n;
        }
      }
    }
    if (goal < 0) return null;
    const cells = [];
    for (let c = goal; ; c = prev[c]) {
      cells.push(c);
      if (c === start) break;
    }
    cells.reverse();
    const pts = cells.map((c) => ({ x: x0 + (c % W) + 0.5, y: y0 + Math.floor(c / W) + 0.5 }));
    const g = pts[pts.length - 1];
    pts.push({ x: clamp(g.x, t.x, t.x + t.w), y: clamp(g.y, t.y, t.y + t.d) });
    const steps = cells.length - 1;
    return { points: mergeCollinear(pts), meters: Math.max(2, (steps + 1) * 2), approx: false };
  }

  function mergeCollinear(pts) {
    const out = [];
    for (const p of pts) {
      while (out.length >= 2) {
        const a = out[out.length - 2];
        const b = out[out.length - 1];
        if (Math.abs((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) < 1e-9) out.pop();
        else break;
      }
      out.push(p);
    }
    return out;
  }

  function centreOf(s) {
    return { x: s.x + s.w / 2, y: s.y + s.d / 2 };
  }

  // The route shown for a target: the walk, else a straight approximate line on the same level.
  function routeFor(model, target) {
    if (!model.you || !target || model.you.level !== target.level) return null;
    const p = pathTo(model, target);
    if (p) return p;
    const c = centreOf(target);
    const dist = Math.hypot(c.x - model.you.x, c.y - model.you.y);
    return { points: [{ x: model.you.x, y: model.you.y }, c], meters: Math.round(dist) * 2, approx: true };
  }

  // Distance for "nearest" ordering.
  function orderDistance(model, target) {
    const you = model.you;
    const from = you ? you.level : model.level;
    if (!you || from !== target.level) return 1000000 + 1000 * Math.abs(target.level - from);
    const p = pathTo(model, target);
    if (p) return p.meters;
    const c = centreOf(target);
    return 2 * Math.hypot(c.x - you.x, c.y - you.y) + 1000;
  }

  function walkMinutes(meters) {
    return Math.max(1, Math.round(meters / 70));
  }

  function sessionsNow(model, now) {
    const timed = model.sessions.filter((s) => s.timed);
    return {
      running: timed.filter((s) => s.start <= now && now < s.end),
      upcoming: timed.filter((s) => s.start > now && s.start <= now + 8 * 3600 * 1000).slice(0, 8),
    };
  }

  // Searches exhibitors, sessions and places; every section sorted and cut at 20 rows.
  function mapSearch(model, query, kindNames) {
    const q = foldText(query).trim();
    const has = (...texts) => texts.some((t) => foldText(t).includes(q));
    const coll = new Intl.Collator("pt-BR");
    const label = (s) => (s.exhibitor && s.exhibitor.name) || s.name;
    const exhibitors = model.spaces
      .filter((s) => s.kind === "stand" && s.exhibitor && !s.inactive && has(s.exhibitor.name, s.exhibitor.segment, s.exhibitor.standCode, s.exhibitor.description))
      .sort((a, b) => coll.compare(label(a), label(b))).slice(0, 20);
    const sessions = model.sessions.filter((s) => has(s.title, s.speaker, s.description, s.space ? s.space.name : "")).slice(0, 20);
    const places = model.spaces
      .filter((s) => s.kind !== "stand" && has(s.name, kindNames[s.kind] || "", s.building.name))
      .sort((a, b) => coll.compare(a.name, b.name)).slice(0, 20);
    return { exhibitors, sessions, places };
  }

  // A web address shown as text: without its scheme.
  function websiteText(url) {
    return str(url).trim().replace(/^[a-z][a-z0-9+.-]*:(\/\/)?/i, "");
  }

  Object.assign(C, {
    MAP_KINDS,
    KIND_COLORS,
    KIND_HEIGHTS,
    mapModel,
    pathTo,
    centreOf,
    routeFor,
    orderDistance,
    walkMinutes,
    sessionsNow,
    mapSearch,
    websiteText,
  });
})(typeof window !== "undefined" ? window : globalThis);
