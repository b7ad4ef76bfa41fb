// The code screen: one hidden field feeds eight cells; 8 characters, Enter or Continuar check the
// code with the cloud (one check at a time).
(function (S) {
  "use strict";

  const { $, setText, setBusy, replay } = S.view;
  const FOCUS_MS = 380;
  const REFOCUS_MS = 400;
  const PAIR_AFTER_MS = 500;
  const MANUAL_AFTER_MS = 600;
  const PREVIEW_AFTER_MS = 650;

  let checking = false;
  let busy = false; // pairing from this screen
  let focusTimer = null;

  const input = () => $("code-input");

  function setCellsState(s) {
    $("code-cells").dataset.state = s;
  }

  function render() {
    const code = S.state.code;
    document.querySelectorAll("#code-cells .code-cell").forEach((cell, i) => {
      cell.textContent = code[i] || "";
      cell.classList.toggle("caret", i === code.length);
    });
    $("code-next").disabled = code.length !== 8;
  }

  // Sets the code (from the field or from a flow) and mirrors it in the field and the cells.
  function setCode(code) {
    S.state.code = code;
    if (input().value !== code) input().value = code;
    render();
  }

  function focusLater(ms) {
    clearTimeout(focusTimer);
    focusTimer = setTimeout(() => {
      if (S.state.panel === "code") input().focus();
    }, ms);
  }

  function onInput() {
    const before = S.state.code;
    const code = S.core.cleanCode(input().value);
    setCode(code);
    if (code === before) return;
    if (!checking && !busy) {
      setCellsState("idle");
      setText("code-message", "");
    }
    if (code.length === 8) check();
  }

  function bad(message) {
    setCellsState("bad");
    replay($("code-cells"), "shake");
    setText("code-message", message);
    focusLater(REFOCUS_MS);
  }

  async function check() {
    const code = S.state.code;
    if (checking || busy || code.length !== 8) return;
    checking = true;
    render();
    setCellsState("checking");
    setBusy("code-message", "Conferindo o código…");
    const a = await S.api.post("/api/code/preview", { code });
    checking = false;
    render();
    if (S.state.panel !== "code" || S.state.code !== code) {
      // The code changed while it was checked: the new one gets its own check.
      if (S.state.panel === "code") {
        setCellsState("idle");
        setText("code-message", "");
        if (S.state.code.length === 8) check();
      }
      return;
    }
    if (a.failed || a.ok !== true) {
      bad(S.core.str(a.error) || "O instalador não respondeu. Tente de novo.");
      return;
    }
    setCellsState("ok");
    setText("code-message", "Código certo.");
    S.state.preview = a;
    if (S.state.installed) {
      busy = true;
      render();
      setTimeout(pairHere, PAIR_AFTER_MS);
      return;
    }
    const kind = S.core.previewKind(a);
    if (!kind) {
      setTimeout(() => openIfStill(code, "manual"), MANUAL_AFTER_MS);
      return;
    }
    S.state.mode = kind === "balcao" ? "balcao" : "totem";
    S.preview.fill();
    setTimeout(() => openIfStill(code, "preview"), PREVIEW_AFTER_MS);
  }

  function openIfStill(code, panel) {
    if (S.state.panel === "code" && S.state.code === code) S.show(panel);
  }

  // Pairs an installed computer with the code just checked.
  async function pairHere() {
    setBusy("code-message", "Conectando ao evento…");
    const r = await S.pair.run();
    if (r.ok) {
      setText("code-message", "Conectado a " + (S.state.eventName || "o evento") + ".");
      setTimeout(() => {
        busy = false;
        S.done.show();
      }, 900);
      return;
    }
    busy = false;
    render();
    bad(r.message);
  }

  // "Não tenho um código" (or "Conectar depois").
  function skip() {
    setCode("");
    S.state.preview = null;
    setCellsState("idle");
    setText("code-message", "");
    if (S.state.installed) S.done.show();
    else S.show("manual");
  }

  // Back on the code screen to type a new code once installed.
  function askNewCode() {
    setCode("");
    S.state.preview = null;
    setCellsState("idle");
    setText("code-message", "");
    setText("code-title", "Digite um código novo.");
    setText("code-lead", "O programa já está instalado. Gere outro código no painel (Totens → Adicionar totem) e digite aqui.");
    setText("code-skip", "Conectar depois");
    S.show("code");
  }

  function clear() {
    setCode("");
    setCellsState("idle");
    setText("code-message", "");
  }

  function init() {
    input().addEventListener("input", onInput);
    input().addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        check();
      }
    });
    // A pasted code may carry more separators than the field's 9 characters leave room for
    // ("abcd - 1234"): it is cleaned whole before the field cuts it.
    input().addEventListener("paste", (e) => {
      const text = e.clipboardData ? e.clipboardData.getData("text") : "";
      if (!text) return;
      e.preventDefault();
      const el = input();
      const v = el.value;
      el.value = S.core.cleanCode(v.slice(0, el.selectionStart) + text + v.slice(el.selectionEnd));
      onInput();
    });
    $("code-cells").addEventListener("click", () => input().focus());
    // A letter or digit typed anywhere on this screen goes to the field.
    document.addEventListener("keydown", (e) => {
      if (S.state.panel !== "code" || document.activeElement === input()) return;
      if (e.ctrlKey || e.altKey || e.metaKey || !/^[0-9A-Za-z]$/.test(e.key)) return;
      input().focus();
    });
    $("code-next").addEventListener("click", check);
    $("code-skip").addEventListener("click", skip);
    S.onEnter("code", () => {
      render();
      focusLater(FOCUS_MS);
    });
    render();
  }

  S.code = { init, clear, askNewCode };
})(window.Setup);
