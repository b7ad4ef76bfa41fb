// A card taller than the room its screen leaves it is drawn smaller, never cut: every button and
// text on it stays whole and in sight, whatever the language, the text size or a banner above it
// takes.
(function () {
  "use strict";

  const Q = window.Quillora;
  // The check-in, walk-up and showcase screens and the setup and font dialogs.
  const SCREENS = ["stage", "selfreg", "screensaver", "setup", "fonts"];
  const CARDS = ".stage > .card, .selfreg > .card, .ss-slide > .ss-card, .overlay > .dialog";

  // The card's scale that lets its content fit its box (held to the room of its screen).
  // Shrinking re-wraps the texts, so it is measured again a few times.
  function fitCard(card) {
    card.style.removeProperty("zoom");
    let zoom = 1;
    for (let i = 0; i < 4; i++) {
      // Centred rows spill on both sides, and only the right-hand spill is counted.
      const h = card.scrollHeight / Math.max(card.clientHeight, 1);
      const w = (2 * card.scrollWidth - card.clientWidth) / Math.max(card.clientWidth, 1);
      const over = Math.max(h, w);
      if (over <= 1) return;
      zoom = Math.floor((zoom / over) * 100) / 100;
      card.style.zoom = String(zoom);
    }
  }

  function fitCards() {
    for (const card of document.querySelectorAll(CARDS)) if (!card.hidden) fitCard(card);
  }

  let queued = false;
  function queueFit() {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      fitCards();
    });
  }
  Q.fitCards = fitCards;

  // Fitted again whenever a screen's room or a card's content changes.
  Q.wireFit = function () {
    for (const id of SCREENS) {
      const screen = document.getElementById(id);
      new ResizeObserver(queueFit).observe(screen);
      new MutationObserver(queueFit).observe(screen, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["hidden", "class", "data-empty", "src"] });
    }
  };
})();
