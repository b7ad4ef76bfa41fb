// The kiosk's link to the agent: the request function, key recovery, and the status polling that
// drives the printer indicator and the banner.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const Timing = Q.ShellTiming;
  const $ = (id) => document.getElementById(id);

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
      Q.saveSettings();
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
    Q.updateHeader();
    $("btn-gear").hidden = st.paired === true;
    showView((T) => C.statusView(st, T));
    if (typeof Q.onStatus === "function") Q.onStatus(st);
  };
})();
