// Keeps the wizard alive and notices when it is gone. The wizard stops after 20 s without a call
// from the page; a failed beat shows the closed-wizard overlay, once.
(function (S) {
  "use strict";

  const EVERY_MS = 4000;
  let worker = null;
  let fallback = null;

  // The closed-wizard overlay covers everything; nothing else happens afterwards.
  function showGone() {
    if (S.state.serverGone) return;
    S.state.serverGone = true;
    S.view.setHidden("gone-overlay", false);
    document.getElementById("app").setAttribute("inert", "");
    stop();
  }

  function stop() {
    if (worker) worker.terminate();
    worker = null;
    if (fallback) clearInterval(fallback);
    fallback = null;
  }

  function outcome(ok) {
    if (!ok) showGone();
  }

  function start() {
    if (worker || fallback || S.state.serverGone) return;
    const url = new URL("/api/state", window.location.href).href;
    try {
      const source = document.getElementById("heartbeat-source").textContent;
      const blobURL = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
      worker = new Worker(blobURL);
      URL.revokeObjectURL(blobURL);
      worker.onmessage = (e) => outcome(!!(e.data && e.data.ok));
      worker.onerror = () => {
        // A worker that cannot run leaves the beat to the page itself.
        if (worker) worker.terminate();
        worker = null;
        startOnPage();
      };
      worker.postMessage({ url, token: S.api.token(), every: EVERY_MS });
    } catch (_) {
      worker = null;
      startOnPage();
    }
  }

  function startOnPage() {
    if (fallback || S.state.serverGone) return;
    fallback = setInterval(async () => {
      const a = await S.api.get("/api/state");
      outcome(!a.failed);
    }, EVERY_MS);
  }

  S.heartbeat = { start, stop, showGone };
})(window.Setup);
