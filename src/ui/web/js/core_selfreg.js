// The walk-up registration's pure helpers: its settings and steps, the checks of each answer, the
// accent key.
// Part of window.QuilloraCore (core.js): no DOM, no timers, no network.
(function (root) {
  "use strict";

  const C = root.QuilloraCore;
  const { digits, str } = C;

  function validCPF(text) {
    const d = digits(text);
    if (d.length !== 11 || /^(\d)\1{10}$/.test(d)) return false;
    const check = (n) => {
      let sum = 0;
      for (let i = 0; i < n; i++) sum += Number(d[i]) * (n + 1 - i);
      const r = (sum * 10) % 11;
      return (r === 10 ? 0 : r) === Number(d[n]);
    };
    return check(9) && check(10);
  }

  // Blank runs reduced to one blank, ends trimmed.
  function tidyName(text) {
    return String(text == null ? "" : text).trim().replace(/\s+/g, " ");
  }

  // Which message key a walk-up answer fails on, or null. `required` says whether it must be there.
  function selfRegProblem(field, value, required) {
    const v = String(value == null ? "" : value);
    const empty = field === "phone" || field === "document" ? digits(v) === "" : v.trim() === "";
    if (empty) return required ? (field === "name" ? "srErrName" : "srErrRequired") : null;
    if (field === "name") {
      const t = tidyName(v);
      return t.length >= 3 && t.includes(" ") ? null : "srErrName";
    }
    if (field === "email") return /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/.test(v.trim()) ? null : "srErrEmail";
    if (field === "phone") return digits(v).length === 10 || digits(v).length === 11 ? null : "srErrPhone";
    if (field === "document") return validCPF(v) ? null : "srErrCpf";
    return null;
  }

  const SELF_REG_FIELDS = ["name", "email", "phone", "company", "job_title", "city", "document", "category"];
  // Without settings in the profile the agent asks for name and e-mail only (phone and CPF are
  // off there), so the page does not ask for what the agent would drop.
  const SELF_REG_DEFAULTS = { method: "both", name: "required", email: "required" };

  // Walk-up settings: the profile's object, or the defaults when the profile gave none. Unknown
  // requirement words count as optional, as the agent reads them; absent means off.
  function selfRegSettings(given) {
    const s = given && typeof given === "object" && !Array.isArray(given) ? given : SELF_REG_DEFAULTS;
    const req = {};
    for (const f of SELF_REG_FIELDS) {
      if (f === "name" || f === "category") req[f] = "required";
      else if (s[f] == null || s[f] === "off") req[f] = "off";
      else req[f] = s[f] === "required" ? "required" : "optional";
    }
    const method = ["both", "screen", "qrcode"].includes(s.method) ? s.method : "both";
    return { method, req, qrInstructions: str(s.qr_instructions), onsiteUrl: str(s.onsite_url) };
  }

  // The fields asked, in order (the review not included).
  function selfRegSteps(settings) {
    return SELF_REG_FIELDS.filter((f) => settings.req[f] !== "off");
  }

  const ACCENTS = { a: "áãâàa", e: "éêe", i: "íi", o: "óõôo", u: "úüu", c: "çc" };
  // The next accented form of a letter, keeping its case; other characters stay.
  function accentCycle(ch) {
    const lower = ch.toLowerCase();
    const upper = ch !== lower;
    for (const [base, forms] of Object.entries(ACCENTS)) {
      const ring = base + forms.slice(0, -1);
      const at = ring.indexOf(lower);
      if (at >= 0) {
        const next = ring[(at + 1) % ring.length];
        return upper ? next.toUpperCase() : next;
      }
    }
    return ch;
  }

  Object.assign(C, {
    validCPF,
    tidyName,
    selfRegProblem,
    SELF_REG_FIELDS,
    selfRegSettings,
    selfRegSteps,
    accentCycle,
  });
})(typeof window !== "undefined" ? window : globalThis);
