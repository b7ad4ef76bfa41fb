// The screensaver's pure helpers: its settings, delays, slides and call to action.
// Part of window.QuilloraCore (core.js): no DOM, no timers, no network.
(function (root) {
  "use strict";

  const C = root.QuilloraCore;
  const { fillText, num } = C;

  const SCREENSAVER_DEFAULTS = {
    enabled: true,
    idle_timeout_seconds: 25,
    slide_duration_sec: 8,
    cta_text: "Toque na tela para iniciar seu credenciamento",
    slides: [],
  };

  // Screensaver settings: the defaults merged with the kiosk configuration document.
  function screensaverSettings(doc) {
    const out = Object.assign({}, SCREENSAVER_DEFAULTS, doc && typeof doc === "object" ? doc : {});
    if (doc && doc.slide_duration_sec == null && doc.slide_duration_seconds != null) out.slide_duration_sec = doc.slide_duration_seconds;
    if (!Array.isArray(out.slides)) out.slides = [];
    return out;
  }

  function idleDelayMs(settings) {
    return Math.max(5, num(settings && settings.idle_timeout_seconds) || 25) * 1000;
  }

  function slideDelayMs(slide, settings) {
    const own = num(slide && (slide.duration_sec != null ? slide.duration_sec : slide.duration_seconds));
    return Math.max(3, own || num(settings && settings.slide_duration_sec) || 8) * 1000;
  }

  // The slides shown: the enabled ones, else the two built-in slides in the texts of `T`.
  function showcaseSlides(settings, eventName, eventLocation, labelMode, T) {
    const list = ((settings && settings.slides) || []).filter((s) => s && typeof s === "object" && s.enabled !== false);
    if (list.length) return list;
    return [
      { type: "welcome", title: eventName || T.ssWelcomeTitle, subtitle: eventLocation || T.ssWelcomeSub, badge: T.ssWelcomeBadge, highlight: T.ssWelcomeHighlight },
      {
        type: "info",
        title: T.ssInfoTitle,
        subtitle: T.ssInfoSub,
        items: [
          { label: fillText(T.ssStepN, { n: 1 }), value: T.ssStep1 },
          { label: fillText(T.ssStepN, { n: 2 }), value: T.ssStep2 },
          { label: fillText(T.ssStepN, { n: 3 }), value: labelMode ? T.ssStep3Label : T.ssStep3Badge },
        ],
      },
    ];
  }

  // The screensaver's call to action: the profile's text, unless it is one of the built-in
  // defaults (the page's own or the agent's default document), which are not a choice of the event
  // and so are shown in the language in force.
  const DEFAULT_CTA_TEXTS = [SCREENSAVER_DEFAULTS.cta_text, "Toque na tela para fazer seu Credenciamento"];
  function ctaText(given, T) {
    const g = typeof given === "string" ? given : "";
    return g.trim() && !DEFAULT_CTA_TEXTS.includes(g.trim()) ? g : T.ssCta;
  }

  // ---- Text helpers shared by the map, setup and walk-up screens ----

  Object.assign(C, {
    SCREENSAVER_DEFAULTS,
    screensaverSettings,
    idleDelayMs,
    slideDelayMs,
    showcaseSlides,
    ctaText,
  });
})(typeof window !== "undefined" ? window : globalThis);
