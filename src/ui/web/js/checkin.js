// Check-in screens: code capture (reader, field, keypad, camera, search), the printed-name chooser,
// the check-in call with its retries, the reprint offer, messages and the confirmation screen that
// follows the real state of the print job. One check-in at a time (`busy`).
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);

  // Timings of the check-in screens, in milliseconds.
  const Timing = {
    fieldDelay: 400, // a reader without Enter has finished typing by then
    readerDelay: 380,
    burstGap: 380, // a pause this long ends a reader's burst of keys
    readerKeyGap: 50, // keys closer than this come from a code reader, not a hand
    codeGap: 120, // a pause this long after a reader's burst ends its code: the next key starts another
    checkinTimeout: 8000,
    // Each attempt tells the agent the moment after which it must not commit the check-in: this much
    // before the page stops waiting for that attempt, so an answer committed in time still arrives.
    deadlineMargin: 1000,
    checkinAttempts: 3, // only failed requests are tried again, never an answer
    attemptGap: 400,
    previewTimeout: 4000,
    reprintTimeout: 8000,
    jobTimeout: 4000,
    retryTimeout: 5000,
    eventPageTimeout: 12000,
    qrTimeout: 8000,
    chooserWait: 30000, // the person walked away
    unavailableDelay: 6000,
    noJobDelay: 7000,
    confirmDelay: 30000,
  };
  Q.CheckinTiming = Timing;

  const SCREENS = ["idle", "processing", "keypad", "camera", "search", "chooser", "confirm"];
  const field = () => $("code-field");
  const mirror = () => $("mirror-field");
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));

  let readerBuf = "";
  let readerTimer = 0;
  let fieldTimer = 0;
  let resetTimer = 0;
  let keypadBuf = "";
  const search = { open: false, kind: "cpf", buf: "", qrSeq: 0, qrUrl: "" };
  const job = { id: null, participant: null, pollTimer: 0, startedAt: 0, seq: 0, viewKey: "", view: null };
  let camera = null;

  function show(id) {
    for (const s of SCREENS) $(s).hidden = s !== id;
  }
  function hideMessage() {
    $("message").hidden = true;
    $("message-action").hidden = true;
  }
  function isTextField(el) {
    return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);
  }

  // Code capture is off while a screen covers the idle card: typing there must check nobody in.
  const covered = () => state.setupOpen || state.mapOpen || state.selfRegOpen;
  Q.codeCaptureOff = covered;

  Q.focusCodeField = function () {
    const f = field();
    if (covered()) {
      f.blur();
      return;
    }
    if (!$("idle").hidden && !f.disabled) f.focus({ preventScroll: true });
  };

  // ---- Messages ----
  // A message's texts are plain text (the agent's own words, shown as they came) or functions of
  // the language table (the page's own), drawn again when the language changes.
  const asDrawing = (v) => (typeof v === "function" ? v : () => String(v));
  let messageDrawing = null;
  function drawMessage() {
    if (!messageDrawing) return;
    const T = Q.T();
    $("message-text").textContent = messageDrawing.text(T);
    if (messageDrawing.label) $("message-action-label").textContent = messageDrawing.label(T);
  }

  Q.showStatusMessage = function (text, tone, action) {
    const box = $("message");
    const red = tone === "red" || tone === "error";
    box.dataset.tone = red ? "red" : "amber";
    $("message-icon").firstElementChild.setAttribute("href", red ? "#i-error" : "#i-alert");
    const act = action && typeof action.run === "function";
    messageDrawing = { text: asDrawing(text), label: act ? asDrawing(action.label) : null };
    drawMessage();
    const btn = $("message-action");
    if (act) {
      btn.onclick = () => {
        hideMessage();
        action.run();
      };
      btn.hidden = false;
    } else {
      btn.onclick = null;
      btn.hidden = true;
    }
    box.hidden = false;
  };

  // ---- Return to idle ----
  function stopFollowing() {
    job.seq++;
    clearTimeout(job.pollTimer);
    job.id = null;
  }

  function clearReader() {
    forgetScan();
    readerBuf = "";
    clearTimeout(readerTimer);
    clearTimeout(fieldTimer);
  }

  // A reader types a code as one fast burst of keys. While a message or the confirmation shows,
  // its keys are dropped; a return to idle in the middle of such a burst would take the burst's
  // second half as a code of its own (half a badge, "not found"). So a burst that was being
  // dropped at the return stays dropped to its end: keys count again only after a pause of
  // `burstGap`, and the visitor scans once more.
  //
  // The gaps of a burst are those between the keys' own times (`timeStamp`, when each key reached
  // the page), never between the moments the page got round to them: a page busy for a moment
  // (a long frame, a refresh) handles the keys that waited meanwhile all at once, and a code is
  // still one code. Whether a dropped burst was still going at the return is a matter of the
  // page's own time (`droppedAt`), since the return is no key.
  const burst = { lastKeyAt: -Infinity, droppedAt: -Infinity, dropping: false };
  function onBurstKey(e) {
    const at = e.timeStamp;
    const gap = at - burst.lastKeyAt;
    burst.lastKeyAt = at;
    if (burst.dropping) {
      if (gap < Timing.burstGap) {
        burst.droppedAt = performance.now(); // still the same burst at a later return
        e.preventDefault();
        e.stopPropagation();
        return;
      }
      burst.dropping = false;
    }
    readerKey(e, gap);
  }

  // A reader's burst is a scanned code on every screen that takes one (idle, screensaver, search
  // of any kind, staff keypad, camera): taken whole, trimmed and upper-cased as on the idle screen,
  // never cleaned as a search entry and never added to what was in a field before it. Its keys still reach the screen
  // as they come (a person's typing cannot be told from a reader's first key); the code is taken
  // from the burst itself, so what they did there does not matter once it is taken. A pause ends
  // a code, so two reads in a row are never joined.
  const scanned = { keys: "", fast: false, timer: 0 };
  function takesScans() {
    if (covered() || state.busy) return false;
    return search.open || !$("keypad").hidden || !$("camera").hidden || !$("idle").hidden || Q.saver.running;
  }
  function forgetScan() {
    scanned.keys = "";
    scanned.fast = false;
    clearTimeout(scanned.timer);
  }
  // On the search and the keypad a fast run of keys that those screens keep whole and would send
  // as it is (up to eleven digits on a digits tab, what can still become an address on the e-mail
  // one) reads the same either way, so it stays the person's typing there; one they would clean,
  // cut or refuse (a badge's letters and dashes, a long number, a web address) is a scan.
  function keptAsTyped(keys) {
    if (search.open) return C.searchKeepsTyped(search.kind, keys);
    if (!$("keypad").hidden) return C.keypadKeepsTyped(keys);
    return false;
  }
  function isScan() {
    const keys = scanned.keys.trim();
    return scanned.fast && keys.length >= 4 && !keptAsTyped(keys);
  }
  function takeScan() {
    const code = scanned.keys.trim().toUpperCase();
    forgetScan();
    if (!takesScans()) return;
    Q.stopScreensaver();
    search.open = false;
    Q.executeCheckin(code);
  }
  function readerKey(e, gap) {
    if (!takesScans()) {
      forgetScan();
      return;
    }
    const k = e.key;
    if (k === "Enter") {
      if (!isScan()) {
        forgetScan();
        return;
      }
      e.preventDefault();
      e.stopImmediatePropagation();
      takeScan();
      return;
    }
    if (k.length !== 1 || e.ctrlKey || e.altKey || e.metaKey) return;
    if (gap >= Timing.codeGap) {
      if (isScan()) takeScan(); // the pause ended the previous code; this key is another's
      forgetScan();
    } else if (gap < Timing.readerKeyGap && scanned.keys) {
      scanned.fast = true;
    }
    if (!takesScans()) return;
    scanned.keys += k;
    clearTimeout(scanned.timer);
    if (scanned.fast) armScanEnd();
  }
  // A burst without Enter ends `readerDelay` after its last key. A page held past that moment may
  // have the burst's next keys still waiting to be handled: they get one more short while first.
  function armScanEnd() {
    const due = performance.now() + Timing.readerDelay;
    scanned.timer = setTimeout(() => {
      if (performance.now() - due > Timing.readerKeyGap) scanned.timer = setTimeout(() => isScan() && takeScan(), Timing.readerKeyGap);
      else if (isScan()) takeScan();
    }, Timing.readerDelay);
  }

  function doReset() {
    burst.dropping = performance.now() - burst.droppedAt < Timing.burstGap;
    // Leaving for idle by any way (the mode pill, a setting, the screensaver) ends an open name
    // chooser as a cancel, so the check-in waiting on it ends and clears `busy`.
    if (chooserDone) chooserDone({ cancel: true });
    stopFollowing();
    job.participant = null;
    clearReader();
    stopCamera();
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
    clearReader();
    const f = field();
    f.value = "";
    f.disabled = true;
    mirror().value = "";
    mirror().disabled = true;
    stopCamera();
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
        showConfirmation(out.participant, out.job);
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
        showConfirmation(r.data.participant || participant, r.data.job);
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

  // ---- Confirmation ----
  function drawJobView(v) {
    const box = $("confirm-job");
    box.dataset.tone = v.tone;
    box.dataset.bar = v.bar;
    box.dataset.pulse = v.pulse ? "1" : "0";
    $("confirm-job-title").textContent = v.title;
    $("confirm-job-sub").textContent = v.sub;
    $("confirm-retry").hidden = !v.retry;
  }

  function drawJob(j) {
    const sticker = state.printMode === "label";
    const v = C.jobView(j, Q.T(), sticker);
    if (!v.keep) job.view = (T) => C.jobView(j, T, sticker);
    if (v.keep) {
      stopFollowing();
      if (job.viewKey !== "CANCELED") Q.resetToIdle(v.delay);
      job.viewKey = "CANCELED";
      return true;
    }
    drawJobView(v);
    $("confirm-job").dataset.status = String(j.status || "");
    // The plain "printing" state keeps the delay set on entry; every other state sets its own.
    const key = v.tone + "/" + v.title;
    if (key !== job.viewKey && v.tone !== "blue") Q.resetToIdle(v.delay);
    job.viewKey = key;
    return !!v.final;
  }

  function scheduleJobRead() {
    clearTimeout(job.pollTimer);
    const seq = job.seq;
    job.pollTimer = setTimeout(() => readJob(seq), C.jobPollDelay(Date.now() - job.startedAt));
  }

  async function readJob(seq) {
    const id = job.id;
    if (seq !== job.seq || !id) return;
    let r = null;
    try {
      r = await Q.agentRequest("/api/v1/print/jobs/" + encodeURIComponent(id), { timeout: Timing.jobTimeout });
    } catch (_) {
      r = null;
    }
    if (seq !== job.seq) return; // another job is followed now
    if (r && r.ok && r.data && r.data.job && r.data.job.id === id) {
      if (drawJob(r.data.job)) return;
    }
    scheduleJobRead();
  }

  function followJob(j) {
    stopFollowing();
    job.id = j.id;
    job.startedAt = Date.now();
    job.viewKey = "";
    Q.resetToIdle(Timing.confirmDelay);
    if (!drawJob(j)) scheduleJobRead();
  }

  // The person's data as the agent gave it; what is missing is said in the language in force.
  function drawPerson(person) {
    const T = Q.T();
    $("confirm-name").textContent = (typeof person.name === "string" && person.name) || T.personFallback;
    $("confirm-category").textContent = (typeof person.category === "string" && person.category) || T.categoryFallback;
    $("confirm-company").textContent = C.companyText(person.company) || T.personFallback;
    const role = typeof person.job_title === "string" && person.job_title ? person.job_title : typeof person.role === "string" ? person.role : "";
    $("confirm-role").textContent = role || T.roleFallback;
  }

  function showConfirmation(p, j) {
    const person = p && typeof p === "object" ? p : {};
    job.participant = person;
    $("confirm-welcome").textContent = Q.welcomePhrase();
    drawPerson(person);
    hideMessage();
    show("confirm");
    if (!j || !j.id) {
      stopFollowing();
      const printed = state.printBadge;
      const sticker = state.printMode === "label";
      job.view = (T) =>
        printed
          ? { title: sticker ? T.labelDone : T.printDone, sub: T.printDoneSub, bar: "full", tone: "green" }
          : { title: T.entryDone, sub: T.entryDoneSub, bar: "full", tone: "green" };
      drawJobView(job.view(Q.T()));
      Q.resetToIdle(Timing.noJobDelay);
      return;
    }
    followJob(j);
  }

  async function retryJob() {
    const id = job.id;
    if (!id) return;
    try {
      const r = await Q.printRequest("/api/v1/print/jobs/" + encodeURIComponent(id) + "/retry", { method: "POST", timeout: Timing.retryTimeout });
      if (r.ok && r.data && r.data.job) followJob(r.data.job);
    } catch (_) {
      const base = job.view;
      if (base) job.view = (T) => Object.assign({}, base(T), { title: T.retryUnavailable });
      $("confirm-job-title").textContent = Q.T().retryUnavailable;
    }
  }

  // ---- Document keypad (staff) ----
  function drawKeypad() {
    $("keypad-display").textContent = C.keypadDisplay(keypadBuf);
  }
  function openKeypad() {
    if (state.busy) return;
    keypadBuf = "";
    drawKeypad();
    hideMessage();
    field().blur();
    show("keypad");
  }
  function keypadKey(k) {
    hideMessage(); // a hint is about what was typed before
    if (k === "clear") keypadBuf = "";
    else if (k === "back") keypadBuf = keypadBuf.slice(0, -1);
    else if (/^\d$/.test(k) && keypadBuf.length < C.KEYPAD_MAX) keypadBuf += k;
    drawKeypad();
  }
  function keypadSubmit() {
    if (C.digits(keypadBuf).length < 3) {
      Q.showStatusMessage((T) => T.keypadErrShort, "amber");
      return;
    }
    const code = keypadBuf;
    keypadBuf = "";
    Q.executeCheckin(code);
  }

  // ---- Camera reader (staff) ----
  function stopCamera() {
    const cam = camera;
    camera = null;
    if (cam) {
      try {
        Promise.resolve(cam.stop()).catch(() => {}).then(() => {
          try {
            cam.clear();
          } catch (_) {
            /* already cleared */
          }
        });
      } catch (_) {
        /* not running */
      }
    }
  }
  function openCamera() {
    if (state.busy) return;
    if (typeof window.Html5Qrcode !== "function") {
      Q.showStatusMessage((T) => T.cameraOffline, "red");
      Q.resetToIdle(Timing.unavailableDelay);
      return;
    }
    hideMessage();
    show("camera");
    let cam;
    try {
      cam = new window.Html5Qrcode("camera-reader");
    } catch (_) {
      cameraFailed();
      return;
    }
    camera = cam;
    let decoded = false;
    cam
      .start({ facingMode: "user" }, { fps: 10, qrbox: { width: 250, height: 250 } }, (text) => {
        if (decoded || camera !== cam) return;
        decoded = true;
        stopCamera();
        Q.executeCheckin(String(text));
      }, () => {})
      .catch(() => {
        if (camera === cam) cameraFailed();
      });
  }
  function cameraFailed() {
    stopCamera();
    show(null);
    Q.showStatusMessage((T) => T.cameraFailed, "red");
    Q.resetToIdle(Timing.unavailableDelay);
  }

  // ---- Search ("Já sou inscrito") ----
  const EMAIL_ROWS = [
    ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "@", "back"],
    ["q", "w", "e", "r", "t", "y", "u", "i", "o", "p"],
    ["a", "s", "d", "f", "g", "h", "j", "k", "l"],
    ["z", "x", "c", "v", "b", "n", "m", ".", "-", "_"],
    [".com", ".com.br", "@gmail.com", "clear"],
  ];

  function buildEmailKeyboard() {
    const kb = $("search-keyboard");
    for (const row of EMAIL_ROWS) {
      const div = document.createElement("div");
      div.className = "row";
      for (const k of row) {
        const b = document.createElement("button");
        b.type = "button";
        b.dataset.k = k;
        // Words on keys follow the language (see setTotemLanguage's data-t and data-taria).
        if (k === "back") {
          b.dataset.taria = "keyDelete";
          b.setAttribute("aria-label", Q.T().keyDelete);
          b.textContent = "⌫";
        } else if (k === "clear") {
          b.dataset.t = "keyClear";
          b.textContent = Q.T().keyClear;
        } else {
          b.textContent = k;
        }
        div.append(b);
      }
      kb.append(div);
    }
    kb.addEventListener("click", (e) => {
      const b = e.target.closest("button[data-k]");
      if (b) searchKey(b.dataset.k);
    });
  }

  function drawSearch() {
    const k = search.kind;
    document.querySelectorAll("#search-kinds [data-kind]").forEach((b) => b.classList.toggle("active", b.dataset.kind === k));
    $("search-display").textContent = k === "cpf" ? C.maskCPF(search.buf) : k === "phone" ? C.maskPhone(search.buf) : C.maskEmail(search.buf, Q.T().emailPlaceholder);
    $("search-digits").hidden = k === "email";
    $("search-keyboard").hidden = k !== "email";
  }

  function searchKey(k) {
    hideMessage(); // a hint is about what was typed before
    const max = C.SEARCH_MAX[search.kind];
    if (k === "clear") search.buf = "";
    else if (k === "back") search.buf = search.buf.slice(0, -1);
    else if (search.kind === "email") {
      if (k.length > 1) {
        if ((search.buf + k).length < max) search.buf += k;
      } else if (search.buf.length < max) search.buf += k.toLowerCase();
    } else if (/^\d$/.test(k) && search.buf.length < max) search.buf += k;
    drawSearch();
  }

  function setSearchKind(kind) {
    search.kind = kind;
    search.buf = "";
    hideMessage();
    drawSearch();
  }

  function setSearchTab(tab) {
    const s = $("search");
    s.classList.toggle("tab-type", tab === "type");
    s.classList.toggle("tab-qr", tab === "qr");
    $("tab-type").classList.toggle("active", tab === "type");
    $("tab-qr").classList.toggle("active", tab === "qr");
    if (tab === "qr") loadSearchQr();
  }

  function openSearch() {
    if (state.busy) return;
    Q.stopScreensaver();
    hideMessage();
    field().blur();
    search.open = true;
    show("search");
    setSearchKind("cpf");
    setSearchTab("type");
    loadSearchQr();
  }

  function closeSearch() {
    search.open = false;
    Q.resetToIdle(0);
  }

  function submitSearch() {
    const problem = C.searchProblem(search.kind, search.buf);
    if (problem) {
      Q.showStatusMessage((T) => T[problem], "amber");
      return;
    }
    const v = search.buf.trim();
    const code = search.kind === "email" ? v.toLowerCase() : C.digits(v);
    search.open = false;
    Q.executeCheckin(code);
  }

  // The phone QR: the event's public page drawn by the agent's own QR service. `stillWanted`
  // tells whether the screen that asked still wants the picture.
  Q.showKioskQr = async function (img, kind, stillWanted) {
    let link = "";
    try {
      const r = await Q.agentRequest("/api/v1/kiosk/event-page?scope=phone", { timeout: Timing.eventPageTimeout });
      link = C.phoneLink(r.ok ? r.data : null, kind, state.selfRegister);
    } catch (_) {
      link = C.phoneLink(null, kind, state.selfRegister);
    }
    if (!stillWanted()) return false;
    if (!link) {
      img.hidden = true;
      return false;
    }
    try {
      const r = await Q.agentRequest("/api/v1/qr?data=" + encodeURIComponent(link), { raw: true, timeout: Timing.qrTimeout });
      if (!stillWanted() || !r.ok) return false;
      const url = URL.createObjectURL(r.blob);
      const prev = img.dataset.objectUrl;
      if (prev) URL.revokeObjectURL(prev);
      img.dataset.objectUrl = url;
      img.dataset.link = link;
      img.src = url;
      img.hidden = false;
      return true;
    } catch (_) {
      return false;
    }
  };

  function loadSearchQr() {
    const seq = ++search.qrSeq;
    const wanted = () => search.open && seq === search.qrSeq;
    Q.showKioskQr($("search-qr-img"), "checkin", wanted).then((shown) => {
      if (wanted()) $("search-qr-pane").dataset.empty = shown ? "0" : "1";
    });
  }

  // ---- Keys typed outside any field ----
  function onDocumentKey(e) {
    if (isTextField(e.target)) return;
    if (state.setupOpen || state.mapOpen || state.selfRegOpen) return;
    const k = e.key;
    if (!$("keypad").hidden) {
      if (/^\d$/.test(k)) keypadKey(k);
      else if (k === "Backspace") keypadKey("back");
      else if (k === "Enter") keypadSubmit();
      else return;
      e.preventDefault();
      return;
    }
    if (search.open) {
      if (k === "Escape") closeSearch();
      else if (k === "Backspace") searchKey("back");
      else if (k === "Enter") submitSearch();
      else if (search.kind === "email" ? k.length === 1 && k !== " " : /^\d$/.test(k)) searchKey(k);
      else return;
      e.preventDefault();
      return;
    }
    const idle = !$("idle").hidden;
    if ((!idle && !Q.saver.running) || state.busy) {
      burst.droppedAt = performance.now();
      return;
    }
    if (k === "Enter") {
      e.preventDefault();
      const code = (readerBuf || field().value).trim().toUpperCase();
      clearReader();
      if (code) {
        Q.stopScreensaver();
        Q.executeCheckin(code);
      }
      return;
    }
    if (k.length !== 1 || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    readerBuf += k;
    field().value = readerBuf;
    mirror().value = readerBuf;
    clearTimeout(readerTimer);
    readerTimer = setTimeout(() => {
      // A screen may have opened over the idle one since the last character.
      if (covered()) {
        clearReader();
        return;
      }
      const code = readerBuf.trim().toUpperCase();
      if (code.length >= 4) {
        clearReader();
        Q.stopScreensaver();
        Q.executeCheckin(code);
      }
    }, Timing.readerDelay);
  }

  // ---- Wiring ----
  Q.wireParticipantButtons = function () {
    $("btn-inscrito").addEventListener("click", () => {
      if (!state.busy) openSearch();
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
    const f = field();
    f.addEventListener("input", () => {
      if (covered()) {
        f.value = "";
        return;
      }
      mirror().value = f.value; // staff mode shows what the reader typed
      clearTimeout(fieldTimer);
      const v = f.value.trim().toUpperCase();
      if (v.length >= 4) fieldTimer = setTimeout(() => covered() || Q.executeCheckin(v), Timing.fieldDelay);
    });
    f.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      clearTimeout(fieldTimer);
      if (covered()) return;
      const v = f.value.trim().toUpperCase();
      if (v) Q.executeCheckin(v);
    });
    const m = mirror();
    m.addEventListener("input", () => {
      f.value = m.value;
    });
    m.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      if (covered()) return;
      const v = m.value.trim().toUpperCase();
      if (v) Q.executeCheckin(v);
    });
    // Before the field and the reader buffer see the key.
    document.addEventListener("keydown", onBurstKey, { capture: true });
    document.addEventListener("keydown", onDocumentKey);

    $("btn-keypad").addEventListener("click", openKeypad);
    $("keypad-keys").addEventListener("click", (e) => {
      const b = e.target.closest("button[data-k]");
      if (b) keypadKey(b.dataset.k);
    });
    $("keypad-confirm").addEventListener("click", keypadSubmit);
    $("keypad-close").addEventListener("click", () => Q.resetToIdle(0));
    $("btn-camera").addEventListener("click", openCamera);
    $("camera-back").addEventListener("click", () => {
      stopCamera();
      Q.resetToIdle(0);
    });
    $("btn-map").addEventListener("click", () => {
      if (typeof Q.kioskMapOpen === "function") Q.kioskMapOpen();
    });
    $("btn-self-register").addEventListener("click", () => {
      if (!state.busy && typeof Q.openSelfRegister === "function") Q.openSelfRegister();
    });

    buildEmailKeyboard();
    $("search-digits").addEventListener("click", (e) => {
      const b = e.target.closest("button[data-k]");
      if (b) searchKey(b.dataset.k);
    });
    document.querySelectorAll("#search-kinds [data-kind]").forEach((b) => b.addEventListener("click", () => setSearchKind(b.dataset.kind)));
    $("tab-type").addEventListener("click", () => setSearchTab("type"));
    $("tab-qr").addEventListener("click", () => setSearchTab("qr"));
    $("search-submit").addEventListener("click", submitSearch);
    $("search-close").addEventListener("click", closeSearch);
    $("search-home").addEventListener("click", closeSearch);

    $("chooser-cancel").addEventListener("click", () => {
      if (chooserDone) chooserDone({ cancel: true });
    });
    $("confirm-done").addEventListener("click", () => Q.resetToIdle(0));
    $("confirm-retry").addEventListener("click", retryJob);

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
    if (search.open) drawSearch();
    if (!$("confirm").hidden) {
      drawPerson(job.participant || {});
      const v = job.view ? job.view(Q.T()) : null;
      if (v && !v.keep) drawJobView(v);
    }
  }
})();
