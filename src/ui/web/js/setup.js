// The kiosk's own setup assistant (name and mode, printer, pairing by code, welcome and language),
// the technicians' diagnostics panel and the label font-size screen. Opened with the gear, which
// shows only while the agent reports the kiosk as not paired.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);
  const el = Q.el;

  const Timing = {
    mediaTimeout: 4000,
    mediaEvery: 5000, // the print plan line is read at most this often
    testPrintTimeout: 6000,
    calibrateTimeout: 6000,
    discoverTimeout: 5000,
    pairTimeout: 95000, // pairing waits for the first synchronisation
    onboardingTimeout: 4000,
    fontsTimeout: 6000,
    previewDelay: 180,
    successPause: 1100,
  };
  Q.SetupTiming = Timing;

  const DEFAULT_NAME = "Totem Entrada Principal";
  const DEFAULT_AGENT = "http://127.0.0.1:8080";
  const NO_ANSWER = "O programa do totem não respondeu. Tente de novo em instantes.";

  let step = 1;
  let mediaReadAt = -Infinity;
  let selectedMode = "participant";
  let chosen = { lang: "pt", orientation: "horizontal", style: "neutral" };

  const errText = (r, fallback) => (r && r.data && typeof r.data.error === "string" && r.data.error ? r.data.error : fallback);
  const isOk = (r) => r && r.status >= 200 && r.status < 300;

  function say(id, text, tone) {
    const m = $(id);
    if (text == null) {
      m.hidden = true;
      m.textContent = "";
      return;
    }
    m.textContent = text;
    m.dataset.tone = tone || "info";
    m.hidden = false;
  }

  // ---- Opening and steps ----
  Q.openSetup = function () {
    if (state.setupOpen) return;
    Q.stopScreensaver();
    state.setupOpen = true;
    $("code-field").blur();
    const s = state.settings;
    const host = state.lastStatus && typeof state.lastStatus.hostname === "string" ? state.lastStatus.hostname : "";
    const stored = String(s.hostname || "");
    $("setup-name").value = stored && stored.toLowerCase() !== host.toLowerCase() ? stored : DEFAULT_NAME;
    $("setup-event").value = s.eventId || "";
    $("setup-agent").value = C.isHttpUrl(s.printerUrl) ? s.printerUrl : DEFAULT_AGENT;
    $("setup-key").value = s.agentKey || "";
    $("setup-code").value = "";
    say("setup-msg", null);
    say("printer-msg", null);
    say("setup-cloud-msg", null);
    selectedMode = state.mode;
    chosen = { lang: state.lang, orientation: state.orientation, style: state.welcomeStyle };
    $("setup-phrase").value = state.customPhrase || "";
    $("setup").hidden = false;
    goStep(1);
    fillFromStatus(state.lastStatus);
    drawLog(Q.diagLines);
  };

  function closeSetup() {
    $("setup").hidden = true;
    $("fonts").hidden = true;
    state.setupOpen = false;
    Q.scheduleIdleScreensaver();
    Q.focusCodeField();
    if (typeof Q.kioskMapLoad === "function") Q.kioskMapLoad();
  }

  function goStep(n) {
    step = n;
    document.querySelectorAll("#setup .setup-step").forEach((s) => (s.hidden = Number(s.dataset.step) !== n));
    document.querySelectorAll("#setup-steps [data-step]").forEach((b) => {
      const k = Number(b.dataset.step);
      b.dataset.state = k === n ? "current" : k < n ? "done" : "later";
    });
    if (n === 2) readPrintPlan();
    if (n === 4) drawWelcome();
    drawModes();
  }

  function drawModes() {
    document.querySelectorAll("#setup .mode-option").forEach((b) => b.classList.toggle("active", b.dataset.mode === selectedMode));
  }

  // ---- Cards that follow the status ----
  function fillFromStatus(st) {
    const usb = (st && st.usb) || {};
    const active = usb.active && typeof usb.active === "object" ? usb.active : null;
    const printer = (st && st.printer) || {};
    const ready = !!active || printer.ready === true;
    $("printer-ready").hidden = !ready;
    $("printer-wait").hidden = ready;
    $("printer-ready-name").textContent = (active && active.display_name) || printer.name || "Impressora USB";
    if (st && typeof st.cloud_url === "string" && st.cloud_url) {
      $("setup-cloud-summary").textContent = "(" + st.cloud_url + ")";
      // Shown, never sent: a pairing names only the cloud the operator typed, not one that a
      // program on this computer may have moved the kiosk to.
      $("setup-cloud").placeholder = st.cloud_url;
    }
    const rows = C.diagRows(st);
    $("diag-agent").textContent = rows.agent[0];
    $("diag-agent").dataset.tone = rows.agent[1];
    $("diag-data").textContent = rows.data;
    $("diag-usb").textContent = rows.usb;
    $("diag-language").textContent = rows.language;
    $("diag-event").textContent = rows.event;
    $("diag-sensors").textContent = rows.sensors;
  }

  async function readPrintPlan() {
    const now = Date.now();
    if (now - mediaReadAt < Timing.mediaEvery) return;
    mediaReadAt = now;
    const line = $("print-plan");
    try {
      const r = await Q.agentRequest("/api/v1/printer/media", { timeout: Timing.mediaTimeout });
      const d = r.data;
      const cfg = d && d.config && typeof d.config === "object" ? d.config : null;
      if (r.ok && d && d.managed_by_panel === true && cfg) {
        line.textContent = "Definido no painel: " + (cfg.mode === "label" ? "Etiqueta para colar" : "Direto no crachá") + " · " + Number(cfg.width_mm) + " × " + Number(cfg.height_mm) + " mm";
        line.hidden = false;
        return;
      }
    } catch (_) {
      /* no line */
    }
    line.hidden = true;
  }

  // ---- Printer step ----
  async function printerCall(path, timeout, progress, okText, failText, accepted) {
    say("printer-msg", progress);
    let r;
    try {
      r = await Q.agentRequest(path, { method: "POST", timeout });
    } catch (_) {
      say("printer-msg", NO_ANSWER, "error");
      return;
    }
    if (r.ok || (accepted && r.status === 202)) say("printer-msg", okText, "ok");
    else say("printer-msg", accepted ? errText(r, failText) : failText, "error");
  }

  // ---- Event step ----
  function setCode(v) {
    $("setup-code").value = C.formatPairCode(v);
  }
  function buildCodeKeys() {
    const box = $("setup-code-keys");
    const rows = [C.PAIR_ALPHABET.slice(0, 8), C.PAIR_ALPHABET.slice(8, 19), C.PAIR_ALPHABET.slice(19)];
    for (const r of rows) box.append(el("div", { class: "row" }, ...[...r].map((ch) => el("button", { type: "button", "data-k": ch, text: ch }))));
    box.append(el("div", { class: "row" }, el("button", { type: "button", "data-k": "clear", text: "Limpar" }), el("button", { type: "button", "data-k": "back", text: "Apagar ⌫" })));
    box.addEventListener("click", (e) => {
      const b = e.target.closest("button[data-k]");
      if (!b) return;
      const raw = $("setup-code").value.replace("-", "");
      if (b.dataset.k === "clear") setCode("");
      else if (b.dataset.k === "back") setCode(raw.slice(0, -1));
      else if (raw.length < 8) setCode(raw + b.dataset.k);
    });
  }

  async function testCloud() {
    const typed = $("setup-cloud").value.trim();
    say("setup-cloud-msg", "Testando conexão com o servidor...");
    let r;
    try {
      r = await Q.agentRequest("/api/v1/cloud/discover", { method: "POST", body: { cloud_url: typed }, timeout: Timing.discoverTimeout });
    } catch (_) {
      say("setup-cloud-msg", "✕ Erro de comunicação com o serviço local do totem.", "error");
      return;
    }
    const d = r.data;
    if (r.ok && d && d.reachable === true) {
      const answered = typeof d.cloud_url === "string" && d.cloud_url ? d.cloud_url : typed;
      const ms = " (" + Number(d.latency_ms) + "ms)";
      // The agent falls back to other addresses (a node, the saved one, a development server on this
      // computer): a typo must not read as a success because one of those answered.
      // Compared as the agent stores them ("http://h:1/../" is "http://h:1").
      const same = (u) => {
        let t = u.trim();
        try {
          const p = new URL(t);
          t = p.origin + p.pathname;
        } catch (_) {
          /* compared as typed */
        }
        return t.replace(/\/+$/, "").toLowerCase();
      };
      if (!typed || same(answered) === same(typed)) {
        say("setup-cloud-msg", "✓ Servidor alcançado com sucesso!" + ms, "ok");
      } else {
        say("setup-cloud-msg", "✕ " + typed + " não respondeu. Quem respondeu foi " + answered + ms + ", que o totem passa a usar. Confira o endereço digitado.", "error");
      }
      $("setup-cloud-summary").textContent = "(" + answered + ")";
    } else if (r.status === 400 && errText(r, "")) {
      // The agent reached the cloud and refused it (it could not receive the kiosk's token): its reason.
      say("setup-cloud-msg", "✕ " + errText(r, ""), "error");
    } else say("setup-cloud-msg", "✕ Não foi possível alcançar o servidor informado. Verifique IP e porta.", "error");
  }

  // ---- Save or pair ----
  function applyModeChoice() {
    Q.setTotemMode(selectedMode, true);
  }

  Q.saveOrPairSetup = async function (pair) {
    const s = state.settings;
    const name = $("setup-name").value.trim() || DEFAULT_NAME;
    const code = $("setup-code").value.trim();
    const eventId = $("setup-event").value.trim();
    // Only a web address may receive the agent key; anything else leaves the address in use.
    const typedAgent = $("setup-agent").value.trim() || DEFAULT_AGENT;
    if (C.isHttpUrl(typedAgent)) s.printerUrl = typedAgent;
    else $("setup-agent").value = s.printerUrl;
    Q.saveSettings();
    let key = $("setup-key").value.trim() || s.agentKey;
    if (!key) {
      await Q.keyRecovery();
      key = s.agentKey;
    }
    if (!key) {
      say("setup-msg", "Não foi possível obter a chave automaticamente. Verifique se o serviço local está ativo.", "error");
      return;
    }
    s.hostname = name;
    s.eventId = eventId;
    s.agentKey = key;
    Q.saveSettings();
    applyModeChoice();
    Q.updateHeader();
    if (pair || code) {
      if (!code) {
        say("setup-msg", "Digite o código de ativação de 8 dígitos exibido no painel.", "error");
        return;
      }
      say("setup-msg", "Conectando ao evento e sincronizando credenciais...");
      Q.appendDiagLog("Iniciando conexão com código " + code + "...");
      let r;
      try {
        r = await Q.agentRequest("/api/v1/pair", {
          method: "POST",
          body: { pairing_code: code, event_id: eventId, hostname: name, cloud_url: $("setup-cloud").value.trim() },
          timeout: Timing.pairTimeout,
        });
      } catch (_) {
        say("setup-msg", "Serviço local indisponível em " + s.printerUrl, "error");
        return;
      }
      const d = r.data && typeof r.data === "object" ? r.data : {};
      if (!r.ok || d.success !== true) {
        const detail = typeof d.error === "string" && d.error ? d.error : "HTTP " + r.status;
        say("setup-msg", "Não foi possível conectar: " + detail, "error");
        Q.appendDiagLog("Erro na conexão: " + detail);
        return;
      }
      const data = d.data && typeof d.data === "object" ? d.data : {};
      if (typeof data.event_id === "string" && data.event_id) {
        s.eventId = data.event_id;
        $("setup-event").value = data.event_id;
      }
      if (typeof data.event_name === "string") s.eventName = data.event_name;
      const shown = (typeof data.edge_url === "string" && data.edge_url) || (typeof d.cloud_url === "string" && d.cloud_url) || "";
      if (shown) $("setup-cloud-summary").textContent = "(" + shown + ")";
      Q.saveSettings();
      Q.updateHeader();
      await Q.fetchShowcaseConfig();
      if (typeof d.initial_sync_error === "string" && d.initial_sync_error) {
        say("setup-msg", "Totem conectado, sincronizando dados em segundo plano (" + d.initial_sync_error + ").", "error");
        return;
      }
      const kioskName = typeof data.name === "string" && data.name ? data.name : "Totem";
      say("setup-msg", "“" + kioskName + "” conectado ao evento, já com as configurações do painel (" + (data.kind === "balcao" ? "balcão da recepção" : "autoatendimento") + ").", "ok");
      const total = d.stats && Number.isFinite(d.stats.total_participants) ? d.stats.total_participants : "?";
      Q.appendDiagLog("Conexão concluída (" + total + " credenciais sincronizadas).");
      await new Promise((res) => setTimeout(res, Timing.successPause));
    } else {
      try {
        await Q.agentRequest("/api/v1/onboarding/complete", { method: "POST", body: { completed: true, hostname: name }, timeout: Timing.onboardingTimeout });
      } catch (_) {
        /* the outcome does not change what the kiosk does */
      }
    }
    say("setup-msg", null);
    closeSetup();
    await Q.refreshAgentStatus();
    await Q.fetchShowcaseConfig();
    Q.openLiveStream();
  };

  // ---- Welcome step ----
  function drawWelcome() {
    const pick = (box, v) => document.querySelectorAll("#" + box + " [data-v]").forEach((b) => b.classList.toggle("active", b.dataset.v === v));
    pick("setup-langs", chosen.lang);
    pick("setup-orients", chosen.orientation);
    pick("setup-styles", chosen.style);
    $("setup-preview-phrase").textContent = C.welcomePhrase(Q.T(), chosen.style, $("setup-phrase").value.trim());
  }

  function finishSetup() {
    state.welcomeStyle = chosen.style;
    state.customPhrase = $("setup-phrase").value.trim();
    try {
      localStorage.setItem("quillora_totem_welcome_style", state.welcomeStyle);
      localStorage.setItem("quillora_totem_custom_phrase", state.customPhrase);
      localStorage.setItem("quillora_totem_orientation", chosen.orientation);
    } catch (_) {
      /* kept in memory */
    }
    applyModeChoice();
    Q.setTotemLanguage(chosen.lang);
    Q.applyOrientation(chosen.orientation);
    closeSetup();
  }

  // A key recovered meanwhile (a save without one, a refused call) shows in the key field, and a
  // mode set from elsewhere (the profile, the mode pill) moves the choice, so that saving never
  // sends back a stale one.
  Q.onAgentKey = (key) => {
    $("setup-key").value = key || "";
  };
  Q.onMode = (mode) => {
    selectedMode = mode;
    drawModes();
  };

  // ---- Diagnostics ----
  function drawLog(lines) {
    $("diag-log").replaceChildren(...(lines || []).map((l) => el("li", { text: l })));
  }
  Q.onDiagLog = drawLog;

  // ---- Font screen ----
  const ROW_LABELS = { name: "Nome", company: "Empresa", job_title: "Cargo", category: "Categoria", place: "Cidade e assento" };
  const fonts = { scales: C.fontScales(null), layout: "", seq: 0, timer: 0, open: false };

  function fontQuery() {
    const q = new URLSearchParams();
    for (const k of C.FONT_ROWS) q.set(k, String(fonts.scales[k]));
    const sample = $("fonts-sample").value.trim().slice(0, 80);
    if (sample) q.set("sample_name", sample);
    return "?" + q.toString();
  }

  function drawFontRows() {
    const box = $("fonts-rows");
    box.replaceChildren(...C.FONT_ROWS.filter((k) => !(k === "place" && fonts.layout === "event_template")).map((k) => {
      const v = fonts.scales[k];
      const from = v || 100;
      return el("div", { class: "font-row", "data-row": k },
        el("span", { class: "font-label", text: ROW_LABELS[k] }),
        el("button", { type: "button", class: "chip", "data-dir": "-1", "aria-label": "A−", disabled: from <= 50, text: "A−" }),
        el("span", { class: "font-value", text: v ? v + " %" : "Automático" }),
        el("button", { type: "button", class: "chip", "data-dir": "1", "aria-label": "A+", disabled: from >= 200, text: "A+" }));
    }));
  }

  function showPreview(blob) {
    const img = $("fonts-img");
    const prev = img.dataset.objectUrl;
    if (prev) URL.revokeObjectURL(prev);
    // Drawn as a picture: nothing inside the document runs.
    const url = URL.createObjectURL(blob);
    img.dataset.objectUrl = url;
    img.src = url;
    img.hidden = false;
  }

  async function loadPreview(initial) {
    const seq = ++fonts.seq;
    let r;
    try {
      r = await Q.agentRequest("/api/v1/printer/fonts" + (initial ? "" : fontQuery()), { timeout: Timing.fontsTimeout });
    } catch (_) {
      if (seq === fonts.seq && fonts.open) say("fonts-msg", NO_ANSWER, "error");
      return;
    }
    if (seq !== fonts.seq || !fonts.open) return; // overtaken by a newer request
    const d = r.data && typeof r.data === "object" ? r.data : null;
    if (!r.ok || !d || typeof d.svg !== "string" || !d.svg) {
      say("fonts-msg", errText(r, "Não foi possível montar a prévia."), "error");
      return;
    }
    if (initial) fonts.scales = C.fontScales(d.fonts);
    fonts.layout = typeof d.layout === "string" ? d.layout : "";
    showPreview(new Blob([d.svg], { type: "image/svg+xml" }));
    $("fonts-caption").textContent = C.fontCaption(d);
    drawFontRows();
  }

  function previewSoon() {
    clearTimeout(fonts.timer);
    fonts.timer = setTimeout(() => loadPreview(false), Timing.previewDelay);
  }

  function openFonts() {
    fonts.open = true;
    fonts.scales = C.fontScales(null);
    fonts.layout = "";
    $("fonts-sample").value = "";
    say("fonts-msg", null);
    $("fonts-img").hidden = true;
    $("fonts-caption").textContent = "";
    $("fonts").hidden = false;
    drawFontRows();
    loadPreview(true);
  }

  function closeFonts() {
    fonts.open = false;
    fonts.seq++;
    clearTimeout(fonts.timer);
    $("fonts").hidden = true;
  }

  async function fontsCall(path, body, progress, okText, failText) {
    if (progress) say("fonts-msg", progress);
    let r;
    try {
      r = await Q.agentRequest(path, { method: "POST", body, timeout: Timing.fontsTimeout });
    } catch (_) {
      say("fonts-msg", NO_ANSWER, "error");
      return;
    }
    if (isOk(r)) say("fonts-msg", okText, "ok");
    else say("fonts-msg", errText(r, failText), "error");
  }

  // ---- Wiring ----
  Q.wireSetup = function () {
    $("setup-close").addEventListener("click", closeSetup);
    document.querySelectorAll("#setup-steps [data-step]").forEach((b) => b.addEventListener("click", () => goStep(Number(b.dataset.step))));
    document.querySelectorAll("#setup [data-go]").forEach((b) => b.addEventListener("click", () => goStep(Number(b.dataset.go))));
    document.querySelectorAll("#setup-presets button").forEach((b) => b.addEventListener("click", () => ($("setup-name").value = b.textContent)));
    document.querySelectorAll("#setup .mode-option").forEach((b) => b.addEventListener("click", () => {
      selectedMode = b.dataset.mode;
      applyModeChoice();
      drawModes();
    }));
    $("setup-next-1").addEventListener("click", () => {
      const name = $("setup-name").value.trim();
      if (name) {
        state.settings.hostname = name;
        Q.saveSettings();
        Q.updateHeader();
      }
      goStep(2);
    });
    Q.callingButton($("setup-test-print"), () => printerCall("/api/v1/print/test", Timing.testPrintTimeout, "Enviando o teste para a impressora...", "Teste enviado. Confira o que saiu na impressora.", "Não foi possível enviar o teste.", true));
    Q.callingButton($("setup-calibrate"), () => printerCall("/api/v1/printer/calibrate", Timing.calibrateTimeout, "Ajustando a impressora às etiquetas...", "Pronto. A impressora vai avançar algumas etiquetas para se ajustar.", "Não foi possível ajustar agora.", false));
    $("setup-fonts").addEventListener("click", openFonts);
    $("setup-code").addEventListener("input", (e) => setCode(e.target.value));
    // A pasted code may carry more blanks and separators than the field's 9 characters leave
    // room for (" abcd efgh "): it is cleaned whole before the field cuts it.
    $("setup-code").addEventListener("paste", (e) => {
      const text = e.clipboardData ? e.clipboardData.getData("text") : "";
      if (!text) return;
      e.preventDefault();
      const f = e.target;
      setCode(f.value.slice(0, f.selectionStart) + text + f.value.slice(f.selectionEnd));
    });
    buildCodeKeys();
    Q.callingButton($("setup-cloud-test"), testCloud);
    Q.callingButton($("setup-pair"), () => Q.saveOrPairSetup(true));
    Q.callingButton($("setup-save-local"), () => Q.saveOrPairSetup(false));
    for (const [box, key] of [["setup-langs", "lang"], ["setup-orients", "orientation"], ["setup-styles", "style"]]) {
      document.querySelectorAll("#" + box + " [data-v]").forEach((b) => b.addEventListener("click", () => {
        chosen[key] = b.dataset.v;
        if (key === "lang") Q.setTotemLanguage(chosen.lang);
        if (key === "orientation") Q.applyOrientation(chosen.orientation);
        if (key === "style") state.welcomeStyle = chosen.style;
        drawWelcome();
      }));
    }
    $("setup-phrase").addEventListener("input", () => {
      if ($("setup-phrase").value.trim()) chosen.style = "custom";
      state.customPhrase = $("setup-phrase").value.trim();
      drawWelcome();
    });
    $("setup-finish").addEventListener("click", finishSetup);
    $("setup-diag-toggle").addEventListener("click", () => {
      const d = $("setup-diag");
      d.hidden = !d.hidden;
      $("setup-dialog").classList.toggle("two-col", !d.hidden);
      if (!d.hidden) {
        Q.appendDiagLog("Modo Detalhes do Sistema ativado.");
        Q.refreshAgentStatus();
      }
    });
    Q.callingButton($("diag-refresh"), async () => {
      Q.appendDiagLog("Atualizando telemetria manual...");
      await Q.refreshAgentStatus();
    });

    $("fonts-close").addEventListener("click", closeFonts);
    $("fonts").addEventListener("click", (e) => {
      if (e.target === $("fonts")) closeFonts();
    });
    $("fonts-rows").addEventListener("click", (e) => {
      const b = e.target.closest("button[data-dir]");
      if (!b || b.disabled) return;
      const k = b.closest("[data-row]").dataset.row;
      fonts.scales[k] = C.fontStep(fonts.scales[k], Number(b.dataset.dir));
      drawFontRows();
      previewSoon();
    });
    $("fonts-sample").addEventListener("input", previewSoon);
    $("fonts-auto").addEventListener("click", () => {
      fonts.scales = C.fontScales(null);
      drawFontRows();
      previewSoon();
    });
    Q.callingButton($("fonts-sample-print"), () => fontsCall("/api/v1/printer/fonts/sample" + fontQuery(), undefined, "Enviando a amostra para a impressora…", "Amostra enviada. Confira na impressora antes de salvar.", "Não foi possível imprimir agora."));
    Q.callingButton($("fonts-save"), () => {
      const only = Object.fromEntries(Object.entries(fonts.scales).filter(([, v]) => v));
      return fontsCall("/api/v1/printer/fonts", { fonts: only }, "", "Salvo. As próximas etiquetas já saem assim.", "Não foi possível salvar.");
    });
  };

  const prevOnStatus = Q.onStatus;
  Q.onStatus = function (st) {
    if (typeof prevOnStatus === "function") prevOnStatus(st);
    if (state.setupOpen) {
      fillFromStatus(st);
      if (step === 2) readPrintPlan();
    }
  };
})();
