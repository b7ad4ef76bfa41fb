// The kiosk configuration ("profile"): its switches and page-wide values, its application to the
// page, its refresh from the agent and the live stream that pushes it.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const Timing = Q.ShellTiming;
  const $ = (id) => document.getElementById(id);
  const TX = window.QuilloraTexts;
  const { KEYS, store } = Q.storage;

  // ---- Profile ----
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
      Q.applyLook(d);
    } catch (e) {
      console.error("kiosk look:", e);
    }
    try {
      const b = applySwitches(d);
      const mode = typeof d.totem_mode === "string" && d.totem_mode ? d.totem_mode : typeof b.totem_mode === "string" && b.totem_mode ? b.totem_mode : state.totem && state.totem.kind === "balcao" ? "staff" : "";
      if (mode) Q.setTotemMode(mode, false);
      if (Q.WELCOME_STYLES.includes(b.welcome_style)) {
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
      if (lang && changed && Q.nobodyInFlow()) Q.setTotemLanguage(lang);
      else Q.setTotemLanguage(state.lang, state.lang !== state.homeLang);

      const ss = C.screensaverSettings(d);
      state.showcase = ss;
      store(KEYS.showcase, JSON.stringify(ss));
      $("ss-event").hidden = ss.show_event_info === false;
      $("ss-clock").hidden = ss.show_clock === false;
      Q.drawShowcaseChrome();
      if (Q.saver.running) {
        if (ss.enabled === false) Q.stopScreensaver();
        else Q.drawSlide(Q.saver.index, true);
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
      Q.updateHeader();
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
})();
