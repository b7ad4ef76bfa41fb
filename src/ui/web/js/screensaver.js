// The screensaver ("Vitrine", the event showcase): its idle timer, slides, clock and call to action.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const Timing = Q.ShellTiming;
  const $ = (id) => document.getElementById(id);

  // ---- Screensaver ----
  const saver = { running: false, index: 0, idleTimer: 0, slideTimer: 0, clockTimer: 0, slides: [] };
  Q.saver = saver;

  Q.scheduleIdleScreensaver = function () {
    clearTimeout(saver.idleTimer);
    if (state.showcase.enabled === false) return;
    saver.idleTimer = setTimeout(() => {
      const st = state.lastStatus;
      if (Q.idleScreenShowing() && !state.setupOpen && st && st.paired === true && !state.busy && !state.mapOpen && !state.selfRegOpen) {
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
  Q.drawShowcaseChrome = drawShowcaseChrome;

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
  Q.drawSlide = drawSlide;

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
})();
