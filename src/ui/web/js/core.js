// Pure helpers of the kiosk page: no DOM, no timers, no network. The page uses them through
// window.QuilloraCore; the unit tests load the same file under node. This file holds what every
// screen shares (the mode, the agent's address, readable colours, texts, the status view); each
// screen's own helpers are in a core_<screen>.js that adds them to the same object.
(function (root) {
  "use strict";
  const STAFF_WORDS = new Set(["staff", "balcao", "advanced", "recepcao", "operador"]);

  // The page's mode word: the counter words mean "staff", anything else (the agent's
  // "self_service" and the empty word included) means "participant".
  function normalizeMode(mode) {
    const m = String(mode == null ? "" : mode).trim().toLowerCase();
    return STAFF_WORDS.has(m) ? "staff" : "participant";
  }

  function isLoopbackHost(host) {
    const h = String(host || "").toLowerCase();
    return h === "localhost" || h === "127.0.0.1" || h === "[::1]" || h === "::1";
  }

  // Default agent address for a page served from `loc` (a Location-like object). A page served over
  // http from a loopback host talks to the agent that served it, whatever its port; any other page
  // talks to the agent's usual address.
  function defaultAgentUrl(loc) {
    if (loc && loc.protocol === "http:" && isLoopbackHost(loc.hostname)) return loc.origin;
    return "http://127.0.0.1:8080";
  }

  function isHttpUrl(text) {
    if (typeof text !== "string" || text.trim() === "") return false;
    try {
      const u = new URL(text.trim());
      return u.protocol === "http:" || u.protocol === "https:";
    } catch (_) {
      return false;
    }
  }

  // Base of the API paths: the stored address, else the page's own http(s) origin, else the usual
  // address; a trailing "/" and a trailing "/print" are dropped.
  function agentBase(stored, loc) {
    // Only a web address may receive the agent key; anything else falls back to the default.
    let base = isHttpUrl(stored) ? stored.trim() : "";
    if (!base) {
      base = loc && (loc.protocol === "http:" || loc.protocol === "https:") ? loc.origin : "http://127.0.0.1:8080";
    }
    base = base.replace(/\/+$/, "");
    if (/\/print$/i.test(base)) base = base.slice(0, -"/print".length);
    return base.replace(/\/+$/, "");
  }

  // Pictures from the kiosk configuration: embedded images or web addresses only.
  function safeImageUrl(url) {
    if (typeof url !== "string") return "";
    const u = url.trim();
    if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(u)) return u;
    return isHttpUrl(u) ? u : "";
  }

  function validColor(c) {
    return typeof c === "string" && /^#[0-9a-fA-F]{6}$/.test(c.trim()) ? c.trim() : "";
  }

  // A #RRGGBB colour scaled to `factor` of its brightness.
  function dimColor(c, factor) {
    const v = validColor(c);
    if (!v) return "";
    const n = parseInt(v.slice(1), 16);
    const ch = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((x) => Math.round(x * factor));
    return "#" + ch.map((x) => x.toString(16).padStart(2, "0")).join("");
  }

  // ---- Readable colours ----
  function rgbChannels(c) {
    const n = parseInt(c.slice(1), 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }
  function hexOf(ch) {
    return "#" + ch.map((x) => Math.round(x).toString(16).padStart(2, "0")).join("").toUpperCase();
  }
  function luminance(c) {
    const [r, g, b] = rgbChannels(c).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  }
  // How far apart two #RRGGBB colours are for the eye: 1 (the same) to 21 (black on white).
  function contrastRatio(a, b) {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  }
  // `top` laid over `under` with opacity `alpha` (what a translucent fill paints).
  function mixColor(top, under, alpha) {
    const t = rgbChannels(top);
    const u = rgbChannels(under);
    return hexOf(t.map((v, i) => v * alpha + u[i] * (1 - alpha)));
  }

  const LIGHT_TEXT = "#FFFFFF";
  const DARK_TEXT = "#0F172A";
  // The text colour for a fill: white where it reads at 4.5:1, else the page's dark ink where that
  // does, else black (which always does once white does not).
  function textOn(fill) {
    const f = validColor(fill);
    if (!f) return LIGHT_TEXT;
    if (contrastRatio(LIGHT_TEXT, f) >= 4.5) return LIGHT_TEXT;
    if (contrastRatio(DARK_TEXT, f) >= 4.5) return DARK_TEXT;
    return "#000000";
  }
  // A colour used for text on the light surfaces (`grounds`), darkened just enough to read at
  // `min` on each of them; a colour that already does is kept as it is.
  function inkOn(color, grounds, min) {
    return darkUntil(color, (x) => grounds.every((g) => contrastRatio(x, g) >= min));
  }
  // `color` darkened in small steps until `ok` holds of it (black at the end).
  function darkUntil(color, ok) {
    const c = validColor(color);
    if (!c) return "";
    if (ok(c)) return c;
    for (let f = 0.98; f > 0; f -= 0.02) {
      const x = dimColor(c, f);
      if (ok(x)) return x;
    }
    return "#000000";
  }

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }

  function digits(text) {
    return String(text == null ? "" : text).replace(/\D+/g, "");
  }

  // A text of the language table with its {name} places filled.
  function fillText(template, vars) {
    return String(template).replace(/\{(\w+)\}/g, (_, k) => (vars[k] == null ? "" : String(vars[k])));
  }

  // Page settings kept under the `kiosk_config` storage key: stored members override the defaults
  // one by one; a value that is not a JSON object is ignored.
  function pageSettings(storedText, loc) {
    const out = {
      hostname: "Totem Entrada Principal",
      eventId: "",
      eventName: "",
      eventLocation: "",
      printerUrl: defaultAgentUrl(loc),
      agentKey: "",
    };
    if (typeof storedText !== "string" || !storedText) return out;
    let parsed;
    try {
      parsed = JSON.parse(storedText);
    } catch (_) {
      return out;
    }
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return out;
    for (const k of Object.keys(out)) {
      if (typeof parsed[k] === "string") out[k] = parsed[k];
    }
    return out;
  }

  // Root font size from the window: {px, xl, raw}.
  function screenScale(width, height, rotated) {
    let w = width;
    let h = height;
    if (rotated) [w, h] = [h, w];
    const raw = w >= h ? Math.min(w / 112, h / 63) : Math.min(w / 66, h / 110);
    return { raw, px: clamp(raw, 16, 22), xl: raw >= 16.5 };
  }

  function num(v) {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }

  // Printer indicator and banner for one status answer; the first rule that applies wins.
  // tone: "green", "amber" or "red"; banner null when none.
  function statusView(st, T) {
    const stats = (st && st.stats) || {};
    const sync = (st && st.sync) || {};
    const usb = (st && st.usb) || {};
    const printer = (st && st.printer) || {};
    if (!st.paired) {
      return { tone: "amber", text: T.statusUnpaired, banner: { tone: "amber", text: st.store_managed ? T.bannerUnpairedStore : T.bannerUnpaired } };
    }
    // A kiosk that cannot write registers nobody, whatever the printer says.
    if (st.storage && typeof st.storage === "object" && st.storage.ok === false) {
      return { tone: "red", text: T.statusStorageFull, banner: { tone: "red", text: T.bannerStorageFull } };
    }
    if (!printer.ready) {
      const present = !!usb.active || (Array.isArray(usb.printers) && usb.printers.length > 0);
      const problem = typeof printer.problem === "string" && printer.problem ? printer.problem : "";
      return {
        tone: present ? "amber" : "red",
        text: fillText(T.printerProblem, { p: problem || (present ? T.printerNeedsAttention : T.printerNotConnected) }),
        banner: null,
      };
    }
    if (num(stats.jobs_failed) > 0) return { tone: "amber", text: T.printerJobFailed, banner: null };
    if (num(stats.jobs_queued) > 3) return { tone: "amber", text: fillText(T.printerQueued, { n: num(stats.jobs_queued) }), banner: null };
    if (num(stats.registration_errors) > 0 && sync.online === true) {
      return { tone: "amber", text: T.statusRegErrors, banner: { tone: "amber", text: T.bannerRegErrors } };
    }
    if (sync.online === false && sync.last_error) {
      return { tone: "amber", text: T.statusOffline, banner: { tone: "amber", text: T.bannerOffline } };
    }
    // The pending registrations are counted only inside the statistics; the top-level
    // `pending_sync` is a copy of the statistics' own.
    const pending = num(stats.pending_registrations) + num(stats.pending_sync != null ? stats.pending_sync : st.pending_sync);
    if (pending > 0) return { tone: "amber", text: T.statusSending, banner: null };
    const active = usb.active && typeof usb.active === "object" ? usb.active : null;
    const name = active && active.display_name ? String(active.display_name) : "";
    return { tone: "green", text: name ? fillText(T.printerReady, { name }) : T.totemReady, banner: null };
  }

  // Indicator and banner while the agent does not answer.
  function unreachableView(T) {
    return { tone: "red", text: T.statusNoAgent, banner: { tone: "red", text: T.bannerNoAgent } };
  }

  // 32-bit FNV-1a over the UTF-16 code units of `text`.
  function fnv1a(text) {
    let h = 0x811c9dc5;
    const s = String(text == null ? "" : text);
    for (let i = 0; i < s.length; i++) {
      h ^= s.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return h >>> 0;
  }

  // Lower case without accents, for searching.
  function foldText(text) {
    return String(text == null ? "" : text).normalize("NFD").replace(/\p{M}+/gu, "").toLowerCase();
  }

  function str(v) {
    return typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "";
  }

  const Core = {
    normalizeMode,
    isLoopbackHost,
    defaultAgentUrl,
    isHttpUrl,
    agentBase,
    safeImageUrl,
    validColor,
    dimColor,
    contrastRatio,
    mixColor,
    textOn,
    inkOn,
    darkUntil,
    clamp,
    digits,
    fillText,
    pageSettings,
    screenScale,
    statusView,
    unreachableView,
    fnv1a,
    foldText,
    num,
    str,
  };

  root.QuilloraCore = Core;
  if (typeof module === "object" && module.exports) {
    module.exports = Core;
    // Under node the screens' parts are loaded here, as the page's script tags load them after this one.
    for (const part of ["checkin", "showcase", "selfreg", "setup", "map"]) require("./core_" + part + ".js");
  }
})(typeof window !== "undefined" ? window : globalThis);
