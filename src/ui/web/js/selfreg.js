// Walk-up self-registration: one question per screen with a keyboard suited to the answer, a
// review, then the registration goes to the agent and the new participant is checked in like a
// scanned code. A QR code lets the person register on the event page with their own phone.
// Nothing typed here survives closing.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const state = Q.state;
  const $ = (id) => document.getElementById(id);
  const el = Q.el;

  const Timing = {
    submitTimeout: 30000,
    walkAway: 75000, // the person left: back to idle, answers forgotten
  };
  Q.SelfRegTiming = Timing;

  const LIMITS = { name: 60, email: 80, phone: 11, company: 60, job_title: 60, city: 60, document: 11 };
  const DIGIT_FIELDS = new Set(["phone", "document"]);
  const CATEGORIES = [
    ["Participante", "srCat_Participante"],
    ["Palestrante", "srCat_Palestrante"],
    ["Autoridade", "srCat_Autoridade"],
    ["Organização", "srCat_Organizacao"],
    ["Imprensa", "srCat_Imprensa"],
  ];
  const KB = {
    digits: [["1", "2", "3"], ["4", "5", "6"], ["7", "8", "9"], ["", "0", "back"]],
    email: [[..."1234567890"], [..."qwertyuiop"], [..."asdfghjkl"], [..."zxcvbnm", ".", "-", "_"], ["@", ".com", ".com.br", "back"]],
    text: [[..."qwertyuiop"], [..."asdfghjklç"], ["shift", ..."zxcvbnm", "-", "back"], ["accent", "space", "."]],
  };

  const sr = {
    open: false,
    settings: null,
    steps: [],
    at: 0, // index into steps; steps.length is the review
    screen: "field", // field, qr, saving, fail
    answers: {},
    skipped: {},
    shift: true,
    error: "",
    fail: null,
    seq: 0,
    idle: 0,
    sideLoaded: false,
    // One id per filled form, sent with every try of it: the agent answers a repeated id with the
    // registration it already made, so a retry after a lost answer registers nobody twice.
    requestId: "",
    qrImg: null, // the QR view's image, kept across redraws so its object URL is released once
  };

  const T = () => Q.T();

  function offline() {
    const sync = state.lastStatus && state.lastStatus.sync;
    return !!sync && sync.online === false && !!sync.last_error;
  }
  function method() {
    return offline() ? "screen" : sr.settings.method;
  }

  // ---- Opening and closing ----
  Q.openSelfRegister = function () {
    if (state.busy || !state.selfRegister) return;
    Q.stopScreensaver();
    sr.open = true;
    sr.seq++;
    state.selfRegOpen = true;
    sr.settings = C.selfRegSettings(state.selfRegisterGiven ? state.selfRegister : null);
    sr.steps = C.selfRegSteps(sr.settings);
    sr.at = 0;
    sr.answers = {};
    sr.skipped = {};
    sr.error = "";
    sr.shift = true;
    sr.sideLoaded = false;
    sr.requestId = "";
    sr.screen = method() === "qrcode" ? "qr" : "field";
    $("code-field").blur();
    $("idle").hidden = true;
    $("message").hidden = true;
    $("selfreg").hidden = false;
    touched();
    draw();
  };

  Q.closeSelfRegister = function (toIdle) {
    sr.open = false;
    sr.seq++;
    clearTimeout(sr.idle);
    sr.answers = {};
    sr.skipped = {};
    sr.fail = null;
    $("sr-body").replaceChildren();
    $("sr-keyboard").replaceChildren();
    $("sr-keyboard").hidden = true;
    $("sr-side").hidden = true;
    dropImage($("sr-side-img"));
    if (sr.qrImg) dropImage(sr.qrImg);
    sr.qrImg = null;
    $("selfreg").hidden = true;
    state.selfRegOpen = false;
    if (toIdle) Q.resetToIdle(0);
  };

  function dropImage(img) {
    img.hidden = true;
    img.removeAttribute("src");
    if (img.dataset.objectUrl) URL.revokeObjectURL(img.dataset.objectUrl);
    delete img.dataset.objectUrl;
  }

  function newRequestId() {
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
    return h.slice(0, 8) + "-" + h.slice(8, 12) + "-" + h.slice(12, 16) + "-" + h.slice(16, 20) + "-" + h.slice(20);
  }

  function touched() {
    clearTimeout(sr.idle);
    if (sr.open) sr.idle = setTimeout(() => Q.closeSelfRegister(true), Timing.walkAway);
  }

  // ---- Values ----
  const field = () => sr.steps[sr.at];
  const required = (f) => sr.settings.req[f] === "required";
  const value = (f) => sr.answers[f] || "";

  function shown(f, v) {
    if (f === "phone") return C.maskPhone(v);
    if (f === "document") return C.maskCPF(v);
    if (f === "category") {
      const c = CATEGORIES.find(([val]) => val === v);
      return c ? T()[c[1]] : v;
    }
    return v;
  }

  function type(ch) {
    const f = field();
    const v = value(f);
    sr.requestId = "";
    if (DIGIT_FIELDS.has(f)) {
      if (/^\d$/.test(ch) && v.length < LIMITS[f]) sr.answers[f] = v + ch;
    } else {
      let out = v;
      for (const c of ch) if (out.length < LIMITS[f]) out += c;
      sr.answers[f] = out;
    }
    sr.error = "";
  }

  function key(k) {
    const f = field();
    const v = value(f);
    if (k === "back" || k === "accent") sr.requestId = "";
    if (k === "back") {
      sr.answers[f] = v.slice(0, -1);
      if (f !== "email" && !DIGIT_FIELDS.has(f)) sr.shift = sr.answers[f] === "" || sr.answers[f].endsWith(" ");
    } else if (k === "shift") sr.shift = !sr.shift;
    else if (k === "accent") {
      if (v) sr.answers[f] = v.slice(0, -1) + C.accentCycle(v.slice(-1));
    } else if (k === "space") {
      type(" ");
      sr.shift = true;
    } else if (f === "email") type(k);
    else if (DIGIT_FIELDS.has(f)) type(k);
    else {
      type(sr.shift ? k.toUpperCase() : k);
      sr.shift = false;
    }
    draw();
  }

  // ---- Moving between steps ----
  function next() {
    const f = field();
    if (f === "category") {
      if (!value(f)) return;
      sr.at++;
      draw();
      return;
    }
    const problem = C.selfRegProblem(f, value(f), required(f));
    if (problem) {
      sr.error = T()[problem];
      draw();
      return;
    }
    if (f === "name") sr.answers.name = C.tidyName(value("name"));
    if (f === "email") sr.answers.email = value("email").trim();
    sr.skipped[f] = false;
    sr.error = "";
    sr.at++;
    sr.shift = !value(field());
    draw();
  }

  function skip() {
    const f = field();
    if (value(f)) sr.requestId = "";
    sr.answers[f] = "";
    sr.skipped[f] = true;
    sr.error = "";
    sr.at++;
    sr.shift = !value(field());
    draw();
  }

  function back() {
    if (sr.screen === "fail") {
      sr.screen = "field";
      draw();
      return;
    }
    if (sr.at > 0) sr.at--;
    sr.error = "";
    draw();
  }

  // ---- Sending ----
  async function submit() {
    if (sr.screen !== "field" || sr.at !== sr.steps.length) return;
    const asked = (f) => sr.settings.req[f] !== "off";
    const email = asked("email") ? value("email").trim() : "";
    const body = {
      name: C.tidyName(value("name")),
      email,
      phone: C.digits(value("phone")),
      company: value("company").trim(),
      job_title: value("job_title").trim(),
      city: value("city").trim(),
      document: C.digits(value("document")),
      category: value("category"),
    };
    if (!sr.requestId) sr.requestId = newRequestId();
    body.request_id = sr.requestId;
    // The agent wants an e-mail unless told it was skipped; a screen that does not ask for one
    // skipped it too.
    if (!email && (!asked("email") || required("email"))) body.skip_email = true;
    sr.screen = "saving";
    draw();
    const seq = sr.seq;
    let r = null;
    try {
      r = await Q.agentRequest("/api/v1/self-register", { method: "POST", body, timeout: Timing.submitTimeout });
    } catch (_) {
      r = null;
    }
    if (!sr.open || seq !== sr.seq) return; // closed meanwhile
    // Any answer shape ends on a screen with a way out: an answer that is no JSON, or JSON without
    // an error text, is a refusal without reasons, not a lost connection.
    const d = r && r.data && typeof r.data === "object" ? r.data : null;
    const code = d && d.participant && typeof d.participant.qr_code === "string" ? d.participant.qr_code : "";
    if (r && r.ok && d && d.success === true && code) {
      Q.closeSelfRegister(false);
      Q.executeCheckin(code);
      return;
    }
    sr.fail = { text: failText(r, d), retry: !r || r.status !== 409 };
    sr.screen = "fail";
    draw();
  }

  // What the failure screen says. The agent words its refusals in Portuguese, so for the outcomes
  // the page knows (a duplicate, a busy agent) a visitor in another language reads the page's own
  // words; a full disk is always said by the page (the agent's text there is the store's).
  const OWN_FAIL_TEXTS = { 409: "srAlready", 503: "srBusy", 507: "srStorageFull" };
  function failText(r, d) {
    if (!r) return (t) => t.srNoAnswer;
    const said = d && typeof d.error === "string" ? d.error : "";
    const own = OWN_FAIL_TEXTS[r.status];
    return (t) => (own && (r.status === 507 || state.lang !== "pt") ? t[own] : said || t.srFailed);
  }

  // ---- Drawing ----
  function drawDots() {
    const n = sr.steps.length + 1;
    $("sr-dots").replaceChildren(...Array.from({ length: n }, (_, i) => el("span", { class: i < sr.at ? "done" : i === sr.at ? "current" : "" })));
    $("sr-dots").hidden = sr.screen !== "field";
  }

  function drawKeyboard(f) {
    const kb = $("sr-keyboard");
    const kind = f === "email" ? "email" : DIGIT_FIELDS.has(f) ? "digits" : f === "category" || !f ? "" : "text";
    kb.hidden = !kind || sr.screen !== "field";
    if (kb.hidden) {
      kb.replaceChildren();
      return;
    }
    kb.dataset.kind = kind;
    kb.replaceChildren(...KB[kind].map((row) => el("div", { class: "row" }, ...row.map((k) => {
      if (k === "") return el("span", { class: "key-gap" });
      const label = k === "back" ? "⌫" : k === "space" ? T().kbSpace : k === "accent" ? T().srAccent : k === "shift" ? "⇧" : kind === "text" && sr.shift && k.length === 1 ? k.toUpperCase() : k;
      return el("button", { type: "button", "data-k": k, class: k === "space" ? "wide" : k === "shift" && sr.shift ? "active" : null, "aria-label": k === "back" ? T().kbDelete : null, text: label });
    }))));
  }

  function drawField(f, t) {
    const pos = sr.at + 1;
    const eyebrow = t.srStep + " " + pos + " " + t.srOf + " " + sr.steps.length + (required(f) ? "" : " · " + t.srOptional);
    const parts = [el("span", { class: "sr-eyebrow", id: "sr-eyebrow", text: eyebrow }), el("h2", { class: "title", id: "sr-question", text: t["srQ_" + f] }), el("p", { class: "subtitle", text: t["srH_" + f] })];
    if (f === "category") {
      parts.push(el("div", { class: "sr-choices", id: "sr-choices" }, ...CATEGORIES.map(([v, k]) => el("button", { type: "button", class: "sr-choice" + (value(f) === v ? " active" : ""), "data-v": v, "aria-pressed": value(f) === v ? "true" : "false" }, value(f) === v ? "✓ " : "", t[k]))));
    } else {
      const v = value(f);
      parts.push(el("div", { class: "sr-value" + (v ? "" : " empty"), id: "sr-value" }, el("span", { text: v ? shown(f, v) : t["srP_" + f] }), el("i", { class: "caret", "aria-hidden": "true" })));
    }
    parts.push(el("p", { class: "sr-error", id: "sr-error", role: "alert", text: sr.error }));
    return parts;
  }

  function drawReview(t) {
    const name = state.totem && typeof state.totem.name === "string" ? state.totem.name : "";
    const rows = sr.steps.filter((f) => value(f)).map((f) => el("div", { class: "sr-review-row" }, el("dt", { text: t["srL_" + f] }), el("dd", { text: shown(f, value(f)) })));
    return [el("span", { class: "sr-eyebrow", text: name }), el("h2", { class: "title", text: t.srReviewTitle }), el("p", { class: "subtitle", text: t.srReviewHint }), el("dl", { class: "sr-review", id: "sr-review" }, ...rows)];
  }

  function drawQr(t) {
    const name = state.totem && typeof state.totem.name === "string" ? state.totem.name : "";
    if (!sr.qrImg) {
      const img = (sr.qrImg = el("img", { id: "sr-qr-img", alt: "QR Code", hidden: true }));
      const seq = sr.seq;
      Q.showKioskQr(img, "register", () => sr.open && sr.seq === seq && sr.qrImg === img && sr.screen === "qr").then((shown) => {
        if (!shown && sr.qrImg === img) sr.qrImg = null; // loaded again when next shown
      });
    }
    const img = sr.qrImg;
    return [
      el("span", { class: "sr-eyebrow", text: name }),
      el("h2", { class: "title", text: t.srQrTitle }),
      el("p", { class: "subtitle", id: "sr-qr-text", text: sr.settings.qrInstructions || t.srQrDefault }),
      el("div", { class: "qr-box" }, img),
      el("ol", { class: "sr-qr-steps" }, el("li", { text: t.srQrStep1 }), el("li", { text: t.srQrStep2 }), el("li", { text: t.srQrStep3 })),
    ];
  }

  function drawSide(t) {
    const side = $("sr-side");
    const want = sr.screen === "field" && method() === "both" && Q.pageSize().width >= 1100;
    side.hidden = !want;
    if (!want) return;
    $("sr-side-title").textContent = t.srSideTitle;
    $("sr-side-text").textContent = t.srSideText;
    if (sr.sideLoaded) return;
    sr.sideLoaded = true;
    const seq = sr.seq;
    Q.showKioskQr($("sr-side-img"), "register", () => sr.open && sr.seq === seq);
  }

  function draw() {
    if (!sr.open) return;
    const t = T();
    const f = sr.screen === "field" && sr.at < sr.steps.length ? field() : "";
    const review = sr.screen === "field" && sr.at === sr.steps.length;
    let parts;
    if (sr.screen === "qr") parts = drawQr(t);
    else if (sr.screen === "saving") parts = [el("div", { class: "spinner", "aria-hidden": "true" }), el("h2", { class: "title", text: t.srSaving }), el("p", { class: "subtitle", text: t.srSavingHint })];
    else if (sr.screen === "fail") parts = [el("h2", { class: "title", text: t.srFailTitle }), el("p", { class: "subtitle", id: "sr-fail-text", text: sr.fail.text(t) })];
    else if (review) parts = drawReview(t);
    else parts = drawField(f, t);
    $("sr-body").replaceChildren(...parts);
    $("sr-card").dataset.screen = review ? "review" : sr.screen;
    drawDots();
    drawKeyboard(f);
    drawSide(t);

    const m = method();
    const sw = $("sr-switch");
    sw.hidden = !((sr.screen === "field" && sr.at === 0 && m === "both") || (sr.screen === "qr" && m !== "qrcode"));
    $("sr-to-form").textContent = t.srSwitchForm;
    $("sr-to-qr").textContent = t.srSwitchQr;
    $("sr-to-form").classList.toggle("active", sr.screen === "field");
    $("sr-to-qr").classList.toggle("active", sr.screen === "qr");

    const cancel = $("sr-cancel");
    const bk = $("sr-back");
    const sk = $("sr-skip");
    const nx = $("sr-next");
    cancel.textContent = sr.screen === "fail" ? t.srHome : t.srCancel;
    cancel.hidden = sr.screen === "saving";
    bk.textContent = sr.screen === "fail" ? t.srRetry : t.srBack;
    bk.hidden = sr.screen === "fail" ? !sr.fail.retry : sr.screen !== "field" || sr.at === 0;
    sk.textContent = t.srSkip;
    sk.hidden = !f || f === "category" || (required(f) && f !== "email");
    nx.hidden = sr.screen !== "field";
    nx.textContent = review ? (state.printBadge ? t.srConfirmPrint : t.srConfirm) : f === "category" ? t.srConfirm : t.srContinue;
    nx.disabled = !review && !!f && required(f) && !(DIGIT_FIELDS.has(f) ? C.digits(value(f)) : value(f).trim());
  }
  Q.selfRegRedraw = draw;

  function onKey(e) {
    if (!sr.open) return;
    touched();
    if (e.key === "Escape") {
      e.preventDefault();
      Q.closeSelfRegister(true);
      return;
    }
    if (sr.screen !== "field") return;
    const f = sr.at < sr.steps.length ? field() : "";
    if (e.key === "Enter") {
      e.preventDefault();
      if (!f) submit();
      else if (!$("sr-next").disabled) next();
      return;
    }
    if (!f || f === "category") return;
    if (e.key === "Backspace") {
      e.preventDefault();
      key("back");
      return;
    }
    if (e.key.length !== 1 || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    type(e.key);
    if (f !== "email" && !DIGIT_FIELDS.has(f)) sr.shift = e.key === " " || value(f) === "";
    draw();
  }

  Q.wireSelfRegister = function () {
    const screen = $("selfreg");
    screen.addEventListener("pointerdown", touched, { capture: true, passive: true });
    window.addEventListener("resize", draw); // the side card follows the page's width
    document.addEventListener("keydown", onKey);
    $("sr-keyboard").addEventListener("click", (e) => {
      const b = e.target.closest("button[data-k]");
      if (b) key(b.dataset.k);
    });
    $("sr-body").addEventListener("click", (e) => {
      const b = e.target.closest(".sr-choice");
      if (!b) return;
      if (sr.answers.category !== b.dataset.v) sr.requestId = "";
      sr.answers.category = b.dataset.v;
      draw();
    });
    $("sr-cancel").addEventListener("click", () => Q.closeSelfRegister(true));
    $("sr-back").addEventListener("click", back);
    $("sr-skip").addEventListener("click", skip);
    $("sr-next").addEventListener("click", () => (sr.at === sr.steps.length ? submit() : next()));
    $("sr-to-form").addEventListener("click", () => {
      sr.screen = "field";
      draw();
    });
    $("sr-to-qr").addEventListener("click", () => {
      sr.screen = "qr";
      draw();
    });
  };
})();
