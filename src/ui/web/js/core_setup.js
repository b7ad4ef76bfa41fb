// The technician's screens' pure helpers: the pairing code, the label font scales, the diagnostics
// checklist.
// Part of window.QuilloraCore (core.js): no DOM, no timers, no network.
(function (root) {
  "use strict";

  const C = root.QuilloraCore;
  const { clamp, num, str } = C;

  // Pairing code as typed: upper case, only 2-9 and A-Z, the first 8, a dash after the 4th.
  function formatPairCode(text) {
    const s = String(text == null ? "" : text).toUpperCase().replace(/[^2-9A-Z]/g, "").slice(0, 8);
    return s.length > 4 ? s.slice(0, 4) + "-" + s.slice(4) : s;
  }
  const PAIR_ALPHABET = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

  // ---- Font scales ----
  const FONT_ROWS = ["name", "company", "job_title", "category", "place"];
  // One step of a scale: from automatic (0) the step starts at 100; 100 is stored as automatic.
  function fontStep(value, dir) {
    const from = num(value) || 100;
    const next = clamp(from + (dir > 0 ? 10 : -10), 50, 200);
    return next === 100 ? 0 : next;
  }
  function fontScales(given) {
    const g = given && typeof given === "object" ? given : {};
    const out = {};
    for (const k of FONT_ROWS) {
      const v = Math.round(num(g[k]));
      out[k] = v >= 50 && v <= 200 ? v : 0;
    }
    return out;
  }
  function mmText(v) {
    return String(Math.round(num(v) * 10) / 10).replace(".", ",");
  }
  function fontCaption(d) {
    const kind = d.layout === "event_template" ? "Modelo do evento" : d.mode === "label" ? "Etiqueta para colar" : "Etiqueta do Quillora";
    const parts = [kind];
    if (num(d.width_mm) > 0 && num(d.height_mm) > 0) parts.push(mmText(d.width_mm) + " × " + mmText(d.height_mm) + " mm");
    if (str(d.participant)) parts.push("Exemplo: " + str(d.participant));
    return parts.join(" · ");
  }

  // ---- Diagnostics checklist from one status answer (null: the agent did not answer) ----
  function diagRows(st) {
    if (!st) return { agent: ["OFFLINE", "red"], data: "—", usb: "—", language: "—", event: "—", sensors: "—" };
    const stats = st.stats || {};
    const sync = st.sync || {};
    const usb = st.usb || {};
    const active = usb.active && typeof usb.active === "object" ? usb.active : null;
    let event;
    if (st.paired !== true) event = "Ainda não conectado";
    else if (sync.online === false && sync.last_error) event = "Sem internet · dados salvos neste totem";
    else if (num(stats.registration_errors) > 0) event = num(stats.registration_errors) + " cadastro(s) aguardando conferência";
    else if (num(stats.pending_registrations) + num(stats.pending_sync) > 0) {
      event = num(stats.pending_registrations) + num(stats.pending_sync) + " registro(s) aguardando envio";
    } else event = "Tudo sincronizado";
    return {
      agent: ["Funcionando", "green"],
      data: num(stats.total_participants) + " cadastrados · " + num(stats.total_checked_in) + " credenciados",
      usb: active ? str(active.model) || str(active.display_name) || "Conectada" : "Aguardando USB",
      language: (active && str(active.language)) || "ZPL / Auto",
      event,
      sensors: "—",
    };
  }

  // "[HH:MM:SS] text" in local time.
  function diagLine(date, text) {
    const p = (n) => String(n).padStart(2, "0");
    return "[" + p(date.getHours()) + ":" + p(date.getMinutes()) + ":" + p(date.getSeconds()) + "] " + String(text);
  }

  Object.assign(C, {
    formatPairCode,
    PAIR_ALPHABET,
    FONT_ROWS,
    fontStep,
    fontScales,
    fontCaption,
    diagRows,
    diagLine,
  });
})(typeof window !== "undefined" ? window : globalThis);
