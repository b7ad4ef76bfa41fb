// The preview screen (what the panel chose for this computer) and the manual choice without a code.
(function (S) {
  "use strict";

  const { $, setText, fillRows } = S.view;
  const ICONS = { print: "i-printer", register: "i-user-plus", screensaver: "i-moon", qr: "i-qr", cpf: "i-id", map: "i-map", profile: "i-palette" };

  function withIcons(rows) {
    return rows.map((r) => Object.assign({ icon: ICONS[r.id] }, r));
  }

  function fill() {
    const p = S.state.preview;
    const card = S.core.previewCard(p, S.state.mode);
    setText("preview-name", card.name);
    setText("preview-sub", card.sub);
    $("preview-icon").querySelector("use").setAttribute("href", S.state.mode === "balcao" ? "#i-desk" : "#i-kiosk");
    const rows = S.core.previewRows(p);
    fillRows("preview-does", withIcons(rows.does));
    fillRows("preview-screen", withIcons(rows.screen));
  }

  function syncRadios() {
    document.querySelectorAll('input[name="mode"]').forEach((r) => {
      r.checked = r.value === S.state.mode;
    });
  }

  function init() {
    $("preview-other").addEventListener("click", () => {
      S.code.clear();
      S.show("code");
    });
    $("preview-next").addEventListener("click", () => S.show("printer"));
    document.querySelectorAll('input[name="mode"]').forEach((r) => {
      r.addEventListener("change", () => {
        if (r.checked) S.state.mode = r.value === "balcao" ? "balcao" : "totem";
      });
    });
    S.onEnter("manual", syncRadios);
    $("manual-back").addEventListener("click", () => S.show("code"));
    $("manual-next").addEventListener("click", () => S.show("printer"));
  }

  S.preview = { init, fill };
})(window.Setup);
