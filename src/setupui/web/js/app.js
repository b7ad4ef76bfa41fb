// The page's state and its screen changes. Every other script adds its part to window.Setup.
(function () {
  "use strict";

  const state = {
    panel: "welcome",
    code: "",
    preview: null,
    mode: "totem",
    installed: false,
    paired: false,
    alreadyPaired: false,
    eventName: "",
    totemName: "",
    participants: 0,
    printer: null,
    printerTested: false,
    serverGone: false,
  };

  // The side-bar stage each screen belongs to.
  const STAGE_OF = { welcome: "welcome", code: "code", preview: "computer", manual: "computer", printer: "printer", install: "install", done: "done" };
  const STAGES = ["welcome", "code", "computer", "printer", "install", "done"];

  const leaveHooks = {};
  const enterHooks = {};

  function panelEl(name) {
    return document.querySelector('[data-panel="' + name + '"]');
  }

  function markStages(panel) {
    const current = STAGES.indexOf(STAGE_OF[panel]);
    document.querySelectorAll("#sidebar [data-stage]").forEach((li) => {
      const at = STAGES.indexOf(li.dataset.stage);
      if (at === current) li.setAttribute("aria-current", "step");
      else li.removeAttribute("aria-current");
      if (at < current) li.dataset.done = "true";
      else delete li.dataset.done;
    });
  }

  // Shows one screen: it slides in from the right, the one left behind slides left; every other
  // screen is inert so that neither keys nor clicks reach it.
  function show(name) {
    const previous = state.panel;
    if (previous !== name && leaveHooks[previous]) leaveHooks[previous]();
    const next = panelEl(name);
    if (next.dataset.left) {
      // A screen left earlier waits on the left: put it back on the right before it slides in.
      next.style.transition = "none";
      delete next.dataset.left;
      void next.offsetWidth;
      next.style.transition = "";
    }
    document.querySelectorAll("[data-panel]").forEach((p) => {
      const current = p === next;
      p.dataset.current = current ? "true" : "false";
      p.toggleAttribute("inert", !current);
      if (!current && p.dataset.panel === previous) p.dataset.left = "true";
    });
    state.panel = name;
    markStages(name);
    if (enterHooks[name]) enterHooks[name]();
  }

  window.Setup = {
    core: window.SetupCore,
    state,
    show,
    panelEl,
    onEnter(name, fn) {
      enterHooks[name] = fn;
    },
    onLeave(name, fn) {
      leaveHooks[name] = fn;
    },
  };
})();
