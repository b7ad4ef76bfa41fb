// A scripted stand-in for the agent's local API: serves the built kiosk page and answers each API
// route from a handler the test sets. Records every API call. Long-polls and the live stream are
// held open until the test pushes something or closes the server.
import http from "node:http";
import fs from "node:fs";

export const KEY = "k".repeat(32);

export function readyStatus(extra) {
  return Object.assign(
    {
      success: true,
      status: "online",
      hostname: "TOTEM-TESTE",
      paired: true,
      event_id: "ev1",
      event_name: "Feira Teste",
      event_location: "Pavilhão 1",
      printer: { name: "127.0.0.1:9100", ready: true, problem: "" },
      stats: { jobs_failed: 0, jobs_queued: 0, registration_errors: 0, pending_registrations: 0, pending_sync: 0 },
      sync: { online: true, last_error: "" },
      usb: { monitor: "disabled", printers: [], seq: 0 },
    },
    extra || {}
  );
}

function defaults() {
  return {
    "GET /api/v1/bootstrap": () => ({ status: 200, body: { success: true, agent_key: KEY, hostname: "TOTEM-TESTE", event_id: "ev1", event_name: "Feira Teste", event_location: "Pavilhão 1" } }),
    "GET /api/v1/status": () => ({ body: readyStatus() }),
    "GET /api/v1/totem/mode": () => ({ body: { success: true, totem_mode: "self_service", totem_kind: "" } }),
    "POST /api/v1/totem/mode": (req) => ({ body: { success: true, totem_mode: req.body.mode } }),
    "GET /api/v1/kiosk-config": () => ({ body: { success: true, event_id: "ev1", event_name: "Feira Teste", event_location: "Pavilhão 1", kiosk_config: {} } }),
    "GET /api/v1/kiosk/event-page": () => ({ status: 503, body: { success: false, error: "sem nuvem" } }),
    "POST /api/v1/checkin/preview": () => ({ status: 404, body: { status: "not_found" } }),
  };
}

export async function startFakeAgent(pagePath) {
  const page = fs.readFileSync(pagePath);
  const handlers = defaults();
  const calls = [];
  const held = new Set();
  const liveClients = new Set();
  let usbSeq = 0;
  const usbQueue = [];

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      let body = {};
      try {
        body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString("utf8")) : {};
      } catch (_) {
        body = null;
      }
      const origin = req.headers.origin;
      if (origin) {
        res.setHeader("Access-Control-Allow-Origin", origin);
        res.setHeader("Access-Control-Allow-Headers", "Content-Type, X-Agent-Key, X-Request-Deadline");
        res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      }
      if (req.method === "OPTIONS") {
        res.writeHead(204).end();
        return;
      }
      if (req.method === "GET" && ["/", "/kiosk", "/index.html", "/totem"].includes(url.pathname)) {
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-cache" }).end(page);
        return;
      }
      const call = { method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), key: req.headers["x-agent-key"] || "", headers: req.headers, body, at: Date.now() };
      calls.push(call);
      if (url.pathname === "/api/v1/live") {
        res.writeHead(200, { "Content-Type": "text/event-stream; charset=utf-8", "Cache-Control": "no-cache" });
        res.write('event: connected\ndata: {"status":"connected"}\n\n');
        liveClients.add(res);
        res.on("close", () => liveClients.delete(res));
        return;
      }
      if (url.pathname === "/api/v1/usb/events" && !handlers["GET /api/v1/usb/events"]) {
        const answer = () => {
          const events = usbQueue.splice(0);
          res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ success: true, seq: usbSeq, events }));
        };
        if (call.query.wait === "0" || usbQueue.length) answer();
        else {
          const h = { res, answer };
          held.add(h);
          res.on("close", () => held.delete(h));
        }
        return;
      }
      const key = req.method + " " + url.pathname.replace(/^\/api\/v1\/print\/jobs\/[^/]+/, "/api/v1/print/jobs/:id");
      const handler = handlers[key];
      if (!handler) {
        res.writeHead(404, { "Content-Type": "application/json" }).end(JSON.stringify({ success: false, error: "rota desconhecida" }));
        return;
      }
      let out;
      try {
        out = await handler(call, url);
      } catch (e) {
        out = { status: 500, body: { error: String(e) } };
      }
      if (out === "drop") {
        req.socket.destroy();
        return;
      }
      if (out === "hold") {
        const h = { res, answer: () => res.writeHead(503).end() };
        held.add(h);
        res.on("close", () => held.delete(h));
        return;
      }
      if (out.raw) {
        res.writeHead(out.status || 200, { "Content-Type": out.type || "application/octet-stream" }).end(out.raw);
        return;
      }
      res.writeHead(out.status || 200, { "Content-Type": "application/json" }).end(JSON.stringify(out.body === undefined ? {} : out.body));
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = server.address().port;
  return {
    port,
    url: "http://127.0.0.1:" + port,
    calls,
    handlers,
    on(route, fn) {
      handlers[route] = fn;
    },
    callsTo(method, path) {
      return calls.filter((c) => c.method === method && c.path === path);
    },
    pushLive(type, data) {
      for (const c of liveClients) c.write("event: " + type + "\ndata: " + JSON.stringify(data) + "\n\n");
    },
    pushUsb(seq, events) {
      usbSeq = seq;
      usbQueue.push(...events);
      for (const h of [...held]) {
        if (h.answer && h.res.req && h.res.req.url && h.res.req.url.startsWith("/api/v1/usb/events")) {
          held.delete(h);
          h.answer();
        }
      }
    },
    async close() {
      for (const h of held) h.res.destroy();
      for (const c of liveClients) c.destroy();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}
