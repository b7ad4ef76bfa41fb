// The check-in screens' shared parts: their timings, which screen shows, the code field, the
// state of the search and of the followed print job, and the status message over them.
(function () {
  "use strict";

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

  const search = { open: false, kind: "cpf", buf: "", qrSeq: 0, qrUrl: "" };
  const job = { id: null, participant: null, pollTimer: 0, startedAt: 0, seq: 0, viewKey: "", view: null };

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

  // The screens' shared parts, for the other check-in files (loaded after this one).
  Q.checkinScreens = { Timing, field, mirror, wait, search, job, show, hideMessage, isTextField, covered, drawMessage };
})();
