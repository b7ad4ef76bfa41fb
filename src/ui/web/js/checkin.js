// The check-in and the reprint: the printed-name chooser, the call with its deadline and retries,
// what its answer shows (the outcomes), the return to idle, and the wiring of the check-in screens
// (their shared parts in checkin_screens.js, the code capture in checkin_reader.js, the keypad,
// camera and search in checkin_search.js, the confirmation in checkin_confirm.js). One check-in at
// a time (`busy`).
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);
  const K = Q.checkinScreens;
  const { Timing, field, mirror, wait, search, job, show, hideMessage, isTextField, drawMessage } = K;

  let resetTimer = 0;

  // ---- Return to idle ----
  function doReset() {
    K.holdBurstAtReturn();
    // Leaving for idle by any way (the mode pill, a setting, the screensaver) ends an open name
    // chooser as a cancel, so the check-in waiting on it ends and clears `busy`.
    if (chooserDone) chooserDone({ cancel: true });
    K.stopFollowing();
    job.participant = null;
    K.clearReader();
    K.stopCamera();
    search.open = false;
    search.qrSeq++;
    hideMessage();
    show("idle");
    Q.applyProfileLanguage();
    const f = field();
    const m = mirror();
    f.value = "";
    m.value = "";
    f.disabled = false;
    m.disabled = false;
    Q.focusCodeField();
    Q.scheduleIdleScreensaver();
  }

  Q.resetToIdle = function (delay) {
    clearTimeout(resetTimer);
    if (!delay || delay <= 0) doReset();
    else resetTimer = setTimeout(doReset, delay);
  };
  function cancelPendingReset() {
    clearTimeout(resetTimer);
  }

  // ---- Printed-name chooser ----
  let chooserDone = null;
  function showChooser(options) {
    return new Promise((resolve) => {
      const list = $("chooser-options");
      list.replaceChildren();
      const timer = setTimeout(() => finish({ cancel: true }), Timing.chooserWait);
      function finish(v) {
        clearTimeout(timer);
        chooserDone = null;
        resolve(v);
      }
      chooserDone = finish;
      for (const o of options) {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = o.name;
        b.addEventListener("click", () => finish({ name: o.name }));
        list.append(b);
      }
      show("chooser");
    });
  }

  // Asks the agent which names may be printed; {} means the full name, {cancel} nothing.
  async function choosePrintName(code, reprint) {
    if (!state.printBadge || !code) return {};
    let r;
    try {
      r = await Q.agentRequest("/api/v1/checkin/preview", { method: "POST", body: { code }, timeout: Timing.previewTimeout });
    } catch (_) {
      return {};
    }
    const d = r.data;
    if (!r.ok || !d || d.status !== "success") return {};
    const options = (Array.isArray(d.name_options) ? d.name_options : []).filter((o) => o && typeof o.name === "string" && o.name.trim());
    if (options.length < 2) return {};
    if (d.checked_in === true && !reprint) return {};
    const pick = await showChooser(options);
    if (pick.cancel) return pick;
    return typeof d.name === "string" && pick.name === d.name ? {} : pick;
  }

  function enterBusy() {
    Q.stopScreensaver();
    state.busy = true;
    cancelPendingReset();
    K.clearReader();
    const f = field();
    f.value = "";
    f.disabled = true;
    mirror().value = "";
    mirror().disabled = true;
    K.stopCamera();
    search.open = false;
    hideMessage();
    show("processing");
  }

  function fail(text, delay) {
    Q.showStatusMessage(text, "red");
    show(null);
    Q.resetToIdle(delay);
  }

  // ---- Calls that can print ----
  // A call that may put a badge or a label on the printer tells the agent, in
  // "X-Request-Deadline", the moment after which it must not act on it: `deadlineMargin` before
  // the page stops waiting, so what the agent did in time still reaches the page. Past it the
  // page has told the person something else (the desk, try again): a print then is a second badge.
  Q.printRequest = function (path, opts) {
    const o = Object.assign({}, opts);
    const deadline = Date.now() + (o.timeout || 5000) - Timing.deadlineMargin;
    o.headers = Object.assign({}, o.headers, { "X-Request-Deadline": String(deadline) });
    return Q.agentRequest(path, o);
  };

  // ---- Check-in ----
  Q.executeCheckin = async function (code) {
    if (state.busy) return;
    enterBusy();
    try {
      const choice = await choosePrintName(code, false);
      if (choice.cancel) {
        Q.resetToIdle(0);
        return;
      }
      show("processing");
      const body = { code, auto_print: state.printBadge };
      if (choice.name) body.print_name = choice.name;
      let r = null;
      for (let attempt = 1; attempt <= Timing.checkinAttempts; attempt++) {
        try {
          r = await Q.printRequest("/api/v1/checkin", { method: "POST", body, timeout: Timing.checkinTimeout });
        } catch (_) {
          r = null;
        }
        // An answer ends the check-in, except one saying the agent came to it too late and stored
        // nothing: that attempt is as good as lost.
        if (r && !C.checkinTooLate(r.status, r.data)) break;
        if (attempt < Timing.checkinAttempts) await wait(Timing.attemptGap);
      }
      if (!r) {
        fail((T) => T.checkinUnavailable, Timing.unavailableDelay);
        return;
      }
      const flags = { allowReprint: state.allowReprint, printBadge: state.printBadge };
      const answer = r;
      const outcome = (T) => C.checkinOutcome(answer.status, answer.data, flags, T);
      const out = outcome(Q.T());
      if (out.kind === "confirm") {
        K.showConfirmation(out.participant, out.job);
        return;
      }
      if (out.recover) await Q.keyRecovery();
      show(null);
      const reprintOf = out.reprint;
      Q.showStatusMessage((T) => outcome(T).text, out.tone, reprintOf ? { label: (T) => T.btnReprint, run: () => Q.startReprint(reprintOf) } : null);
      Q.resetToIdle(out.delay);
    } catch (e) {
      console.error("check-in:", e);
      fail((T) => T.checkinFailed, Timing.unavailableDelay);
    } finally {
      state.busy = false;
      Q.drawStatusTexts();
    }
  };

  // ---- Reprint ----
  Q.startReprint = async function (participant) {
    if (state.busy || !participant) return;
    enterBusy();
    try {
      const choice = await choosePrintName(participant.qr_code, true);
      if (choice.cancel) {
        Q.resetToIdle(0);
        return;
      }
      show("processing");
      const body = { participant_id: participant.id };
      if (choice.name) body.print_name = choice.name;
      let r;
      try {
        r = await Q.printRequest("/api/v1/reprint", { method: "POST", body, timeout: Timing.reprintTimeout });
      } catch (_) {
        fail((T) => T.reprintUnavailable, Timing.unavailableDelay);
        return;
      }
      if (r.status === 202 && r.data && r.data.job) {
        K.showConfirmation(r.data.participant || participant, r.data.job);
        return;
      }
      const err = r.data && typeof r.data.error === "string" && r.data.error ? r.data.error : (T) => T.reprintFailed;
      fail(err, Timing.unavailableDelay);
    } catch (e) {
      console.error("reprint:", e);
      fail((T) => T.reprintFailed, Timing.unavailableDelay);
    } finally {
      state.busy = false;
    }
  };

  // ---- Wiring ----
  Q.wireParticipantButtons = function () {
    $("btn-inscrito").addEventListener("click", () => {
      if (!state.busy) K.openSearch();
    });
    $("btn-nao-inscrito").addEventListener("click", () => {
      if (state.busy) return;
      if (typeof Q.openSelfRegister === "function") Q.openSelfRegister();
    });
  };

  Q.updateMapButton = function () {
    const available = typeof Q.mapAvailable === "function" && Q.mapAvailable();
    $("btn-map").hidden = !(state.allowMap && available);
  };

  Q.wireCheckin = function () {
    K.wireReader();
    K.wireSearch();
    $("btn-map").addEventListener("click", () => {
      if (typeof Q.kioskMapOpen === "function") Q.kioskMapOpen();
    });
    $("btn-self-register").addEventListener("click", () => {
      if (!state.busy && typeof Q.openSelfRegister === "function") Q.openSelfRegister();
    });

    $("chooser-cancel").addEventListener("click", () => {
      if (chooserDone) chooserDone({ cancel: true });
    });
    $("confirm-done").addEventListener("click", () => Q.resetToIdle(0));
    $("confirm-retry").addEventListener("click", K.retryJob);

    // A tap on empty space gives the focus back to the code field.
    document.addEventListener("pointerup", (e) => {
      if (!isTextField(e.target) && !(e.target.closest && e.target.closest("button"))) Q.focusCodeField();
    });
    window.addEventListener("focus", Q.focusCodeField);
    Q.redrawOnLanguage(redrawTexts);
  };

  // A new language: what these screens show now is drawn again in it.
  function redrawTexts() {
    if (!$("message").hidden) drawMessage();
    if (search.open) K.drawSearch();
    if (!$("confirm").hidden) {
      K.drawPerson(job.participant || {});
      const v = job.view ? job.view(Q.T()) : null;
      if (v && !v.keep) K.drawJobView(v);
    }
  }
})();
