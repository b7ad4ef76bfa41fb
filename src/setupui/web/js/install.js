// The install screen: starts the install, follows its progress every 700 ms, then pairs with the
// held code.
(function (S) {
  "use strict";

  const { $, setText, setHidden } = S.view;
  const POLL_MS = 700;
  const DONE_AFTER_MS = 1300;
  const PAIRED_AFTER_MS = 1500;
  const LEAD = "Não precisa fazer nada. Isso leva menos de um minuto.";
  const NEW_CODE_LEAD = "O programa já está instalado. Gere outro código no painel (Totens → Adicionar totem) e digite aqui.";

  let timer = null;
  let run = 0; // the install this screen follows; answers of an earlier one are dropped
  let finished = false;

  function header(title, lead) {
    setText("install-title", title);
    setText("install-lead", lead);
  }

  function buttons(shown) {
    for (const id of ["install-back", "install-retry", "install-newcode", "install-repair"]) setHidden(id, !shown.includes(id));
  }

  function taskEl(id) {
    return document.querySelector('#tasks [data-task="' + id + '"]');
  }

  function setTask(id, state, detail) {
    const li = taskEl(id);
    if (!li) return;
    li.dataset.state = state;
    li.querySelector(".task-detail").textContent = detail || "";
  }

  function updateBar() {
    const states = [...document.querySelectorAll("#tasks [data-task]")].map((li) => li.dataset.state);
    const pct = S.core.percentDone(states);
    $("install-bar").setAttribute("aria-valuenow", String(pct));
    $("install-bar-fill").style.width = pct + "%";
  }

  function reset() {
    const tmpl = $("task-template").content.firstElementChild;
    $("tasks").replaceChildren(
      ...S.core.tasks(S.state.code !== "").map((t) => {
        const li = tmpl.cloneNode(true);
        li.dataset.task = t.id;
        li.querySelector(".task-label").textContent = t.label;
        return li;
      }),
    );
    updateBar();
    setHidden("consent-banner", true);
    setHidden("error-banner", true);
    buttons([]);
    header("Instalando…", LEAD);
  }

  function stopPolling() {
    clearInterval(timer);
    timer = null;
  }

  function fail(message, permission) {
    stopPolling();
    setHidden("consent-banner", true);
    header(permission ? "Falta a sua permissão." : "Não foi possível instalar.", "Nada foi perdido. Você pode tentar de novo.");
    setText("error-banner-title", permission ? "O Windows não recebeu a permissão" : "Detalhes");
    setText("error-banner-text", message);
    setHidden("error-banner", false);
    buttons(["install-back", "install-retry"]);
  }

  async function start() {
    const mine = ++run;
    finished = false;
    stopPolling();
    reset();
    S.show("install");
    const a = await S.api.post("/api/install", { mode: S.state.mode });
    if (mine !== run) return;
    if (a.failed || a.ok !== true) {
      fail("Não foi possível iniciar a instalação.", false);
      return;
    }
    poll(mine);
    timer = setInterval(() => poll(mine), POLL_MS);
  }

  async function poll(mine) {
    const p = await S.api.get("/api/progress");
    if (mine !== run || finished || p.failed) return;
    const waiting = p.waiting === true;
    const done = p.done === true;
    setHidden("consent-banner", !waiting || done);
    if (!done) {
      if (waiting) header("Aguardando a permissão…", "Aceite a janela do Windows para continuar.");
      else header("Instalando…", LEAD);
    }
    const steps = S.core.progressSteps(p);
    for (const id of Object.keys(steps)) if (id !== "pair") setTask(id, steps[id].state, steps[id].detail);
    updateBar();
    if (!done) return;
    finished = true;
    stopPolling();
    if (p.ok !== true) {
      fail(S.core.str(p.error) || "Algo deu errado na instalação.", p.denied === true);
      return;
    }
    S.state.installed = true;
    if (S.core.obj(p.result).migrated === true) S.state.paired = true;
    if (S.state.code) {
      pairHere(mine);
      return;
    }
    header("Instalado.", S.state.alreadyPaired ? "Atualizado. Este computador continua ligado ao evento." : "O programa está pronto.");
    setTimeout(() => {
      if (mine === run) S.done.show();
    }, DONE_AFTER_MS);
  }

  async function pairHere(mine, detail) {
    buttons([]);
    header("Conectando ao evento…", "O totem está recebendo o que o painel escolheu.");
    setTask("pair", "run", detail || "Baixando a lista de participantes");
    updateBar();
    const r = await S.pair.run((error) => {
      if (mine === run) setText("install-lead", "Ainda conectando… " + error);
    });
    if (mine !== run) return;
    if (r.ok) {
      const ev = S.state.eventName;
      setTask("pair", "ok", ev ? ev + " · " + r.detail : r.detail);
      updateBar();
      header("Instalado e conectado.", "Tudo pronto. Este computador já segue o que o painel escolheu.");
      setTimeout(() => {
        if (mine === run) S.done.show();
      }, PAIRED_AFTER_MS);
      return;
    }
    setTask("pair", "fail", r.message);
    updateBar();
    if (r.cloudRefused) {
      header("Instalado, mas a nuvem foi recusada.", "O código continua valendo. Depois que o suporte indicar a nuvem, toque em “Conectar de novo”.");
      buttons(["install-repair"]);
    } else if (r.definitive) {
      header("O código não vale mais.", NEW_CODE_LEAD);
      buttons(["install-newcode"]);
    } else {
      header("Instalado, falta só conectar.", "O programa está instalado e o código continua valendo. Toque em “Conectar de novo”.");
      buttons(["install-repair"]);
    }
  }

  function init() {
    $("install-back").addEventListener("click", () => {
      run++;
      stopPolling();
      S.show("printer");
    });
    $("install-retry").addEventListener("click", start);
    $("install-newcode").addEventListener("click", () => S.code.askNewCode());
    $("install-repair").addEventListener("click", () => pairHere(run, "Conectando"));
  }

  S.install = { init, start };
})(window.Setup);
