// The printer screen: the wizard's own USB list, asked at once and every 1.5 s while it shows.
(function (S) {
  "use strict";

  const { $, setText, setHidden, replay } = S.view;
  const POLL_MS = 1500;

  let timer = null;
  let list = [];
  let shownId = null;
  const firstSeen = new Map(); // printer id -> Date.now() when it first appeared

  let asking = false;

  // One tick: the shown text follows the clock (the 9 s rule) even while an answer is late, and a
  // new question waits for the one still out.
  async function tick() {
    render();
    if (asking) return;
    asking = true;
    const a = await S.api.get("/api/printers");
    asking = false;
    if (S.state.panel !== "printer") return;
    if (!a.failed) list = S.core.printers(a);
    render();
  }

  function render() {
    const now = Date.now();
    for (const p of list) if (!firstSeen.has(p.id)) firstSeen.set(p.id, now);
    const first = list[0] || null;
    S.state.printer = first;
    const view = S.core.printerView(first, first ? now - firstSeen.get(first.id) : 0);
    const scene = $("printer-scene");
    if (!first) {
      shownId = null;
    } else if (first.id !== shownId) {
      shownId = first.id;
      replay(scene, "arrive");
    }
    scene.dataset.state = view.state;
    setText("printer-title", view.title);
    setText("printer-text", view.text);
    setText("printer-model", view.plate || "Zebra");
    setHidden("printer-chips", !view.chips);
    const others = S.core.othersText(list);
    setText("printer-others", others);
    setHidden("printer-others", !others);
    setText("printer-install", first ? "Instalar" : "Instalar sem impressora");
  }

  function stop() {
    clearInterval(timer);
    timer = null;
  }

  function back() {
    if (S.state.alreadyPaired) S.show("welcome");
    else if (S.core.previewKind(S.state.preview)) S.show("preview");
    else S.show("manual");
  }

  function init() {
    S.onEnter("printer", () => {
      stop();
      tick();
      timer = setInterval(tick, POLL_MS);
    });
    S.onLeave("printer", stop);
    $("printer-back").addEventListener("click", back);
    $("printer-install").addEventListener("click", () => S.install.start());
  }

  S.printer = { init };
})(window.Setup);
