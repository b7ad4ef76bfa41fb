// Start: read the token, ask the wizard and the agent what they know, show the welcome screen and
// start the heartbeat.
(function (S) {
  "use strict";

  const { $, setText, setHidden } = S.view;

  function welcomeStart() {
    if (S.state.alreadyPaired) S.show("printer");
    else S.show("code");
  }

  async function boot() {
    S.api.takeToken();
    for (const part of [S.code, S.preview, S.printer, S.install, S.done]) part.init();
    $("welcome-start").addEventListener("click", welcomeStart);

    const st = await S.api.get("/api/state");
    if (st.failed) {
      S.heartbeat.showGone();
      document.documentElement.dataset.ready = "1";
      return;
    }
    const version = S.core.str(st.version);
    setText("sidebar-sub", version ? "Versão " + version : "Instalação");
    setHidden("demo-badge", st.preview !== true);
    const service = S.core.str(st.service);
    if (service && service !== "não instalado" && service !== "indisponível") {
      setText("welcome-note", "Já existe uma instalação neste computador. Ela será atualizada.");
      setHidden("welcome-note", false);
    }

    // The beat starts now: the agent's answer below may take long (something slow on its port),
    // and the wizard stops after 20 s without a call from the page.
    S.heartbeat.start();

    const agent = await S.api.get("/api/agent");
    if (!agent.failed && agent.paired === true) {
      S.state.alreadyPaired = true;
      S.state.paired = true;
      S.state.eventName = S.core.str(agent.event_name);
      setText("welcome-note", "Este computador já está ligado a " + (S.state.eventName || "um evento") + ". Vamos só atualizar o programa: não precisa digitar código.");
      setHidden("welcome-note", false);
      setText("welcome-start", "Atualizar");
    }

    S.show("welcome");
    document.documentElement.dataset.ready = "1";
  }

  boot();
})(window.Setup);
