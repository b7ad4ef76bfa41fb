// The check-in screens' pure helpers: the search and keypad masks and limits, what a check-in
// answer and a print job show, the phone link.
// Part of window.QuilloraCore (core.js): no DOM, no timers, no network.
(function (root) {
  "use strict";

  const C = root.QuilloraCore;
  const { isHttpUrl, digits, fillText } = C;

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

  // `empty` is shown while nothing is typed (the language's placeholder).
  function maskEmail(text, empty) {
    const s = String(text || "").toLowerCase();
    return s || String(empty || "");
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

  // What the page shows for a check-in answer (status code and parsed body), in the texts of `T`;
  // the agent's own `error` text is shown as it came.
  // Returns {kind: "confirm", participant, job} or {kind: "message", tone, text, delay, reprint, recover}.
  function checkinOutcome(httpStatus, body, flags, T) {
    const b = body && typeof body === "object" ? body : {};
    if (httpStatus >= 200 && httpStatus < 300 && b.status === "success") {
      return { kind: "confirm", participant: b.participant || null, job: b.job || null };
    }
    if (httpStatus === 409 && b.status === "already_checked_in") {
      if (b.recent === true && b.job) return { kind: "confirm", participant: b.participant || null, job: b.job };
      const name = (b.participant && b.participant.name) || T.personFallback;
      if (!flags.allowReprint || !flags.printBadge) {
        return { kind: "message", tone: "amber", text: fillText(T.checkinAlreadyNoReprint, { name }), delay: 9000 };
      }
      return { kind: "message", tone: "amber", text: fillText(T.checkinAlready, { name }), delay: 9000, reprint: b.participant || null };
    }
    if (httpStatus === 404) return { kind: "message", tone: "red", text: T.checkinNotFound, delay: 5000 };
    // Outcomes the page words itself, in the visitor's language.
    if (httpStatus === 507 && b.status === "storage_full") return { kind: "message", tone: "red", text: T.checkinStorageFull, delay: 6000 };
    if (checkinTooLate(httpStatus, b)) return { kind: "message", tone: "red", text: T.checkinLate, delay: 6000 };
    // The agent stopping, or too busy receiving to take the check-in: nothing was stored.
    if (httpStatus === 503) return { kind: "message", tone: "red", text: T.checkinBusy, delay: 6000 };
    if (httpStatus === 401) return { kind: "message", tone: "amber", text: T.checkinSyncing, delay: 4000, recover: true };
    return { kind: "message", tone: "red", text: typeof b.error === "string" && b.error ? b.error : T.checkinFailed, delay: 6000 };
  }

  // Whether a check-in answer says the agent came to it only after the page's deadline and stored
  // nothing: the attempt is lost, not answered.
  function checkinTooLate(httpStatus, body) {
    return httpStatus === 504 && !!body && typeof body === "object" && body.status === "deadline_passed";
  }

  // How the confirmation screen draws a print job. bar: "full", "half", "twothirds".
  function jobView(job, T, sticker) {
    const status = String((job && job.status) || "").toUpperCase();
    const warning = job && typeof job.warning === "string" ? job.warning : "";
    const lastError = job && typeof job.last_error === "string" ? job.last_error : "";
    const waitSub = sticker ? T.labelSub : T.printSub;
    if (status === "DONE" && warning) {
      return { title: fillText(T.jobSentWarning, { w: warning }), sub: waitSub, bar: "full", tone: "amber", delay: 7000, final: true };
    }
    if (status === "DONE") {
      return { title: sticker ? T.labelDone : T.printDone, sub: T.printDoneSub, bar: "full", tone: "green", delay: 7000, final: true };
    }
    if (status === "FAILED") {
      return {
        title: fillText(T.jobFailed, { e: lastError || T.jobFailedDefault }),
        sub: T.jobFailedSub,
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
        title: fillText(T.jobAlert, { e: lastError }),
        sub: T.jobAlertSub,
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

  // How many characters the search tabs and the staff keypad hold.
  const SEARCH_MAX = { cpf: 11, phone: 11, email: 60 };
  const KEYPAD_MAX = 14;

  // Whether keys typed on a search tab stay there whole, as the tab would send them: digits within
  // the tab's length on the CPF and phone tabs; on the e-mail tab lower-case text within its length
  // that may still become an address (no blank, ":" or "/" of a web address, one "@" at most).
  function searchKeepsTyped(kind, keys) {
    const k = String(keys || "");
    if (kind === "email") return k.length <= SEARCH_MAX.email && /^[^\sA-Z:/@]*(@[^\sA-Z:/@]*)?$/.test(k);
    return /^\d+$/.test(k) && k.length <= (SEARCH_MAX[kind] || 0);
  }
  function keypadKeepsTyped(keys) {
    return /^\d+$/.test(String(keys || "")) && String(keys).length <= KEYPAD_MAX;
  }

  // Which message key the "Já sou inscrito" search fails on; null when the value may be sent.
  function searchProblem(type, buffer) {
    const v = String(buffer || "").trim();
    if (type === "cpf" && digits(v).length < 3) return "searchErrCpf";
    if (type === "phone" && digits(v).length < 4) return "searchErrPhone";
    if (type === "email" && (v.length < 4 || v.indexOf("@") < 0)) return "searchErrEmail";
    return null;
  }

  Object.assign(C, {
    maskCPF,
    keypadDisplay,
    maskPhone,
    maskEmail,
    companyText,
    welcomePhrase,
    checkinOutcome,
    checkinTooLate,
    jobView,
    jobPollDelay,
    phoneLink,
    SEARCH_MAX,
    KEYPAD_MAX,
    searchKeepsTyped,
    keypadKeepsTyped,
    searchProblem,
  });
})(typeof window !== "undefined" ? window : globalThis);
