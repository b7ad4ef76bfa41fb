// The heartbeat, run in a dedicated worker: a browser stretches the timers of a page that stays
// hidden to about one a minute, past the wizard's 20 s silence limit, but not those of a worker.
// The page hands over the address and the token; every 4 s the worker asks for the state and
// posts each outcome back ({ok: true} or {ok: false, reason}).
"use strict";
let beat = null;
let busy = false;
self.onmessage = (e) => {
  const msg = e.data || {};
  if (!msg.url || beat) return;
  const every = typeof msg.every === "number" ? msg.every : 4000;
  beat = setInterval(async () => {
    if (busy) return;
    busy = true;
    try {
      const res = await fetch(msg.url, {
        method: "GET",
        headers: { "X-Setup-Token": msg.token, "Content-Type": "application/json" },
        cache: "no-store",
      });
      if (!res.ok) throw new Error("HTTP " + res.status);
      await res.json();
      self.postMessage({ ok: true });
    } catch (err) {
      self.postMessage({ ok: false, reason: String((err && err.message) || err) });
    } finally {
      busy = false;
    }
  }, every);
};
