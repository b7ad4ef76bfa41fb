// Pure helpers of the kiosk page: no DOM, no timers, no network. The page uses them through
// window.QuilloraCore; the unit tests load the same file under node.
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

  // CPF mask filled progressively: 000.000.000-00.
  function maskCPF(text) {
    const d = digits(text).slice(0, 11);
    if (!d) return "___.___.___-__";
    let out = d.slice(0, 3);
    if (d.length > 3) out += "." + d.slice(3, 6);
    if (d.length > 6) out += "." + d.slice(6, 9);
    if (d.length > 9) out += "-" + d.slice(9, 11);
    return out;
  }

  // The staff keypad shows a buffer longer than a CPF, or one that is not all digits, as typed.
  function keypadDisplay(buf) {
    const s = String(buf || "");
    if (s.length > 11 || /\D/.test(s)) return s;
    return maskCPF(s);
  }

  function maskPhone(text) {
    const d = digits(text).slice(0, 11);
    if (!d) return "(__) _____-____";
    if (d.length <= 2) return "(" + d;
    if (d.length <= 6) return "(" + d.slice(0, 2) + ") " + d.slice(2);
    if (d.length <= 10) return "(" + d.slice(0, 2) + ") " + d.slice(2, 6) + "-" + d.slice(6);
    return "(" + d.slice(0, 2) + ") " + d.slice(2, 7) + "-" + d.slice(7);
  }

  // `empty` is shown while nothing is typed (the language's placeholder).
  function maskEmail(text, empty) {
    const s = String(text || "").toLowerCase();
    return s || String(empty || "");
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

  // The text of a participant's company: plain text or a nullable-text object {String, Valid}.
  function companyText(c) {
    if (typeof c === "string") return c;
    if (c && typeof c === "object" && c.Valid && typeof c.String === "string") return c.String;
    return "";
  }

  function welcomePhrase(T, style, custom) {
    switch (style) {
      case "joyful":
        return T.welcomeJoyful;
      case "classic":
        return T.welcomeClassic;
      case "empowered":
        return T.welcomeEmpowered;
      case "custom":
        return custom && String(custom).trim() ? String(custom) : T.welcomeNeutral;
      default:
        return T.welcomeNeutral;
    }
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

  // What the page shows for a check-in answer (status code and parsed body), in the texts of `T`;
  // the agent's own `error` text is shown as it came.
  // Returns {kind: "confirm", participant, job} or {kind: "message", tone, text, delay, reprint, recover}.
  function checkinOutcome(httpStatus, body, flags, T) {
    const b = body && typeof body === "object" ? body : {};
    if (httpStatus >= 200 && httpStatus < 300 && b.status === "success") {
      return { kind: "confirm", participant: b.participant || null, job: b.job || null };
    }
    if (httpStatus === 409 && b.status === "already_checked_in") {
      if (b.recent === true && b.job) return { kind: "confirm", participant: b.participant || null, job: b.job };
      const name = (b.participant && b.participant.name) || T.personFallback;
      if (!flags.allowReprint || !flags.printBadge) {
        return { kind: "message", tone: "amber", text: fillText(T.checkinAlreadyNoReprint, { name }), delay: 9000 };
      }
      return { kind: "message", tone: "amber", text: fillText(T.checkinAlready, { name }), delay: 9000, reprint: b.participant || null };
    }
    if (httpStatus === 404) return { kind: "message", tone: "red", text: T.checkinNotFound, delay: 5000 };
    // Outcomes the page words itself, in the visitor's language.
    if (httpStatus === 507 && b.status === "storage_full") return { kind: "message", tone: "red", text: T.checkinStorageFull, delay: 6000 };
    if (checkinTooLate(httpStatus, b)) return { kind: "message", tone: "red", text: T.checkinLate, delay: 6000 };
    // The agent stopping, or too busy receiving to take the check-in: nothing was stored.
    if (httpStatus === 503) return { kind: "message", tone: "red", text: T.checkinBusy, delay: 6000 };
    if (httpStatus === 401) return { kind: "message", tone: "amber", text: T.checkinSyncing, delay: 4000, recover: true };
    return { kind: "message", tone: "red", text: typeof b.error === "string" && b.error ? b.error : T.checkinFailed, delay: 6000 };
  }

  // Whether a check-in answer says the agent came to it only after the page's deadline and stored
  // nothing: the attempt is lost, not answered.
  function checkinTooLate(httpStatus, body) {
    return httpStatus === 504 && !!body && typeof body === "object" && body.status === "deadline_passed";
  }

  // How the confirmation screen draws a print job. bar: "full", "half", "twothirds".
  function jobView(job, T, sticker) {
    const status = String((job && job.status) || "").toUpperCase();
    const warning = job && typeof job.warning === "string" ? job.warning : "";
    const lastError = job && typeof job.last_error === "string" ? job.last_error : "";
    const waitSub = sticker ? T.labelSub : T.printSub;
    if (status === "DONE" && warning) {
      return { title: fillText(T.jobSentWarning, { w: warning }), sub: waitSub, bar: "full", tone: "amber", delay: 7000, final: true };
    }
    if (status === "DONE") {
      return { title: sticker ? T.labelDone : T.printDone, sub: T.printDoneSub, bar: "full", tone: "green", delay: 7000, final: true };
    }
    if (status === "FAILED") {
      return {
        title: fillText(T.jobFailed, { e: lastError || T.jobFailedDefault }),
        sub: T.jobFailedSub,
        bar: "full",
        tone: "red",
        delay: 40000,
        retry: true,
        final: true,
      };
    }
    if (status === "CANCELED") return { keep: true, delay: 30000, final: true };
    if (lastError) {
      return {
        title: fillText(T.jobAlert, { e: lastError }),
        sub: T.jobAlertSub,
        bar: "half",
        tone: "amber",
        pulse: true,
        delay: 25000,
      };
    }
    return { title: T.printTitle, sub: waitSub, bar: "twothirds", tone: "blue", pulse: true, delay: 30000 };
  }

  // Interval between reads of the followed job.
  function jobPollDelay(elapsedMs) {
    return elapsedMs < 10000 ? 600 : 1500;
  }

  // The public page for a phone to continue on: kind "checkin" or "register".
  function phoneLink(answer, kind, selfRegister) {
    const a = answer && typeof answer === "object" ? answer : null;
    if (a && a.success) {
      const direct = kind === "register" ? a.register_url : a.checkin_url;
      if (isHttpUrl(direct)) return direct.trim();
      if (isHttpUrl(a.url)) {
        return a.url.trim().replace("/credenciamento?", kind === "register" ? "/autocadastro?" : "/autocheckin?");
      }
    }
    if (selfRegister && isHttpUrl(selfRegister.onsite_url)) return selfRegister.onsite_url.trim();
    return "";
  }

  // How many characters the search tabs and the staff keypad hold.
  const SEARCH_MAX = { cpf: 11, phone: 11, email: 60 };
  const KEYPAD_MAX = 14;

  // Whether keys typed on a search tab stay there whole, as the tab would send them: digits within
  // the tab's length on the CPF and phone tabs; on the e-mail tab lower-case text within its length
  // that may still become an address (no blank, ":" or "/" of a web address, one "@" at most).
  function searchKeepsTyped(kind, keys) {
    const k = String(keys || "");
    if (kind === "email") return k.length <= SEARCH_MAX.email && /^[^\sA-Z:/@]*(@[^\sA-Z:/@]*)?$/.test(k);
    return /^\d+$/.test(k) && k.length <= (SEARCH_MAX[kind] || 0);
  }
  function keypadKeepsTyped(keys) {
    return /^\d+$/.test(String(keys || "")) && String(keys).length <= KEYPAD_MAX;
  }

  // Which message key the "Já sou inscrito" search fails on; null when the value may be sent.
  function searchProblem(type, buffer) {
    const v = String(buffer || "").trim();
    if (type === "cpf" && digits(v).length < 3) return "searchErrCpf";
    if (type === "phone" && digits(v).length < 4) return "searchErrPhone";
    if (type === "email" && (v.length < 4 || v.indexOf("@") < 0)) return "searchErrEmail";
    return null;
  }

  const SCREENSAVER_DEFAULTS = {
    enabled: true,
    idle_timeout_seconds: 25,
    slide_duration_sec: 8,
    cta_text: "Toque na tela para iniciar seu credenciamento",
    slides: [],
  };

  // Screensaver settings: the defaults merged with the kiosk configuration document.
  function screensaverSettings(doc) {
    const out = Object.assign({}, SCREENSAVER_DEFAULTS, doc && typeof doc === "object" ? doc : {});
    if (doc && doc.slide_duration_sec == null && doc.slide_duration_seconds != null) out.slide_duration_sec = doc.slide_duration_seconds;
    if (!Array.isArray(out.slides)) out.slides = [];
    return out;
  }

  function idleDelayMs(settings) {
    return Math.max(5, num(settings && settings.idle_timeout_seconds) || 25) * 1000;
  }

  function slideDelayMs(slide, settings) {
    const own = num(slide && (slide.duration_sec != null ? slide.duration_sec : slide.duration_seconds));
    return Math.max(3, own || num(settings && settings.slide_duration_sec) || 8) * 1000;
  }

  // The slides shown: the enabled ones, else the two built-in slides in the texts of `T`.
  function showcaseSlides(settings, eventName, eventLocation, labelMode, T) {
    const list = ((settings && settings.slides) || []).filter((s) => s && typeof s === "object" && s.enabled !== false);
    if (list.length) return list;
    return [
      { type: "welcome", title: eventName || T.ssWelcomeTitle, subtitle: eventLocation || T.ssWelcomeSub, badge: T.ssWelcomeBadge, highlight: T.ssWelcomeHighlight },
      {
        type: "info",
        title: T.ssInfoTitle,
        subtitle: T.ssInfoSub,
        items: [
          { label: fillText(T.ssStepN, { n: 1 }), value: T.ssStep1 },
          { label: fillText(T.ssStepN, { n: 2 }), value: T.ssStep2 },
          { label: fillText(T.ssStepN, { n: 3 }), value: labelMode ? T.ssStep3Label : T.ssStep3Badge },
        ],
      },
    ];
  }

  // The screensaver's call to action: the profile's text, unless it is one of the built-in
  // defaults (the page's own or the agent's default document), which are not a choice of the event
  // and so are shown in the language in force.
  const DEFAULT_CTA_TEXTS = [SCREENSAVER_DEFAULTS.cta_text, "Toque na tela para fazer seu Credenciamento"];
  function ctaText(given, T) {
    const g = typeof given === "string" ? given : "";
    return g.trim() && !DEFAULT_CTA_TEXTS.includes(g.trim()) ? g : T.ssCta;
  }

  // ---- Text helpers shared by the map, setup and walk-up screens ----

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

  // Pairing code as typed: upper case, only 2-9 and A-Z, the first 8, a dash after the 4th.
  function formatPairCode(text) {
    const s = String(text == null ? "" : text).toUpperCase().replace(/[^2-9A-Z]/g, "").slice(0, 8);
    return s.length > 4 ? s.slice(0, 4) + "-" + s.slice(4) : s;
  }
  const PAIR_ALPHABET = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

  function validCPF(text) {
    const d = digits(text);
    if (d.length !== 11 || /^(\d)\1{10}$/.test(d)) return false;
    const check = (n) => {
      let sum = 0;
      for (let i = 0; i < n; i++) sum += Number(d[i]) * (n + 1 - i);
      const r = (sum * 10) % 11;
      return (r === 10 ? 0 : r) === Number(d[n]);
    };
    return check(9) && check(10);
  }

  // Blank runs reduced to one blank, ends trimmed.
  function tidyName(text) {
    return String(text == null ? "" : text).trim().replace(/\s+/g, " ");
  }

  // Which message key a walk-up answer fails on, or null. `required` says whether it must be there.
  function selfRegProblem(field, value, required) {
    const v = String(value == null ? "" : value);
    const empty = field === "phone" || field === "document" ? digits(v) === "" : v.trim() === "";
    if (empty) return required ? (field === "name" ? "srErrName" : "srErrRequired") : null;
    if (field === "name") {
      const t = tidyName(v);
      return t.length >= 3 && t.includes(" ") ? null : "srErrName";
    }
    if (field === "email") return /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/.test(v.trim()) ? null : "srErrEmail";
    if (field === "phone") return digits(v).length === 10 || digits(v).length === 11 ? null : "srErrPhone";
    if (field === "document") return validCPF(v) ? null : "srErrCpf";
    return null;
  }

  const SELF_REG_FIELDS = ["name", "email", "phone", "company", "job_title", "city", "document", "category"];
  // Without settings in the profile the agent asks for name and e-mail only (phone and CPF are
  // off there), so the page does not ask for what the agent would drop.
  const SELF_REG_DEFAULTS = { method: "both", name: "required", email: "required" };

  // Walk-up settings: the profile's object, or the defaults when the profile gave none. Unknown
  // requirement words count as optional, as the agent reads them; absent means off.
  function selfRegSettings(given) {
    const s = given && typeof given === "object" && !Array.isArray(given) ? given : SELF_REG_DEFAULTS;
    const req = {};
    for (const f of SELF_REG_FIELDS) {
      if (f === "name" || f === "category") req[f] = "required";
      else if (s[f] == null || s[f] === "off") req[f] = "off";
      else req[f] = s[f] === "required" ? "required" : "optional";
    }
    const method = ["both", "screen", "qrcode"].includes(s.method) ? s.method : "both";
    return { method, req, qrInstructions: str(s.qr_instructions), onsiteUrl: str(s.onsite_url) };
  }

  // The fields asked, in order (the review not included).
  function selfRegSteps(settings) {
    return SELF_REG_FIELDS.filter((f) => settings.req[f] !== "off");
  }

  const ACCENTS = { a: "áãâàa", e: "éêe", i: "íi", o: "óõôo", u: "úüu", c: "çc" };
  // The next accented form of a letter, keeping its case; other characters stay.
  function accentCycle(ch) {
    const lower = ch.toLowerCase();
    const upper = ch !== lower;
    for (const [base, forms] of Object.entries(ACCENTS)) {
      const ring = base + forms.slice(0, -1);
      const at = ring.indexOf(lower);
      if (at >= 0) {
        const next = ring[(at + 1) % ring.length];
        return upper ? next.toUpperCase() : next;
      }
    }
    return ch;
  }

  // ---- Font scales ----
  const FONT_ROWS = ["name", "company", "job_title", "category", "place"];
  // One step of a scale: from automatic (0) the step starts at 100; 100 is stored as automatic.
  function fontStep(value, dir) {
    const from = num(value) || 100;
    const next = clamp(from + (dir > 0 ? 10 : -10), 50, 200);
    return next === 100 ? 0 : next;
  }
  function fontScales(given) {
    const g = given && typeof given === "object" ? given : {};
    const out = {};
    for (const k of FONT_ROWS) {
      const v = Math.round(num(g[k]));
      out[k] = v >= 50 && v <= 200 ? v : 0;
    }
    return out;
  }
  function mmText(v) {
    return String(Math.round(num(v) * 10) / 10).replace(".", ",");
  }
  function fontCaption(d) {
    const kind = d.layout === "event_template" ? "Modelo do evento" : d.mode === "label" ? "Etiqueta para colar" : "Etiqueta do Quillora";
    const parts = [kind];
    if (num(d.width_mm) > 0 && num(d.height_mm) > 0) parts.push(mmText(d.width_mm) + " × " + mmText(d.height_mm) + " mm");
    if (str(d.participant)) parts.push("Exemplo: " + str(d.participant));
    return parts.join(" · ");
  }

  // ---- Diagnostics checklist from one status answer (null: the agent did not answer) ----
  function diagRows(st) {
    if (!st) return { agent: ["OFFLINE", "red"], data: "—", usb: "—", language: "—", event: "—", sensors: "—" };
    const stats = st.stats || {};
    const sync = st.sync || {};
    const usb = st.usb || {};
    const active = usb.active && typeof usb.active === "object" ? usb.active : null;
    let event;
    if (st.paired !== true) event = "Ainda não conectado";
    else if (sync.online === false && sync.last_error) event = "Sem internet · dados salvos neste totem";
    else if (num(stats.registration_errors) > 0) event = num(stats.registration_errors) + " cadastro(s) aguardando conferência";
    else if (num(stats.pending_registrations) + num(stats.pending_sync) > 0) {
      event = num(stats.pending_registrations) + num(stats.pending_sync) + " registro(s) aguardando envio";
    } else event = "Tudo sincronizado";
    return {
      agent: ["Funcionando", "green"],
      data: num(stats.total_participants) + " cadastrados · " + num(stats.total_checked_in) + " credenciados",
      usb: active ? str(active.model) || str(active.display_name) || "Conectada" : "Aguardando USB",
      language: (active && str(active.language)) || "ZPL / Auto",
      event,
      sensors: "—",
    };
  }

  // "[HH:MM:SS] text" in local time.
  function diagLine(date, text) {
    const p = (n) => String(n).padStart(2, "0");
    return "[" + p(date.getHours()) + ":" + p(date.getMinutes()) + ":" + p(date.getSeconds()) + "] " + String(text);
  }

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
    maskCPF,
    keypadDisplay,
    maskPhone,
    maskEmail,
    fillText,
    pageSettings,
    companyText,
    welcomePhrase,
    screenScale,
    statusView,
    unreachableView,
    checkinOutcome,
    checkinTooLate,
    jobView,
    jobPollDelay,
    phoneLink,
    searchProblem,
    SEARCH_MAX,
    KEYPAD_MAX,
    searchKeepsTyped,
    keypadKeepsTyped,
    SCREENSAVER_DEFAULTS,
    screensaverSettings,
    idleDelayMs,
    slideDelayMs,
    showcaseSlides,
    ctaText,
    fnv1a,
    foldText,
    formatPairCode,
    PAIR_ALPHABET,
    validCPF,
    tidyName,
    selfRegProblem,
    SELF_REG_FIELDS,
    selfRegSettings,
    selfRegSteps,
    accentCycle,
    FONT_ROWS,
    fontStep,
    fontScales,
    fontCaption,
    diagRows,
    diagLine,
    MAP_KINDS,
    KIND_COLORS,
    KIND_HEIGHTS,
    mapModel,
    pathTo,
    routeFor,
    orderDistance,
    walkMinutes,
    sessionsNow,
    mapSearch,
    websiteText,
    centreOf,
  };

  root.QuilloraCore = Core;
  if (typeof module === "object" && module.exports) module.exports = Core;
})(typeof window !== "undefined" ? window : globalThis);
