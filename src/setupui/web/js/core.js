// Pure helpers of the setup page: no DOM, no timers, no network. The page uses them through
// window.SetupCore; the unit tests load the same file under node.
(function (root) {
  "use strict";

  // Members of the wizard's answers are read only with the type they are meant to have: anything
  // else (a string where a boolean belongs, an array where an object belongs) counts as absent.
  function isObject(v) {
    return v !== null && typeof v === "object" && !Array.isArray(v);
  }
  function obj(v) {
    return isObject(v) ? v : {};
  }
  function str(v) {
    return typeof v === "string" ? v : "";
  }
  function bool(v) {
    return typeof v === "boolean" ? v : undefined;
  }
  function num(v) {
    return typeof v === "number" && Number.isFinite(v) ? v : undefined;
  }
  function list(v) {
    return Array.isArray(v) ? v : [];
  }

  // Control characters and the marks that reorder text would let a device name hide or rearrange
  // what is shown around it; each becomes a visible replacement mark.
  const UNSAFE_CHARS = /[\u0000-\u001F\u007F-\u009F\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
  function safeText(v) {
    return str(v).replace(UNSAFE_CHARS, "\uFFFD");
  }

  // The pairing code as the field keeps it: letters and digits only, upper case, at most 8.
  function cleanCode(text) {
    return String(text == null ? "" : text).replace(/[^0-9A-Za-z]+/g, "").toUpperCase().slice(0, 8);
  }

  // Whole numbers in Brazilian format: 1280 -> "1.280".
  function formatCount(n) {
    const v = Math.max(0, Math.round(num(n) || 0));
    return String(v).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  }

  // Sizes in Brazilian format: 50.8 -> "50,8".
  function formatSize(n) {
    const v = Math.round(n * 100) / 100;
    const [whole, frac] = String(Math.abs(v)).split(".");
    return (v < 0 ? "-" : "") + formatCount(Number(whole)) + (frac ? "," + frac : "");
  }

  // The name a printer is shown by: brand and model, else the device's own name.
  function printerBrand(p) {
    const maker = safeText(p.manufacturer).trim();
    if (p.zebra === true || maker.toLowerCase().includes("zebra")) return "Zebra";
    return maker.split(/\s+/)[0] || "";
  }
  function modelName(printer) {
    const p = obj(printer);
    const model = safeText(p.model).trim();
    if (model) {
      const brand = printerBrand(p);
      if (brand && !model.toLowerCase().includes(brand.toLowerCase())) return brand + " " + model;
      return model;
    }
    return safeText(p.name).trim() || "Impressora USB";
  }

  // The printers of an answer: objects with a text id only.
  function printers(answer) {
    return list(obj(answer).printers).filter((p) => isObject(p) && typeof p.id === "string");
  }

  // What the printer screen says about the first printer, `since` ms after it appeared.
  const READING_MS = 9000;
  function printerView(printer, since) {
    if (!printer) {
      return {
        state: "none",
        title: "Conecte a impressora.",
        text: "Ligue a Zebra na tomada e o cabo USB neste computador. Ela aparece aqui sozinha.",
        chips: false,
      };
    }
    const p = obj(printer);
    const plate = safeText(p.model).trim() || "Zebra";
    if (p.identified !== true && !safeText(p.model).trim() && since < READING_MS) {
      return { state: "reading", title: "Impressora conectada.", text: "Lendo o modelo direto do aparelho…", chips: false, plate };
    }
    return { state: "ready", title: "Impressora reconhecida.", text: modelName(p), chips: true, plate };
  }

  function othersText(list) {
    if (list.length < 2) return "";
    return "Também conectadas: " + list.slice(1).map(modelName).join(", ");
  }

  // The kind of computer a preview answer names: "totem", "balcao" or "" when it names none.
  function previewKind(preview) {
    return str(obj(preview).kind) ? str(obj(preview).kind) : "";
  }

  function modeTitle(mode) {
    return mode === "balcao" ? "Balcão da recepção" : "Totem";
  }

  // The preview card: name and subtitle.
  function previewCard(preview, mode) {
    const p = obj(preview);
    const name = str(p.totem_name) || modeTitle(mode);
    const how = mode === "balcao" ? "Balcão da recepção: a equipe usa" : "Autoatendimento: abre sozinho ao ligar o Windows";
    return { name, sub: [str(p.event_name), how].filter(Boolean).join(" · ") };
  }

  // The rows of the preview screen from the answer's behavior object. `on` is true, false or
  // "none" (no mark).
  function previewRows(preview) {
    const p = obj(preview);
    const b = obj(p.behavior);
    const print = isObject(b.print) ? b.print : null;
    const printBadge = bool(b.print_badge);
    let printTitle = "Imprime o crachá";
    let printSub;
    if (printBadge === false) {
      printTitle = "Só confirma a entrada";
      printSub = "Sem impressão";
    } else {
      if (print && str(print.mode) === "label") printTitle = "Imprime uma etiqueta para colar";
      const parts = [];
      const w = num(print && print.width_mm);
      const h = num(print && print.height_mm);
      if (w !== undefined && h !== undefined) parts.push(formatSize(w) + " × " + formatSize(h) + " mm");
      parts.push(bool(b.allow_reprint) === false ? "Sem reimpressão" : "Com reimpressão");
      printSub = parts.join(" · ");
    }
    const idle = num(b.idle_timeout_seconds);
    const seconds = idle !== undefined && idle > 0 ? Math.round(idle) : 25;
    const screensaverOff = bool(b.screensaver) === false;
    const onOff = (on) => (on ? "Ligado" : "Desligado");
    const does = [
      { id: "print", title: printTitle, sub: printSub, on: true },
      { id: "register", title: "Cadastro na hora", sub: "Quem chegou sem cadastro se cadastra na tela", on: bool(b.allow_self_register) === true },
      {
        id: "screensaver",
        title: "Tela de descanso",
        sub: screensaverOff ? "Desligada" : "Depois de " + formatCount(seconds) + " s sem uso",
        on: !screensaverOff,
      },
    ];
    const cpf = bool(b.allow_cpf) !== false;
    const map = bool(b.allow_map) !== false;
    const screen = [
      { id: "qr", title: "Ler o QR Code", sub: "Sempre ligado", on: true },
      { id: "cpf", title: "Digitar o CPF", sub: onOff(cpf), on: cpf },
      { id: "map", title: "Mapa do evento", sub: onOff(map), on: map },
    ];
    if (str(p.profile_name)) screen.push({ id: "profile", title: "Aparência", sub: str(p.profile_name), on: "none" });
    return { does, screen };
  }

  // Install tasks shown for an install; pair only when a code is held.
  const TASKS = [
    ["prepare", "Preparar o computador"],
    ["files", "Copiar o programa"],
    ["data", "Proteger os dados"],
    ["service", "Ligar junto com o Windows"],
    ["shortcuts", "Criar os atalhos"],
    ["start", "Iniciar o totem"],
    ["pair", "Conectar ao evento"],
  ];
  function tasks(withPair) {
    return TASKS.filter(([id]) => withPair || id !== "pair").map(([id, label]) => ({ id, label }));
  }

  const STEP_STATES = new Set(["run", "ok", "warn", "fail"]);
  // The steps of a progress answer that name a known state: id -> {state, detail}.
  function progressSteps(progress) {
    const out = {};
    const steps = obj(obj(progress).steps);
    for (const id of Object.keys(steps)) {
      const s = obj(steps[id]);
      const status = str(s.status);
      if (STEP_STATES.has(status)) out[id] = { state: status, detail: safeText(s.detail) };
    }
    return out;
  }

  // Whole percent of the tasks that ended ok or with a warning.
  function percentDone(states) {
    if (!states.length) return 0;
    const done = states.filter((s) => s === "ok" || s === "warn").length;
    return Math.round((done * 100) / states.length);
  }

  // The detail line of a successful pairing.
  function pairDetail(syncing, participants) {
    if (syncing) return "Lista de participantes chegando em segundo plano";
    const n = Math.max(0, Math.round(num(participants) || 0));
    if (n > 0) return formatCount(n) + " participantes prontos";
    return "Pronto para credenciar";
  }

  const Core = {
    isObject,
    obj,
    str,
    bool,
    num,
    list,
    safeText,
    cleanCode,
    formatCount,
    formatSize,
    modelName,
    printers,
    printerView,
    othersText,
    previewKind,
    modeTitle,
    previewCard,
    previewRows,
    tasks,
    progressSteps,
    percentDone,
    pairDetail,
    READING_MS,
  };
  root.SetupCore = Core;
  if (typeof module === "object" && module.exports) module.exports = Core;
})(typeof window !== "undefined" ? window : globalThis);
