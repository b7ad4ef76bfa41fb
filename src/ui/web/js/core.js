// Pure helpers of the kiosk page: no DOM, no timers, no network. The page uses them through
// window.QuilloraCore; the unit tests load the same file under node.
(function (root) {
  "use strict";

  const STAFF_WORDS = new Set(["staff", "balcao", "advanced", "recepcao", "operador"]);

  // The page's mode word: the counter words mean "staff", anything else (the agent's
  // "self_service" and the empty word included) means "participant".
  function normalizeMode(mode) {
    const m = String(mode == null ? "" : mode).trim().toLowerCase();
    return STAFF_WORDS.has(m) ? "staff" : "participant";
  }

  function isLoopbackHost(host) {
    const h = String(host || "").toLowerCase();
    return h === "localhost" || h === "127.0.0.1" || h === "[::1]" || h === "::1";
  }

  // Default agent address for a page served from `loc` (a Location-like object). A page served over
  // http from a loopback host talks to the agent that served it, whatever its port; any other page
  // talks to the agent's usual address.
  function defaultAgentUrl(loc) {
    if (loc && loc.protocol === "http:" && isLoopbackHost(loc.hostname)) return loc.origin;
    return "http://127.0.0.1:8080";
  }

  function isHttpUrl(text) {
    if (typeof text !== "string" || text.trim() === "") return false;
    try {
      const u = new URL(text.trim());
      return u.protocol === "http:" || u.protocol === "https:";
    } catch (_) {
      return false;
    }
  }

  // Base of the API paths: the stored address, else the page's own http(s) origin, else the usual
  // address; a trailing "/" and a trailing "/print" are dropped.
  function agentBase(stored, loc) {
    // Only a web address may receive the agent key; anything else falls back to the default.
    let base = isHttpUrl(stored) ? stored.trim() : "";
    if (!base) {
      base = loc && (loc.protocol === "http:" || loc.protocol === "https:") ? loc.origin : "http://127.0.0.1:8080";
    }
    base = base.replace(/\/+$/, "");
    if (/\/print$/i.test(base)) base = base.slice(0, -"/print".length);
    return base.replace(/\/+$/, "");
  }

  // Pictures from the kiosk configuration: embedded images or web addresses only.
  function safeImageUrl(url) {
    if (typeof url !== "string") return "";
    const u = url.trim();
    if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(u)) return u;
    return isHttpUrl(u) ? u : "";
  }

  function validColor(c) {
    return typeof c === "string" && /^#[0-9a-fA-F]{6}$/.test(c.trim()) ? c.trim() : "";
  }

  // A #RRGGBB colour scaled to `factor` of its brightness.
  function dimColor(c, factor) {
    const v = validColor(c);
    if (!v) return "";
    const n = parseInt(v.slice(1), 16);
    const ch = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((x) => Math.round(x * factor));
    return "#" + ch.map((x) => x.toString(16).padStart(2, "0")).join("");
  }

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }

  function digits(text) {
    return String(text == null ? "" : text).replace(/\D+/g, "");
  }

  // CPF mask filled progressively: 000.000.000-00.
  function maskCPF(text) {
    const d = digits(text).slice(0, 11);
    if (!d) return "___.___.___-__";
    let out = d.slice(0, 3);
    if (d.length > 3) out += "." + d.slice(3, 6);
    if (d.length > 6) out += "." + d.slice(6, 9);
    if (d.length > 9) out += "-" + d.slice(9, 11);
    return out;
  }

  // The staff keypad shows a buffer longer than a CPF, or one that is not all digits, as typed.
  function keypadDisplay(buf) {
    const s = String(buf || "");
    if (s.length > 11 || /\D/.test(s)) return s;
    return maskCPF(s);
  }

  function maskPhone(text) {
    const d = digits(text).slice(0, 11);
    if (!d) return "(__) _____-____";
    if (d.length <= 2) return "(" + d;
    if (d.length <= 6) return "(" + d.slice(0, 2) + ") " + d.slice(2);
    if (d.length <= 10) return "(" + d.slice(0, 2) + ") " + d.slice(2, 6) + "-" + d.slice(6);
    return "(" + d.slice(0, 2) + ") " + d.slice(2, 7) + "-" + d.slice(7);
  }

  function maskEmail(text) {
    const s = String(text || "").toLowerCase();
    return s || "Digite seu e-mail...";
  }

  // Page settings kept under the `kiosk_config` storage key: stored members override the defaults
  // one by one; a value that is not a JSON object is ignored.
  function pageSettings(storedText, loc) {
    const out = {
      hostname: "Totem Entrada Principal",
      eventId: "",
      eventName: "",
      eventLocation: "",
      printerUrl: defaultAgentUrl(loc),
      agentKey: "",
    };
    if (typeof storedText !== "string" || !storedText) return out;
    let parsed;
    try {
      parsed = JSON.parse(storedText);
    } catch (_) {
      return out;
    }
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return out;
    for (const k of Object.keys(out)) {
      if (typeof parsed[k] === "string") out[k] = parsed[k];
    }
    return out;
  }

  // The text of a participant's company: plain text or a nullable-text object {String, Valid}.
  function companyText(c) {
    if (typeof c === "string") return c;
    if (c && typeof c === "object" && c.Valid && typeof c.String === "string") return c.String;
    return "";
  }

  function welcomePhrase(T, style, custom) {
    switch (style) {
      case "joyful":
        return T.welcomeJoyful;
      case "classic":
        return T.welcomeClassic;
      case "empowered":
        return T.welcomeEmpowered;
      case "custom":
        return custom && String(custom).trim() ? String(custom) : T.welcomeNeutral;
      default:
        return T.welcomeNeutral;
    }
  }

  // Root font size from the window: {px, xl, raw}.
  function screenScale(width, height, rotated) {
    let w = width;
    let h = height;
    if (rotated) [w, h] = [h, w];
    const raw = w >= h ? Math.min(w / 112, h / 63) : Math.min(w / 66, h / 110);
    return { raw, px: clamp(raw, 16, 22), xl: raw >= 16.5 };
  }

  function num(v) {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }

  // Printer indicator and banner for one status answer; the first rule that applies wins.
  // tone: "green", "amber" or "red"; banner null when none.
  function statusView(st, T) {
    const stats = (st && st.stats) || {};
    const sync = (st && st.sync) || {};
    const usb = (st && st.usb) || {};
    const printer = (st && st.printer) || {};
    if (!st.paired) {
      return {
        tone: "amber",
        text: "Aguardando ativação",
        banner: {
          tone: "amber",
          text: st.store_managed
            ? "Conecte este totem ao evento. Abra Configuração e digite o código gerado no painel."
            : "Este totem ainda não foi ativado. Abra o instalador do Quillora Totem e digite o código do painel.",
        },
      };
    }
    if (!printer.ready) {
      const present = !!usb.active || (Array.isArray(usb.printers) && usb.printers.length > 0);
      const problem = typeof printer.problem === "string" && printer.problem ? printer.problem : "";
      return {
        tone: present ? "amber" : "red",
        text: "Impressora: " + (problem || (present ? "precisa de atenção" : "não conectada")),
        banner: null,
      };
    }
    if (num(stats.jobs_failed) > 0) return { tone: "amber", text: "Impressora: houve falha em uma impressão", banner: null };
    if (num(stats.jobs_queued) > 3) {
      return { tone: "amber", text: "Impressora: " + num(stats.jobs_queued) + " crachás na fila", banner: null };
    }
    if (num(stats.registration_errors) > 0 && sync.online === true) {
      return {
        tone: "amber",
        text: "Cadastros aguardando conferência",
        banner: { tone: "amber", text: "Os dados estão salvos neste totem. Peça à equipe para conferir a sincronização." },
      };
    }
    if (sync.online === false && sync.last_error) {
      return {
        tone: "amber",
        text: "Atendendo sem internet",
        banner: {
          tone: "amber",
          text: "Você pode se cadastrar e retirar seu crachá aqui. Os dados serão enviados quando a conexão voltar.",
        },
      };
    }
    // The pending registrations are counted only inside the statistics; the top-level
    // `pending_sync` is a copy of the statistics' own.
    const pending = num(stats.pending_registrations) + num(stats.pending_sync != null ? stats.pending_sync : st.pending_sync);
    if (pending > 0) return { tone: "amber", text: "Enviando registros salvos", banner: null };
    const active = usb.active && typeof usb.active === "object" ? usb.active : null;
    const name = active && active.display_name ? String(active.display_name) : "";
    return { tone: "green", text: name ? name + " • pronta" : T.totemReady, banner: null };
  }

  const UNREACHABLE_VIEW = {
    tone: "red",
    text: "Sem sinal do programa do totem",
    banner: { tone: "red", text: "Totem temporariamente indisponível. Por favor, dirija-se à recepção." },
  };

  // What the page shows for a check-in answer (status code and parsed body).
  // Returns {kind: "confirm", participant, job} or {kind: "message", tone, text, delay, reprint, recover}.
  function checkinOutcome(httpStatus, body, flags) {
    const b = body && typeof body === "object" ? body : {};
    if (httpStatus >= 200 && httpStatus < 300 && b.status === "success") {
      return { kind: "confirm", participant: b.participant || null, job: b.job || null };
    }
    if (httpStatus === 409 && b.status === "already_checked_in") {
      if (b.recent === true && b.job) return { kind: "confirm", participant: b.participant || null, job: b.job };
      const name = (b.participant && b.participant.name) || "Participante";
      if (!flags.allowReprint || !flags.printBadge) {
        return {
          kind: "message",
          tone: "amber",
          text: name + " já fez o credenciamento neste evento. Se precisar de outro crachá, procure a recepção.",
          delay: 9000,
        };
      }
      return {
        kind: "message",
        tone: "amber",
        text: name + " já realizou credenciamento neste evento.",
        delay: 9000,
        reprint: b.participant || null,
      };
    }
    if (httpStatus === 404) {
      return { kind: "message", tone: "red", text: "Participante não localizado. Por favor, procure a recepção.", delay: 5000 };
    }
    if (httpStatus === 401) {
      return {
        kind: "message",
        tone: "amber",
        text: "Sincronizando credencial de acesso do totem. Tente novamente em instantes.",
        delay: 4000,
        recover: true,
      };
    }
    return {
      kind: "message",
      tone: "red",
      text: typeof b.error === "string" && b.error ? b.error : CHECKIN_FALLBACK,
      delay: 6000,
    };
  }

  const CHECKIN_FALLBACK = "Não foi possível concluir o credenciamento. Por favor, procure a recepção.";

  // How the confirmation screen draws a print job. bar: "full", "half", "twothirds".
  function jobView(job, T, sticker) {
    const status = String((job && job.status) || "").toUpperCase();
    const warning = job && typeof job.warning === "string" ? job.warning : "";
    const lastError = job && typeof job.last_error === "string" ? job.last_error : "";
    const waitSub = sticker ? T.labelSub : T.printSub;
    if (status === "DONE" && warning) {
      return { title: "Enviado à impressora (" + warning + ")", sub: waitSub, bar: "full", tone: "amber", delay: 7000, final: true };
    }
    if (status === "DONE") {
      return { title: sticker ? T.labelDone : T.printDone, sub: T.printDoneSub, bar: "full", tone: "green", delay: 7000, final: true };
    }
    if (status === "FAILED") {
      return {
        title: "Não foi possível imprimir (" + (lastError || "aviso da impressora") + ")",
        sub: "Seu credenciamento está confirmado. Toque abaixo para tentar novamente.",
        bar: "full",
        tone: "red",
        delay: 40000,
        retry: true,
        final: true,
      };
    }
    if (status === "CANCELED") return { keep: true, delay: 30000, final: true };
    if (lastError) {
      return {
        title: "Impressora com alerta: " + lastError,
        sub: "Sua credencial sairá assim que a impressora estiver pronta.",
        bar: "half",
        tone: "amber",
        pulse: true,
        delay: 25000,
      };
    }
    return { title: T.printTitle, sub: waitSub, bar: "twothirds", tone: "blue", pulse: true, delay: 30000 };
  }

  // Interval between reads of the followed job.
  function jobPollDelay(elapsedMs) {
    return elapsedMs < 10000 ? 600 : 1500;
  }

  // The public page for a phone to continue on: kind "checkin" or "register".
  function phoneLink(answer, kind, selfRegister) {
    const a = answer && typeof answer === "object" ? answer : null;
    if (a && a.success) {
      const direct = kind === "register" ? a.register_url : a.checkin_url;
      if (isHttpUrl(direct)) return direct.trim();
      if (isHttpUrl(a.url)) {
        return a.url.trim().replace("/credenciamento?", kind === "register" ? "/autocadastro?" : "/autocheckin?");
      }
    }
    if (selfRegister && isHttpUrl(selfRegister.onsite_url)) return selfRegister.onsite_url.trim();
    return "";
  }

  // Validation of the "Já sou inscrito" search; null when the value may be sent.
  function searchProblem(type, buffer) {
    const v = String(buffer || "").trim();
    if (type === "cpf" && digits(v).length < 3) return "Digite pelo menos 3 dígitos do seu CPF.";
    if (type === "phone" && digits(v).length < 4) return "Digite pelo menos 4 dígitos do seu celular.";
    if (type === "email" && (v.length < 4 || v.indexOf("@") < 0)) return "Digite um e-mail válido para localizar sua inscrição.";
    return null;
  }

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

  // The slides shown: the enabled ones, else the two built-in slides.
  function showcaseSlides(settings, eventName, eventLocation, labelMode) {
    const list = ((settings && settings.slides) || []).filter((s) => s && typeof s === "object" && s.enabled !== false);
    if (list.length) return list;
    return [
      {
        type: "welcome",
        title: eventName || "Bem-vindo ao Evento",
        subtitle: eventLocation || "Credenciamento Oficial • Quillora",
        badge: "Credenciamento Oficial",
        highlight: "Apresente seu QR Code ou digite seu CPF para retirar sua credencial em instantes.",
      },
      {
        type: "info",
        title: "Retirada de Credencial",
        subtitle: "Tenha em mãos o QR Code recebido por mensagem ou e-mail",
        items: [
          { label: "Passo 1", value: "Aproxime seu código ou toque na tela" },
          { label: "Passo 2", value: "Confira seus dados na tela" },
          { label: "Passo 3", value: labelMode ? "Pegue a etiqueta e cole no seu crachá" : "Retire seu crachá na saída da impressora" },
        ],
      },
    ];
  }

  const Core = {
    normalizeMode,
    isLoopbackHost,
    defaultAgentUrl,
    isHttpUrl,
    agentBase,
    safeImageUrl,
    validColor,
    dimColor,
    clamp,
    digits,
    maskCPF,
    keypadDisplay,
    maskPhone,
    maskEmail,
    pageSettings,
    companyText,
    welcomePhrase,
    screenScale,
    statusView,
    UNREACHABLE_VIEW,
    checkinOutcome,
    CHECKIN_FALLBACK,
    jobView,
    jobPollDelay,
    phoneLink,
    searchProblem,
    SCREENSAVER_DEFAULTS,
    screensaverSettings,
    idleDelayMs,
    slideDelayMs,
    showcaseSlides,
  };

  root.QuilloraCore = Core;
  if (typeof module === "object" && module.exports) module.exports = Core;
})(typeof window !== "undefined" ? window : globalThis);
