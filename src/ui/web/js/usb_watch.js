// The USB watch: the agent's printer plug-and-play events, long-polled for the page's life, shown
// as notices.
(function () {
  "use strict";

  const C = window.QuilloraCore;
  const Q = window.Quillora;
  const Timing = Q.ShellTiming;
  const $ = (id) => document.getElementById(id);

  // ---- USB watch ----
  let usbNoticeTimer = 0;
  let usbNoticeDrawing = null; // the notice's text as a function of the language table
  function drawUsbNotice() {
    if (usbNoticeDrawing) $("usb-notice").textContent = usbNoticeDrawing(Q.T());
  }
  Q.drawUsbNotice = drawUsbNotice;
  function usbNotice(tone, text, ms) {
    const el = $("usb-notice");
    clearTimeout(usbNoticeTimer);
    el.dataset.tone = tone;
    usbNoticeDrawing = text;
    drawUsbNotice();
    el.hidden = false;
    if (ms) usbNoticeTimer = setTimeout(() => (el.hidden = true), ms);
  }
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));

  async function usbWatch() {
    let since = 0;
    let baseline = true;
    for (;;) {
      try {
        const q = "?since=" + since + "&wait=" + (baseline ? 0 : Timing.usbWaitSeconds);
        const r = await Q.agentRequest("/api/v1/usb/events" + q, { timeout: Timing.usbTimeout });
        if (r.status === 401) {
          await Q.keyRecovery();
          await wait(Timing.usbAfter401);
          continue;
        }
        if (!r.ok || !r.data) throw new Error("usb");
        const seq = Number(r.data.seq) || 0;
        if (seq < since) {
          // The agent restarted: its counter began again.
          since = 0;
          baseline = true;
          continue;
        }
        since = seq;
        const events = Array.isArray(r.data.events) ? r.data.events : [];
        if (!baseline && events.length) {
          for (const ev of events) {
            const p = (ev && ev.printer) || {};
            const given = (p && p.display_name) || "";
            Q.appendDiagLog("Evento USB: " + ev.type + " (" + (given || "Impressora") + ")");
            const says = (key) => (T) => C.fillText(T[key], { name: given || T.usbPrinter });
            if (ev.type === "connected") usbNotice("green", says("usbConnected"), Timing.usbNotice);
            else if (ev.type === "identified") usbNotice("green", says("usbIdentified"), Timing.usbNotice);
            else if (ev.type === "disconnected") usbNotice("red", says("usbDisconnected"), 0);
          }
          setTimeout(Q.refreshAgentStatus, Timing.usbStatusDelay);
        }
        baseline = false;
      } catch (_) {
        await wait(Timing.usbRetry);
      }
    }
  }
  Q.startUsbWatch = () => {
    usbWatch();
  };
})();
