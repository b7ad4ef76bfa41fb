// The kiosk shell: page settings, storage and page-wide state, the diagnostics log, the header,
// language, mode, orientation and screen scale, and the wiring of the page's chrome. The agent link
// and status (agent_link.js), the look (look.js), the profile and live stream (profile.js), the USB
// watch (usb_watch.js) and the screensaver (screensaver.js) live in files of their own.
// Page-wide operations hang off window.Quillora; every text from outside goes in as text.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const TX = window.QuilloraTexts;
  const Q = (window.Quillora = window.Quillora || {});
  const $ = (id) => document.getElementById(id);

  // Timings of the shell, in milliseconds.
  const Timing = {
    statusEvery: 5000, // printer indicator stays fresh without loading the agent
    profileEvery: 30000, // panel changes reach the kiosk even without the live stream
    statusTimeout: 4000,
    profileTimeout: 4000,
    bootstrapTimeout: 3500,
    modeTimeout: 3000,
    usbTimeout: 30000, // the agent holds a long-poll for up to 20 s
    usbWaitSeconds: 20,
    usbRetry: 2000,
    usbAfter401: 3000,
    usbStatusDelay: 500,
    usbNotice: 6000,
    clockEvery: 10000,
    modeMessage: 3500,
  };
  Q.ShellTiming = Timing;

  const KEYS = {
    settings: "kiosk_config",
    mode: "quillora_totem_mode",
    lang: "quillora_totem_lang",
    welcome: "quillora_totem_welcome_style",
    phrase: "quillora_totem_custom_phrase",
    orientation: "quillora_totem_orientation",
    showcase: "quillora_kiosk_showcase",
  };

  function load(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (_) {
      return null;
    }
  }
  function store(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (_) {
      /* storage full or blocked: the page keeps working from memory */
    }
  }
  Q.storage = { KEYS, load, store };

  function storedShowcase() {
    const text = load(KEYS.showcase);
    if (!text) return C.screensaverSettings(null);
    try {
      const v = JSON.parse(text);
      return C.screensaverSettings(v && typeof v === "object" ? v : null);
    } catch (_) {
      return C.screensaverSettings(null);
    }
  }

  const ORIENTATIONS = ["horizontal", "vertical", "rotate-90"];
  const WELCOME_STYLES = ["neutral", "joyful", "classic", "empowered", "custom"];
  Q.WELCOME_STYLES = WELCOME_STYLES;

  const state = {
    settings: C.pageSettings(load(KEYS.settings), window.location),
    lang: TX.lang(load(KEYS.lang) || "pt"),
    homeLang: TX.lang(load(KEYS.lang) || "pt"), // the kiosk's own language, under a visitor's pick
    mode: C.normalizeMode(load(KEYS.mode) || "participant"),
    welcomeStyle: WELCOME_STYLES.includes(load(KEYS.welcome)) ? load(KEYS.welcome) : "neutral",
    customPhrase: load(KEYS.phrase) || "",
    orientation: ORIENTATIONS.includes(load(KEYS.orientation)) ? load(KEYS.orientation) : "horizontal",
    showcase: storedShowcase(),
    profile: {},
    profileLang: "", // the language the profile names ("" when none); it waits for the idle screen
    printBadge: true,
    printMode: "badge",
    allowReprint: true,
    allowMap: true,
    allowCpf: true,
    allowCamera: true,
    selfRegister: null,
    totem: null,
    selfserve: {},
    operation: {},
    mapOpen: false,
    selfRegOpen: false,
    setupOpen: false,
    lastStatus: null,
    busy: false,
    textSizePx: 0,
  };
  Q.state = state;
  Q.T = () => TX.table(state.lang);

  function saveSettings() {
    store(KEYS.settings, JSON.stringify(state.settings));
  }
  Q.saveSettings = saveSettings;

  // ---- Diagnostics log (the setup screens show it): newest first, the last 40 kept ----
  const diagLines = [];
  Q.diagLines = diagLines;
  Q.appendDiagLog = function (text) {
    diagLines.unshift(C.diagLine(new Date(), text));
    if (diagLines.length > 40) diagLines.length = 40;
    if (typeof Q.onDiagLog === "function") Q.onDiagLog(diagLines);
  };

  // ---- Header ----
  function updateHeader() {
    const op = state.operation || {};
    const T = Q.T();
    $("hdr-label").textContent = typeof op.header_label === "string" && op.header_label.trim() ? op.header_label : T.headerCred;
    const parts = [];
    const totemName = state.totem && typeof state.totem.name === "string" ? state.totem.name.trim() : "";
    if (totemName && op.show_totem_name !== false && totemName.toLowerCase() !== String(state.settings.hostname || "").toLowerCase()) {
      parts.push(totemName);
    }
    if (state.settings.eventName && op.show_event_name !== false) parts.push(state.settings.eventName);
    const tag = $("hdr-tag");
    tag.textContent = parts.join(" • ");
    tag.hidden = parts.length === 0;
    $("lang-picker").hidden = op.show_language_picker === false;
    $("toolbar").hidden = op.show_toolbar === false;
    document.querySelectorAll("#lang-picker [data-lang]").forEach((b) => {
      b.classList.toggle("active", b.dataset.lang === state.lang);
      b.setAttribute("aria-pressed", b.dataset.lang === state.lang ? "true" : "false");
    });
  }
  Q.updateHeader = updateHeader;

  // ---- Language ----
  function applySelfServeTexts() {
    const ss = state.selfserve || {};
    const map = {
      badge: "ss-badge",
      title: "ss-title",
      subtitle: "ss-subtitle",
      footer: "ss-footer",
      registered_title: "ss-registered-title",
      registered_sub: "ss-registered-sub",
      registered_cta: "ss-registered-cta",
      new_title: "ss-new-title",
      new_sub: "ss-new-sub",
      new_cta: "ss-new-cta",
    };
    for (const [k, id] of Object.entries(map)) {
      if (typeof ss[k] === "string" && ss[k].trim()) $(id).textContent = ss[k];
    }
  }

  Q.welcomePhrase = () => C.welcomePhrase(Q.T(), state.welcomeStyle, state.customPhrase);

  // What the other screens draw again in a new language.
  const languageRedraws = [];
  Q.redrawOnLanguage = (redraw) => languageRedraws.push(redraw);

  // `forVisit`: a visitor's pick (the header's or the map's picker), which lasts for the visit; any
  // other choice (set-up, profile) is the kiosk's own language.
  const HTML_LANG = { pt: "pt-BR", en: "en", es: "es" };
  Q.setTotemLanguage = function (lang, forVisit) {
    state.lang = TX.lang(lang);
    if (!forVisit) state.homeLang = state.lang;
    store(KEYS.lang, state.lang);
    document.documentElement.lang = HTML_LANG[state.lang];
    const T = Q.T();
    document.querySelectorAll("[data-t]").forEach((el) => {
      const v = T[el.dataset.t];
      if (typeof v === "string") el.textContent = v;
    });
    document.querySelectorAll("[data-tph]").forEach((el) => {
      const v = T[el.dataset.tph];
      if (typeof v === "string") el.placeholder = v;
    });
    document.querySelectorAll("[data-taria]").forEach((el) => {
      const v = T[el.dataset.taria];
      if (typeof v === "string") el.setAttribute("aria-label", v);
    });
    $("btn-orientation").textContent = T[ORIENT_KEY[state.orientation]];
    Q.drawStatusTexts();
    Q.drawUsbNotice();
    Q.drawShowcaseChrome();
    if (Q.saver.running) Q.drawSlide(Q.saver.index, true);
    for (const redraw of languageRedraws) redraw();
    $("mode-text").textContent = state.mode === "staff" ? T.modeStaff : T.modeParticipant;
    $("confirm-welcome").textContent = Q.welcomePhrase();
    applySelfServeTexts();
    updateHeader();
    if (typeof Q.onLanguage === "function") Q.onLanguage(state.lang);
  };

  // A visitor may pick another language for their own visit: the profile's language comes back
  // when the page is at its idle screen again, never in the middle of a visit.
  function idleScreenShowing() {
    return !$("idle").hidden;
  }
  Q.idleScreenShowing = idleScreenShowing;
  function nobodyInFlow() {
    return idleScreenShowing() && !state.busy && !state.setupOpen && !state.mapOpen && !state.selfRegOpen;
  }
  Q.nobodyInFlow = nobodyInFlow;
  Q.applyProfileLanguage = function () {
    const home = state.profileLang || state.homeLang;
    if (home !== state.lang) Q.setTotemLanguage(home, true);
  };

  // ---- Mode ----
  Q.setTotemMode = function (mode, persist) {
    state.mode = C.normalizeMode(mode);
    store(KEYS.mode, state.mode);
    $("idle-participant").hidden = state.mode !== "participant";
    $("idle-staff").hidden = state.mode !== "staff";
    const pill = $("mode-pill");
    pill.dataset.mode = state.mode;
    $("mode-text").textContent = state.mode === "staff" ? Q.T().modeStaff : Q.T().modeParticipant;
    if (typeof Q.onMode === "function") Q.onMode(state.mode);
    if (persist) {
      Q.agentRequest("/api/v1/totem/mode", { method: "POST", body: { mode: state.mode }, timeout: Timing.modeTimeout }).catch(() => {});
    }
  };

  async function readModeFromAgent() {
    try {
      const r = await Q.keyedRequest("/api/v1/totem/mode", { timeout: Timing.modeTimeout });
      if (r.ok && r.data && typeof r.data.totem_mode === "string" && r.data.totem_mode) {
        Q.setTotemMode(r.data.totem_mode, false);
        return;
      }
    } catch (_) {
      /* the stored mode applies */
    }
    Q.setTotemMode(state.mode, false);
  }
  Q.readModeFromAgent = readModeFromAgent;

  function toggleMode() {
    const next = state.mode === "staff" ? "participant" : "staff";
    Q.setTotemMode(next, true);
    Q.showStatusMessage((T) => (next === "participant" ? T.modeOnParticipant : T.modeOnStaff), "amber");
    Q.resetToIdle(Timing.modeMessage);
  }

  // ---- Orientation and screen scale ----
  const ORIENT_KEY = { horizontal: "orientHorizontal", vertical: "orientVertical", "rotate-90": "orientRotate" };
  function applyOrientation(o) {
    state.orientation = ORIENTATIONS.includes(o) ? o : "horizontal";
    const app = $("app");
    app.classList.toggle("portrait", state.orientation !== "horizontal");
    app.classList.toggle("rotate-90", state.orientation === "rotate-90");
    $("btn-orientation").textContent = Q.T()[ORIENT_KEY[state.orientation]];
    applyScale();
  }
  Q.applyOrientation = applyOrientation;

  // The page's width and height as the person sees them. Under the software rotation the page is
  // laid out in a box of the screen's height × width, so its width is the window's height: every
  // width rule of the screens reads this, never the window (nor a CSS width query, which sees the
  // unturned window).
  Q.pageSize = function () {
    const turned = state.orientation === "rotate-90";
    return { width: turned ? window.innerHeight : window.innerWidth, height: turned ? window.innerWidth : window.innerHeight };
  };

  let lastScale = "";
  function applyScale() {
    const sc = C.screenScale(window.innerWidth, window.innerHeight, state.orientation === "rotate-90");
    const px = state.textSizePx || Math.round(sc.px);
    const size = Q.pageSize();
    $("search").classList.toggle("wide-layout", size.width >= 1024);
    $("app").classList.toggle("short", size.height < 700);
    $("app").classList.toggle("narrow", size.width < 1280);
    const key = px + "/" + sc.xl;
    if (key === lastScale) return;
    lastScale = key;
    document.documentElement.style.fontSize = px + "px";
    $("app").classList.toggle("xl", sc.xl);
    if (typeof Q.fitCards === "function") Q.fitCards();
  }
  Q.applyScale = () => {
    lastScale = "";
    applyScale();
  };

  // ---- Wiring ----
  async function wakeLock() {
    try {
      if (navigator.wakeLock && document.visibilityState === "visible") await navigator.wakeLock.request("screen");
    } catch (_) {
      /* refused: the screen may dim */
    }
  }

  Q.wireShell = function () {
    document.querySelectorAll("#lang-picker [data-lang]").forEach((b) => b.addEventListener("click", () => Q.setTotemLanguage(b.dataset.lang, true)));
  };

  Q.wireChrome = function () {
    $("mode-pill").addEventListener("click", toggleMode);
    $("btn-orientation").addEventListener("click", () => {
      const next = ORIENTATIONS[(ORIENTATIONS.indexOf(state.orientation) + 1) % ORIENTATIONS.length];
      store(KEYS.orientation, next);
      applyOrientation(next);
    });
    $("btn-fullscreen").addEventListener("click", () => {
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
      else document.documentElement.requestFullscreen().catch(() => {});
    });
    $("btn-vitrine").addEventListener("click", async () => {
      await Q.fetchShowcaseConfig();
      Q.startScreensaver();
    });
    $("btn-gear").addEventListener("click", () => {
      if (typeof Q.openSetup === "function") Q.openSetup();
    });
    const wake = (e) => {
      if (e.target && e.target.closest && e.target.closest("#ss-prev, #ss-next, #ss-progress")) return;
      Q.stopScreensaver();
    };
    $("screensaver").addEventListener("click", wake);
    $("ss-start").addEventListener("click", (e) => {
      e.stopPropagation();
      Q.stopScreensaver();
    });
    $("ss-prev").addEventListener("click", (e) => {
      e.stopPropagation();
      Q.drawSlide((Q.saver.index - 1 + Q.saver.slides.length) % Q.saver.slides.length);
    });
    $("ss-next").addEventListener("click", (e) => {
      e.stopPropagation();
      Q.drawSlide((Q.saver.index + 1) % Q.saver.slides.length);
    });
    for (const type of ["pointerdown", "keydown", "touchstart"]) {
      document.addEventListener(type, () => {
        if (!Q.saver.running) Q.scheduleIdleScreensaver();
      }, { capture: true, passive: true });
    }
    Q.wireFit();
    window.addEventListener("resize", applyScale);
    new MutationObserver(applyScale).observe(document.body, { attributes: true, attributeFilter: ["class"] });
    document.addEventListener("visibilitychange", wakeLock);
    wakeLock();
  };

  Q.startTimers = function () {
    setInterval(Q.refreshAgentStatus, Timing.statusEvery);
    setInterval(Q.fetchShowcaseConfig, Timing.profileEvery);
  };
})();
