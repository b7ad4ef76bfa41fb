// The final screen, built anew each time it opens.
(function (S) {
  "use strict";

  const { $, setText, setBusy, setHidden, fillRows } = S.view;
  const TEST_AGAIN_MS = 2500;
  const OPEN_RESTORE_MS = 1500;

  function openLabel() {
    return S.state.paired ? "Abrir a tela do totem" : "Abrir e conectar ao evento";
  }

  function summary() {
    const st = S.state;
    const balcao = st.mode === "balcao";
    const rows = [
      { id: "program", icon: "i-power", title: "Programa instalado", sub: "Liga junto com o Windows", on: true },
      {
        id: "totem",
        icon: balcao ? "i-desk" : "i-kiosk",
        title: st.totemName || S.core.modeTitle(st.mode),
        sub: balcao ? "Balcão: a equipe usa" : "Autoatendimento: a tela abre sozinha ao ligar",
        on: true,
      },
      st.paired
        ? { id: "event", icon: "i-event", title: "Conectado ao evento", sub: st.eventName, on: true }
        : { id: "event", icon: "i-event", title: "Evento ainda não conectado", sub: "Abra a tela do totem para conectar", on: false },
      st.printer
        ? { id: "printer", icon: "i-printer", title: S.core.modelName(st.printer), sub: st.printerTested ? "Etiqueta de teste enviada" : "Reconhecida", on: true }
        : { id: "printer", icon: "i-printer", title: "Nenhuma impressora", sub: "Dá para conectar depois", on: false },
    ];
    fillRows("summary", rows);
  }

  function open() {
    setText(
      "done-lead",
      S.state.paired
        ? "Este computador está ligado ao evento e já segue o que foi escolhido no painel."
        : "O programa está instalado. Falta conectar ao evento: abra a tela do totem e digite um código.",
    );
    summary();
    setText("test-message", "");
    setHidden("done-test", !S.state.printer);
    const openBtn = $("done-open");
    if (!openBtn.disabled) setText(openBtn, openLabel());
    S.show("done");
  }

  // The agent's state is asked again before the screen opens.
  async function show() {
    await S.pair.refreshAgent();
    open();
  }

  async function test() {
    const btn = $("done-test");
    btn.disabled = true;
    setBusy("test-message", "Enviando…");
    const a = await S.api.post("/api/agent/test-print");
    if (!a.failed && a.ok === true) {
      S.state.printerTested = true;
      setText("test-message", "Enviado. A etiqueta sai em instantes.");
      summary();
    } else {
      setText("test-message", (!a.failed && S.core.str(a.error)) || "Não foi possível imprimir.");
    }
    setTimeout(() => {
      btn.disabled = false;
    }, TEST_AGAIN_MS);
  }

  async function openLocal() {
    const btn = $("done-open");
    btn.disabled = true;
    setText(btn, "Abrindo…");
    await S.api.post("/api/open-local");
    setTimeout(() => {
      btn.disabled = false;
      setText(btn, openLabel());
    }, OPEN_RESTORE_MS);
  }

  async function finish() {
    const btn = $("done-finish");
    btn.disabled = true;
    setText(btn, "Iniciando totem…");
    await S.api.post("/api/finish");
    try {
      window.close();
    } catch (_) {
      // A window the script did not open may refuse; the overlay says what to do.
    }
    S.heartbeat.showGone();
  }

  function init() {
    $("done-test").addEventListener("click", test);
    $("done-open").addEventListener("click", openLocal);
    $("done-finish").addEventListener("click", finish);
  }

  S.done = { init, show };
})(window.Setup);
