// Pairing with the held code, retried every 3 s for at most 120 s: the agent service may need time
// to come up and the code stays valid for 15 minutes; only a refusal by the server, or the agent's
// refusal of the cloud it found, ends it early.
(function (S) {
  "use strict";

  const RETRY_MS = 3000;
  const LIMIT_MS = 120000;
  const TIMEOUT_TEXT = "O programa do totem ainda não respondeu. Tente de novo em instantes.";

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Refreshes what the page knows from the installed agent. Never lowers what is already known.
  async function refreshAgent() {
    const a = await S.api.get("/api/agent");
    if (a.failed) return a;
    if (a.paired === true) {
      S.state.paired = true;
      const ev = S.core.str(a.event_name);
      if (ev) S.state.eventName = ev;
    }
    if (!S.state.printer) {
      const printers = S.core.printers(a);
      if (printers.length) S.state.printer = printers[0];
    }
    return a;
  }

  function succeed(answer) {
    const str = S.core.str;
    const preview = S.core.obj(S.state.preview);
    S.state.paired = true;
    S.state.eventName = str(answer.event_name) || str(preview.event_name) || S.state.eventName;
    S.state.totemName = str(answer.totem_name) || str(preview.totem_name) || S.state.totemName;
    const n = S.core.num(answer.participants);
    S.state.participants = n !== undefined && n > 0 ? Math.round(n) : 0;
    return { ok: true, detail: S.core.pairDetail(answer.syncing === true, S.state.participants) };
  }

  // Runs the loop. `onRetry(error)` hears each intermediate error text. Resolves to
  // {ok: true, detail} or {ok: false, definitive, cloudRefused, message}.
  async function run(onRetry) {
    const code = S.state.code;
    const started = Date.now();
    for (;;) {
      const a = await S.api.post("/api/agent/pair", { code });
      if (!a.failed && a.ok === true) return succeed(a);
      // An earlier attempt may have paired with its answer lost.
      const agent = await refreshAgent();
      if (!agent.failed && agent.paired === true) return succeed({ event_name: agent.event_name, syncing: true });
      const error = a.failed ? "" : S.core.str(a.error);
      // The agent will not trust the cloud it found with the kiosk's token: the code stays good,
      // but no retry changes that.
      if (!a.failed && a.cloud_refused === true) {
        return { ok: false, definitive: false, cloudRefused: true, message: error || "Não foi possível conectar. Tente de novo." };
      }
      if (!a.failed && a.definitive === true) {
        return { ok: false, definitive: true, message: error || "Não foi possível conectar. Tente de novo." };
      }
      if (error && onRetry) onRetry(error);
      await wait(RETRY_MS);
      if (S.state.serverGone || Date.now() - started >= LIMIT_MS) return { ok: false, definitive: false, message: TIMEOUT_TEXT };
    }
  }

  S.pair = { run, refreshAgent };
})(window.Setup);
