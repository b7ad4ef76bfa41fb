// Calls to the wizard: same origin, the run's token in X-Setup-Token, JSON, never cached. A status
// outside 2xx is a failed call; calls have no time limit of their own (the wizard bounds its own
// requests).
(function (S) {
  "use strict";

  let token = "";

  // The token arrives once in the address (?t=); the address is then rewritten to the bare path so
  // that it is no longer visible, and the token stays only in memory.
  function takeToken() {
    try {
      token = new URLSearchParams(window.location.search).get("t") || "";
      window.history.replaceState(null, "", window.location.pathname);
    } catch (_) {
      // A page that cannot rewrite its address still works with the token it read.
    }
    return token;
  }

  async function call(method, path, body) {
    const init = {
      method,
      headers: { "X-Setup-Token": token, "Content-Type": "application/json" },
      cache: "no-store",
    };
    if (body !== undefined) init.body = JSON.stringify(body);
    const res = await fetch(path, init);
    if (!res.ok) throw new Error("HTTP " + res.status);
    return S.core.obj(await res.json());
  }

  // A call whose failure is an answer like any other: resolves to {failed: true} instead.
  async function tryCall(method, path, body) {
    try {
      return await call(method, path, body);
    } catch (e) {
      return { failed: true, reason: String((e && e.message) || e) };
    }
  }

  S.api = {
    takeToken,
    token: () => token,
    call,
    tryCall,
    get: (path) => tryCall("GET", path),
    post: (path, body) => tryCall("POST", path, body === undefined ? {} : body),
  };
})(window.Setup);
