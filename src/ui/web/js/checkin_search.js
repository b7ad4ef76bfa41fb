// The staff keypad, the camera reader and the "Já sou inscrito" search, with the phone QR.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);
  const K = Q.checkinScreens;
  const { Timing, field, search, show, hideMessage } = K;

  let keypadBuf = "";
  let camera = null;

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

  function wireSearch() {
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
  }

  Object.assign(K, { keypadKey, keypadSubmit, searchKey, submitSearch, closeSearch, openSearch, stopCamera, drawSearch, wireSearch });
})();
