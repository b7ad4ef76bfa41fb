// Code capture: a reader's burst of keys on every screen that takes a code, the idle screen's
// keys and code field, and the keys typed outside any field on the keypad and the search.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);
  const K = Q.checkinScreens;
  const { Timing, field, mirror, search, covered, isTextField } = K;

  let readerBuf = "";
  let readerTimer = 0;
  let fieldTimer = 0;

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

  // At a return to idle: a burst being dropped stays dropped to its end (see `burst`).
  function holdBurstAtReturn() {
    burst.dropping = performance.now() - burst.droppedAt < Timing.burstGap;
  }

  // ---- Keys typed outside any field ----
  function onDocumentKey(e) {
    if (isTextField(e.target)) return;
    if (state.setupOpen || state.mapOpen || state.selfRegOpen) return;
    const k = e.key;
    if (!$("keypad").hidden) {
      if (/^\d$/.test(k)) K.keypadKey(k);
      else if (k === "Backspace") K.keypadKey("back");
      else if (k === "Enter") K.keypadSubmit();
      else return;
      e.preventDefault();
      return;
    }
    if (search.open) {
      if (k === "Escape") K.closeSearch();
      else if (k === "Backspace") K.searchKey("back");
      else if (k === "Enter") K.submitSearch();
      else if (search.kind === "email" ? k.length === 1 && k !== " " : /^\d$/.test(k)) K.searchKey(k);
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

  function wireReader() {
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
  }

  Object.assign(K, { clearReader, holdBurstAtReturn, wireReader });
})();
