// The kiosk shell: page settings and storage, the link to the agent (request function, key
// recovery), status polling with the printer indicator and banner, the profile and its look, the
// live stream, the USB watch, language, mode and orientation, the screensaver.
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

  // ---- Agent link ----
  Q.agentBase = () => C.agentBase(state.settings.printerUrl, window.location);

  // One call to the agent: {status, ok, data}; network failures and time-outs throw.
  Q.agentRequest = async function (path, opts) {
    const o = opts || {};
    const ctrl = new AbortController();
    const timer = setTimeout(() => ctrl.abort(), o.timeout || 5000);
    try {
      const init = {
        method: o.method || "GET",
        headers: Object.assign({ "Content-Type": "application/json", "X-Agent-Key": state.settings.agentKey || "" }, o.headers),
        signal: ctrl.signal,
        cache: "no-store",
      };
      if (o.body !== undefined) init.body = JSON.stringify(o.body);
      const res = await fetch(Q.agentBase() + path, init);
      agentAnswered(o.statusCall === true);
      if (o.raw) {
        const blob = await res.blob();
        return { status: res.status, ok: res.ok, blob };
      }
      const text = await res.text();
      let data = null;
      try {
        data = JSON.parse(text);
      } catch (_) {
        data = null;
      }
      return { status: res.status, ok: res.ok, data };
    } finally {
      clearTimeout(timer);
    }
  };

  // Key recovery through the loopback-only bootstrap answer. Silent on any failure.
  Q.keyRecovery = async function () {
    try {
      const r = await Q.agentRequest("/api/v1/bootstrap", { timeout: Timing.bootstrapTimeout });
      const d = r.data;
      if (!r.ok || !d || d.success !== true || typeof d.agent_key !== "string" || !d.agent_key) return false;
      const s = state.settings;
      s.agentKey = d.agent_key;
      if ((s.hostname === "" || s.hostname === "Totem-01") && typeof d.hostname === "string" && d.hostname) s.hostname = d.hostname;
      if (typeof d.event_id === "string" && d.event_id) s.eventId = d.event_id;
      if (typeof d.event_name === "string" && d.event_name) s.eventName = d.event_name;
      if (typeof d.event_location === "string" && d.event_location) s.eventLocation = d.event_location;
      saveSettings();
      if (typeof Q.onAgentKey === "function") Q.onAgentKey(s.agentKey);
      Q.appendDiagLog("Auto-Bootstrap concluído via loopback (chave sincronizada).");
      Q.openLiveStream();
      return true;
    } catch (_) {
      return false;
    }
  };

  // A call that needs the key: recovered first when none is stored, and once more on a 401, after
  // which the call is asked again.
  Q.keyedRequest = async function (path, opts) {
    if (!state.settings.agentKey) await Q.keyRecovery();
    const r = await Q.agentRequest(path, opts);
    if (r.status === 401 && (await Q.keyRecovery())) return Q.agentRequest(path, opts);
    return r;
  };

  // ---- Indicator and banner ----
  function setIndicator(tone, text) {
    const ind = $("printer-ind");
    ind.dataset.tone = tone;
    ind.title = text;
    $("printer-text").textContent = text;
  }
  function setBanner(b) {
    const el = $("banner");
    if (!b) {
      el.hidden = true;
      el.textContent = "";
      return;
    }
    el.dataset.tone = b.tone;
    el.textContent = b.text;
    el.hidden = false;
  }
  // What the indicator and the banner show, kept as functions of the language table so that a
  // change of language draws them again.
  let indicatorDrawing = null;
  let bannerDrawing = null;
  function drawStatusTexts() {
    const T = Q.T();
    if (indicatorDrawing) {
      const v = indicatorDrawing(T);
      setIndicator(v.tone, v.text);
    }
    // While a check-in is still trying, the visitor is not sent to the desk by the banner: the
    // check-in's own outcome says whether to go, once the page has given up on it.
    setBanner(!bannerDrawing || (state.busy && bannerWaitsForCheckin) ? null : bannerDrawing(T));
  }
  let bannerWaitsForCheckin = false;
  function showView(view) {
    indicatorDrawing = view;
    bannerDrawing = (T) => view(T).banner;
    bannerWaitsForCheckin = view === C.unreachableView;
    drawStatusTexts();
  }
  Q.drawStatusTexts = drawStatusTexts;

  function copyEventMembers(d) {
    const s = state.settings;
    if (typeof d.hostname === "string" && d.hostname) s.hostname = d.hostname;
    if (typeof d.event_id === "string" && d.event_id) s.eventId = d.event_id;
    if (typeof d.event_name === "string" && d.event_name) s.eventName = d.event_name;
    if (typeof d.event_location === "string" && d.event_location) s.eventLocation = d.event_location;
  }

  // Every answer from the agent is counted. An agent that answers anything is there: the banner
  // that sends visitors to the desk goes at once and the status is asked for now, not at the next
  // poll. A status call that failed while another call was answered says nothing about now.
  let answers = 0;
  function agentAnswered(isStatusCall) {
    answers++;
    if (state.agentState !== "OFFLINE") return;
    state.agentState = "ANSWERING";
    if (indicatorDrawing === C.unreachableView) bannerDrawing = null;
    drawStatusTexts();
    if (!isStatusCall) Q.refreshAgentStatus();
  }

  function showUnreachable() {
    state.agentState = "OFFLINE";
    showView(C.unreachableView);
    if (typeof Q.onStatus === "function") Q.onStatus(null);
  }

  Q.refreshAgentStatus = async function () {
    const answersBefore = answers;
    let r = null;
    try {
      r = await Q.keyedRequest("/api/v1/status", { timeout: Timing.statusTimeout, statusCall: true });
    } catch (_) {
      // No answer; stale when the agent answered another call in the meantime.
      if (answers === answersBefore) showUnreachable();
      return;
    }
    if (r.status === 401) {
      indicatorDrawing = (T) => ({ tone: "amber", text: T.statusSyncingKey });
      drawStatusTexts();
      return;
    }
    if (!r.ok || !r.data || typeof r.data !== "object") {
      showUnreachable();
      return;
    }
    const st = r.data;
    state.lastStatus = st;
    state.agentState = "ONLINE";
    copyEventMembers(st);
    updateHeader();
    $("btn-gear").hidden = st.paired === true;
    showView((T) => C.statusView(st, T));
    if (typeof Q.onStatus === "function") Q.onStatus(st);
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
    drawStatusTexts();
    drawUsbNotice();
    drawShowcaseChrome();
    if (saver.running) drawSlide(saver.index, true);
    for (const redraw of languageRedraws) redraw();
    $("mode-text").textContent = state.mode === "staff" ? T.modeStaff : T.modeParticipant;
    $("confirm-welcome").textContent = Q.welcomePhrase();
    applySelfServeTexts();
    updateHeader();
    if (typeof Q.onLanguage === "function") Q.onLanguage(state.lang);
  };

  // A visitor may pick another language for their own visit: the profile's language comes back
  // when the page is at its idle screen again, never in the middle of a visit.
  function nobodyInFlow() {
    return idleScreenShowing() && !state.busy && !state.setupOpen && !state.mapOpen && !state.selfRegOpen;
  }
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

  // ---- Profile ----
  function rgbOf(hex) {
    const n = parseInt(hex.slice(1), 16);
    return ((n >> 16) & 255) + ", " + ((n >> 8) & 255) + ", " + (n & 255);
  }

  const DEFAULT_PRIMARY = "#0B1953";
  const WHITE = "#FFFFFF";

  // Whatever colours the event sends, every text reads on what it is drawn on (QuilloraPalette).
  function applyInks(look) {
    const rs = document.documentElement.style;
    const inks = window.QuilloraPalette.pageInks(look);
    for (const [name, value] of Object.entries(inks.vars)) rs.setProperty(name, value);
    $("app").classList.toggle("plated", inks.plate);
  }

  function applyLook(doc) {
    const brand = doc.brand && typeof doc.brand === "object" ? doc.brand : {};
    const op = doc.operation && typeof doc.operation === "object" ? doc.operation : {};
    const rs = document.documentElement.style;
    const primary = C.validColor(op.primary) || C.validColor(brand.primary);
    const accent = C.validColor(op.accent) || C.validColor(brand.accent);
    const background = C.validColor(op.background) || C.validColor(brand.background);
    const setOrClear = (name, v) => (v ? rs.setProperty(name, v) : rs.removeProperty(name));
    setOrClear("--primary", primary);
    setOrClear("--primary-rgb", primary && rgbOf(primary));
    setOrClear("--accent", accent);
    setOrClear("--accent-2", accent);
    setOrClear("--accent-rgb", accent && rgbOf(accent));
    setOrClear("--bg", C.validColor(op.background));
    setOrClear("--radius", op.radius === "sharp" ? "8px" : op.radius === "round" ? "2rem" : "");
    setOrClear(
      "--font",
      op.font === "sistema"
        ? 'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif'
        : op.font === "classica"
        ? 'Georgia, "Times New Roman", Times, serif'
        : ""
    );
    state.textSizePx = op.text_size === "large" ? 18 : op.text_size === "xlarge" ? 20 : 0;
    Q.applyScale();

    // Background of the operating screen.
    const bd = $("backdrop");
    const image = C.safeImageUrl(op.background_image_url);
    let style = op.background_style;
    if (!["aurora", "solid", "gradient", "image"].includes(style)) style = image ? "image" : C.validColor(op.background) ? "solid" : "aurora";
    applyInks({ primary, accent, background: C.validColor(op.background), backgroundEnd: C.validColor(op.background_end), muted: C.validColor(op.text_color), style: style === "image" && !image ? "solid" : style });
    const bdImg = $("backdrop-img");
    bd.className = "backdrop";
    bd.style.removeProperty("background");
    bdImg.hidden = true;
    bdImg.removeAttribute("src");
    bdImg.style.removeProperty("filter");
    if (style === "aurora") bd.classList.add("aurora");
    else if (style === "solid") bd.style.setProperty("background", C.validColor(op.background) || "#F4F6FB");
    else if (style === "gradient") {
      const from = C.validColor(op.background) || "#F4F6FB";
      const to = C.validColor(op.background_end) || from;
      const angle = op.background_angle === "horizontal" ? 90 : op.background_angle === "diagonal" ? 135 : 180;
      bd.style.setProperty("background", "linear-gradient(" + angle + "deg, " + from + ", " + to + ")");
    } else if (style === "image" && image) {
      const dim = C.clamp(Number(op.background_dim) || 0, 0, 80) / 100;
      const blur = C.clamp(Number(op.background_blur) || 0, 0, 24);
      bdImg.src = image;
      bdImg.style.setProperty("filter", "brightness(" + (1 - dim) + ") blur(" + blur + "px)");
      bdImg.hidden = false;
    }

    // Header logo.
    const logo = $("hdr-logo");
    const logoUrl = C.safeImageUrl(op.logo_url);
    const showLogo = op.show_logo !== false;
    if (logoUrl && showLogo) {
      const h = C.clamp(Number(op.logo_height) || 40, 24, 140);
      logo.src = logoUrl;
      logo.style.height = h + "px";
      logo.style.maxWidth = h * 4.8 + "px";
      logo.hidden = false;
      $("hdr-mark").style.display = "none";
    } else {
      logo.hidden = true;
      logo.removeAttribute("src");
      $("hdr-mark").style.display = showLogo ? "" : "none";
    }

    // Screensaver colours and logo.
    // White text on the screensaver, also on its badge: a translucent white on the slide's own
    // translucent white, a quarter of white over the background in all.
    const ssBg = C.darkUntil(C.dimColor(brand.background, 0.45) || C.dimColor(primary, 0.4) || DEFAULT_PRIMARY, (c) => C.contrastRatio(WHITE, C.mixColor(WHITE, c, 0.25)) >= 4.5);
    $("screensaver").style.setProperty("background", ssBg);
    const ssLogo = C.safeImageUrl(brand.logo_url);
    if (ssLogo) {
      $("ss-logo").src = ssLogo;
      $("ss-logo").hidden = false;
      $("ss-mark").style.display = "none";
    } else {
      $("ss-logo").hidden = true;
      $("ss-mark").style.display = "";
    }
  }

  function applySwitches(doc) {
    const b = doc.behavior && typeof doc.behavior === "object" ? doc.behavior : {};
    state.printBadge = b.print_badge !== false;
    state.printMode = b.print && b.print.mode === "label" ? "label" : "badge";
    state.allowReprint = b.allow_reprint !== false;
    state.allowMap = b.allow_map !== false;
    state.allowCpf = b.allow_cpf !== false;
    state.allowCamera = b.allow_camera !== false;
    const wasSelfReg = !!state.selfRegister;
    // Walk-up registration only where the agent accepts it: `allow_self_register` literally true.
    const given = b.self_register && typeof b.self_register === "object" && !Array.isArray(b.self_register);
    state.selfRegister = b.allow_self_register === true ? (given ? b.self_register : {}) : null;
    state.selfRegisterGiven = b.allow_self_register === true && given;
    state.totem = doc.totem && typeof doc.totem === "object" ? doc.totem : null;
    state.selfserve = doc.selfserve && typeof doc.selfserve === "object" ? doc.selfserve : {};
    state.operation = doc.operation && typeof doc.operation === "object" ? doc.operation : {};
    $("btn-keypad").hidden = !state.allowCpf;
    $("btn-camera").hidden = !state.allowCamera;
    $("btn-self-register").hidden = !state.selfRegister;
    $("btn-nao-inscrito").hidden = !state.selfRegister;
    if (wasSelfReg && !state.selfRegister && state.selfRegOpen && typeof Q.closeSelfRegister === "function") Q.closeSelfRegister(true);
    if (typeof Q.updateMapButton === "function") Q.updateMapButton();
    return b;
  }

  Q.applyProfile = function (doc) {
    const d = doc && typeof doc === "object" && !Array.isArray(doc) ? doc : {};
    state.profile = d;
    try {
      applyLook(d);
    } catch (e) {
      console.error("kiosk look:", e);
    }
    try {
      const b = applySwitches(d);
      const mode = typeof d.totem_mode === "string" && d.totem_mode ? d.totem_mode : typeof b.totem_mode === "string" && b.totem_mode ? b.totem_mode : state.totem && state.totem.kind === "balcao" ? "staff" : "";
      if (mode) Q.setTotemMode(mode, false);
      if (WELCOME_STYLES.includes(b.welcome_style)) {
        state.welcomeStyle = b.welcome_style;
        store(KEYS.welcome, state.welcomeStyle);
      }
      if (typeof b.welcome_phrase === "string") {
        state.customPhrase = b.welcome_phrase;
        store(KEYS.phrase, state.customPhrase);
      }
      // The texts are drawn again in any case (the profile's own texts may have changed), in the
      // visitor's language unless the panel has just changed the kiosk's and nobody is mid-visit.
      const lang = typeof b.language === "string" && b.language ? TX.lang(b.language) : "";
      const changed = lang !== state.profileLang;
      state.profileLang = lang;
      if (lang && changed && nobodyInFlow()) Q.setTotemLanguage(lang);
      else Q.setTotemLanguage(state.lang, state.lang !== state.homeLang);

      const ss = C.screensaverSettings(d);
      state.showcase = ss;
      store(KEYS.showcase, JSON.stringify(ss));
      $("ss-event").hidden = ss.show_event_info === false;
      $("ss-clock").hidden = ss.show_clock === false;
      drawShowcaseChrome();
      if (saver.running) {
        if (ss.enabled === false) Q.stopScreensaver();
        else drawSlide(saver.index, true);
      } else {
        Q.scheduleIdleScreensaver();
      }
    } catch (e) {
      console.error("kiosk profile:", e);
    }
  };

  Q.fetchShowcaseConfig = async function () {
    try {
      const r = await Q.agentRequest("/api/v1/kiosk-config", { timeout: Timing.profileTimeout });
      if (!r.ok || !r.data || typeof r.data !== "object") return false;
      const d = r.data;
      const s = state.settings;
      if (typeof d.event_name === "string" && d.event_name) s.eventName = d.event_name;
      if (typeof d.event_location === "string" && d.event_location) s.eventLocation = d.event_location;
      if (typeof d.event_id === "string" && d.event_id) s.eventId = d.event_id;
      updateHeader();
      Q.applyProfile(d.kiosk_config && typeof d.kiosk_config === "object" ? d.kiosk_config : {});
      return true;
    } catch (_) {
      return false;
    }
  };

  // ---- Live stream ----
  let live = null;
  Q.openLiveStream = function () {
    if (live) live.close();
    live = null;
    if (typeof EventSource !== "function") return;
    try {
      live = new EventSource(Q.agentBase() + "/api/v1/live?agent_key=" + encodeURIComponent(state.settings.agentKey || ""));
    } catch (_) {
      live = null;
      return;
    }
    const parse = (e) => {
      try {
        return JSON.parse(e.data);
      } catch (_) {
        return null;
      }
    };
    live.addEventListener("connected", () => Q.appendDiagLog("Conectado em tempo real ao Agente local."));
    live.addEventListener("kiosk_config_updated", (e) => {
      const d = parse(e);
      if (d && d.kiosk_config && typeof d.kiosk_config === "object") Q.applyProfile(d.kiosk_config);
      else Q.fetchShowcaseConfig();
      Q.appendDiagLog("Modo Descanso atualizado em tempo real!");
    });
    live.addEventListener("map_updated", () => {
      Q.appendDiagLog("Mapa do evento atualizado em tempo real!");
      if (typeof Q.kioskMapLoad === "function") Q.kioskMapLoad();
    });
  };

  // ---- USB watch ----
  let usbNoticeTimer = 0;
  let usbNoticeDrawing = null; // the notice's text as a function of the language table
  function drawUsbNotice() {
    if (usbNoticeDrawing) $("usb-notice").textContent = usbNoticeDrawing(Q.T());
  }
  function usbNotice(tone, text, ms) {
    const el = $("usb-notice");
    clearTimeout(usbNoticeTimer);
    el.dataset.tone = tone;
    usbNoticeDrawing = text;
    drawUsbNotice();
    el.hidden = false;
    if (ms) usbNoticeTimer = setTimeout(() => (el.hidden = true), ms);
  }
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));

  async function usbWatch() {
    let since = 0;
    let baseline = true;
    for (;;) {
      try {
        const q = "?since=" + since + "&wait=" + (baseline ? 0 : Timing.usbWaitSeconds);
        const r = await Q.agentRequest("/api/v1/usb/events" + q, { timeout: Timing.usbTimeout });
        if (r.status === 401) {
          await Q.keyRecovery();
          await wait(Timing.usbAfter401);
          continue;
        }
        if (!r.ok || !r.data) throw new Error("usb");
        const seq = Number(r.data.seq) || 0;
        if (seq < since) {
          // The agent restarted: its counter began again.
          since = 0;
          baseline = true;
          continue;
        }
        since = seq;
        const events = Array.isArray(r.data.events) ? r.data.events : [];
        if (!baseline && events.length) {
          for (const ev of events) {
            const p = (ev && ev.printer) || {};
            const given = (p && p.display_name) || "";
            Q.appendDiagLog("Evento USB: " + ev.type + " (" + (given || "Impressora") + ")");
            const says = (key) => (T) => C.fillText(T[key], { name: given || T.usbPrinter });
            if (ev.type === "connected") usbNotice("green", says("usbConnected"), Timing.usbNotice);
            else if (ev.type === "identified") usbNotice("green", says("usbIdentified"), Timing.usbNotice);
            else if (ev.type === "disconnected") usbNotice("red", says("usbDisconnected"), 0);
          }
          setTimeout(Q.refreshAgentStatus, Timing.usbStatusDelay);
        }
        baseline = false;
      } catch (_) {
        await wait(Timing.usbRetry);
      }
    }
  }
  Q.startUsbWatch = () => {
    usbWatch();
  };

  // ---- Screensaver ----
  const saver = { running: false, index: 0, idleTimer: 0, slideTimer: 0, clockTimer: 0, slides: [] };
  Q.saver = saver;

  function idleScreenShowing() {
    return !$("idle").hidden;
  }

  Q.scheduleIdleScreensaver = function () {
    clearTimeout(saver.idleTimer);
    if (state.showcase.enabled === false) return;
    saver.idleTimer = setTimeout(() => {
      const st = state.lastStatus;
      if (idleScreenShowing() && !state.setupOpen && st && st.paired === true && !state.busy && !state.mapOpen && !state.selfRegOpen) {
        Q.startScreensaver();
      } else {
        Q.scheduleIdleScreensaver();
      }
    }, C.idleDelayMs(state.showcase));
  };

  function drawShowcaseChrome() {
    const ss = state.showcase;
    const T = Q.T();
    $("ss-event-name").textContent = state.settings.eventName || T.ssEventName;
    $("ss-event-location").textContent = state.settings.eventLocation || T.ssEventLocation;
    $("ss-cta-title").textContent = C.ctaText(ss.cta_text, T);
    $("ss-cta-sub").textContent = typeof ss.cta_subtext === "string" && ss.cta_subtext.trim() ? ss.cta_subtext : T.ssCtaSub;
  }

  function drawClock() {
    $("ss-clock").textContent = new Date().toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit" });
  }

  function text(v) {
    return typeof v === "string" ? v : typeof v === "number" ? String(v) : "";
  }

  // Draws slide `i`; `keepTimer` redraws in place (a profile refresh) without restarting its time.
  function drawSlide(i, keepTimer) {
    const T = Q.T();
    saver.slides = C.showcaseSlides(state.showcase, state.settings.eventName, state.settings.eventLocation, state.printMode === "label", T);
    if (i >= saver.slides.length) i = 0;
    saver.index = i;
    const s = saver.slides[i];
    $("ss-slide-badge").textContent = text(s.badge) || text(s.tag) || (s.type === "schedule" ? T.ssBadgeSchedule : T.ssBadgeDefault);
    $("ss-slide-title").textContent = text(s.title) || state.settings.eventName || T.ssWelcomeTitle;
    $("ss-slide-subtitle").textContent = text(s.subtitle) || text(s.description);
    const list = $("ss-slide-items");
    list.replaceChildren();
    const items = Array.isArray(s.items) ? s.items.slice(0, 6) : [];
    for (const it of items) {
      if (!it || typeof it !== "object") continue;
      const li = document.createElement("li");
      const b = document.createElement("b");
      b.textContent = text(it.time) || text(it.label);
      const sp = document.createElement("span");
      sp.textContent = [text(it.title) || text(it.value), text(it.speaker) || text(it.subtitle)].filter(Boolean).join(" · ");
      li.append(b, sp);
      list.append(li);
    }
    $("ss-slide-highlight").textContent = items.length ? "" : text(s.highlight);
    const img = C.safeImageUrl(text(s.image_url) || text(s.image));
    if (img) {
      $("ss-image").src = img;
      $("ss-image").hidden = false;
      $("ss-bg").src = img;
      $("ss-bg").hidden = false;
      $("ss-pass").hidden = true;
    } else {
      $("ss-image").hidden = true;
      $("ss-image").removeAttribute("src");
      $("ss-bg").hidden = true;
      $("ss-bg").removeAttribute("src");
      $("ss-pass").hidden = false;
    }
    const ms = C.slideDelayMs(s, state.showcase);
    const prog = $("ss-progress");
    prog.replaceChildren();
    saver.slides.forEach((_, k) => {
      const btn = document.createElement("button");
      btn.type = "button";
      btn.setAttribute("aria-label", String(k + 1));
      btn.className = k < i ? "past" : k === i ? "current" : "";
      const track = document.createElement("span");
      track.append(document.createElement("i"));
      btn.append(track);
      btn.addEventListener("click", (e) => {
        e.stopPropagation();
        drawSlide(k);
      });
      prog.append(btn);
    });
    prog.style.setProperty("--slide-ms", ms + "ms");
    if (keepTimer && saver.slideTimer) return;
    clearTimeout(saver.slideTimer);
    saver.slideTimer = setTimeout(() => {
      saver.slideTimer = 0;
      drawSlide((saver.index + 1) % saver.slides.length);
    }, ms);
  }

  Q.startScreensaver = function () {
    if (saver.running || state.busy) return;
    // The next person is met in the kiosk's language, not in the one the last visitor picked.
    Q.applyProfileLanguage();
    saver.running = true;
    clearTimeout(saver.idleTimer);
    drawShowcaseChrome();
    drawClock();
    saver.clockTimer = setInterval(drawClock, Timing.clockEvery);
    $("screensaver").hidden = false;
    drawSlide(0);
  };

  Q.stopScreensaver = function () {
    if (!saver.running) return;
    Q.applyProfileLanguage();
    saver.running = false;
    clearTimeout(saver.slideTimer);
    saver.slideTimer = 0;
    clearInterval(saver.clockTimer);
    $("screensaver").hidden = true;
    Q.scheduleIdleScreensaver();
    if (typeof Q.focusCodeField === "function") Q.focusCodeField();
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
      drawSlide((saver.index - 1 + saver.slides.length) % saver.slides.length);
    });
    $("ss-next").addEventListener("click", (e) => {
      e.stopPropagation();
      drawSlide((saver.index + 1) % saver.slides.length);
    });
    for (const type of ["pointerdown", "keydown", "touchstart"]) {
      document.addEventListener(type, () => {
        if (!saver.running) Q.scheduleIdleScreensaver();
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
