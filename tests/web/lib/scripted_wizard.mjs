// A scripted stand-in for the setup wizard's server: serves the joined setup page at / (to the
// right token only, like the real one), guards every /api call with the X-Setup-Token header,
// records every request, and answers each route from what the test scripted. The defaults look
// like a fresh computer: nothing installed, not paired, no printer, no demonstration.
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

export const SETUP_PAGE = process.env.QUILLORA_SETUP_HTML || path.resolve(import.meta.dirname, "../../../build/release/generated/setupui/setup.html");

const REPLY = Symbol("reply");

// An answer with a status other than 200 (a plain object answers 200 with itself as JSON).
export function reply(status, body) {
  return { [REPLY]: true, status, body };
}

// Answer that closes the connection without a reply.
export const DROP = "drop";

export const INSTALL_STEPS = ["prepare", "files", "data", "service", "shortcuts", "start"];

// A progress answer in the real server's shape.
export function progress(o) {
  const p = o || {};
  const out = { started: true, mode: p.mode || "totem", steps: p.steps || {}, done: !!p.done, ok: !!p.ok };
  if (p.error) out.error = p.error;
  if (p.denied) out.denied = true;
  out.waiting = !!p.waiting;
  if (p.result) out.result = p.result;
  return out;
}

// The step map with the first `n` install steps at `status` (all of them by default).
export function steps(status, n) {
  const out = {};
  for (const id of INSTALL_STEPS.slice(0, n === undefined ? INSTALL_STEPS.length : n)) out[id] = { status, detail: id + " " + status };
  return out;
}

export const INSTALLED = progress({ steps: steps("ok"), done: true, ok: true, result: { healthy: true, migrated: false, version: "1.4.0" } });

export const PREVIEW = {
  ok: true,
  event_name: "Feira Teste",
  event_location: "Pavilhão 1",
  totem_name: "Entrada principal",
  kind: "totem",
  profile_name: "Padrão",
  behavior: { screensaver: true, idle_timeout_seconds: 25, allow_cpf: true, allow_camera: false, allow_map: true, allow_self_register: true, print_badge: true, allow_reprint: true },
  expires_at: "2026-03-10T12:12:00Z",
};

export const PAIRED = { ok: true, event_name: "Feira Teste", totem_name: "Entrada principal", kind: "totem", participants: 1280, syncing: false };

// A USB printer entry as the wizard lists it.
export function printer(o) {
  return Object.assign({ id: "usb-1", name: "", model: "", manufacturer: "", dpi: 203, firmware: "", languages: ["ZPL"], identified: true, zebra: false, serial: "" }, o || {});
}

function defaults(machine) {
  return {
    "GET /api/state": () => ({ version: "1.4.0", hostname: "PC-TESTE", elevated: false, preview: false, service: "não instalado" }),
    // The installed agent: offline before an install, paired once a pairing succeeded.
    "GET /api/agent": () =>
      machine.installed
        ? { online: true, paired: machine.paired, event_name: machine.event, hostname: "PC-TESTE", printers: [], printer_ready: false, printer_problem: "" }
        : { online: false, paired: false, printers: [] },
    "POST /api/code/preview": () => PREVIEW,
    "GET /api/printers": () => ({ printers: [] }),
    "POST /api/install": () => ({ ok: true }),
    "GET /api/progress": () => (machine.installs ? INSTALLED : { started: false, mode: "", steps: {}, done: false, ok: false, waiting: false }),
    "POST /api/agent/pair": () => PAIRED,
    "POST /api/agent/test-print": () => ({ ok: true }),
    "POST /api/open-local": () => ({ ok: true }),
    "POST /api/finish": () => ({ ok: true }),
  };
}

export async function startScriptedWizard(pagePath = SETUP_PAGE) {
  const page = fs.readFileSync(pagePath);
  const token = crypto.randomBytes(16).toString("hex");
  const machine = { installs: 0, installed: false, paired: false, event: "" };
  const handlers = defaults(machine);
  const queues = {};
  const calls = [];
  const sockets = new Set();

  // The next answer of a route: a queued one first (the last queued answer repeats), else its
  // handler; functions are called with the recorded call.
  async function answer(route, call) {
    let a;
    const q = queues[route];
    if (q && q.length) a = q.length > 1 ? q.shift() : q[0];
    else a = handlers[route];
    if (typeof a === "function") a = await a(call);
    return a;
  }

  function send(res, status, body) {
    res.writeHead(status, { "Content-Type": "application/json; charset=utf-8", "Cache-Control": "no-store" }).end(JSON.stringify(body) + "\n");
  }

  function text(res, status, body) {
    res.writeHead(status, { "Content-Type": "text/plain; charset=utf-8", "X-Content-Type-Options": "nosniff" }).end(body + "\n");
  }

  // What the answer tells about the computer, so that the default agent follows the script.
  function learn(route, status, body) {
    if (status !== 200 || !body || typeof body !== "object") return;
    if (route === "POST /api/install" && body.ok) machine.installs++;
    if (route === "GET /api/progress" && body.done && body.ok) machine.installed = true;
    if (route === "POST /api/agent/pair" && body.ok === true) {
      machine.paired = true;
      machine.event = typeof body.event_name === "string" ? body.event_name : "";
    }
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const raw = Buffer.concat(chunks).toString("utf8");
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch (_) {
        body = undefined;
      }
      const call = {
        method: req.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        token: req.headers["x-setup-token"] || "",
        contentType: req.headers["content-type"] || "",
        raw,
        body,
        at: Date.now(),
      };
      calls.push(call);
      if (url.pathname === "/") {
        if (req.method !== "GET" || call.query.t !== token) return text(res, (call.status = 403), "Abra o instalador pelo programa QuilloraTotem-Installer.");
        call.status = 200;
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store", "Referrer-Policy": "no-referrer" }).end(page);
        return;
      }
      const route = req.method + " " + url.pathname;
      if (!url.pathname.startsWith("/api/") || !handlers[route]) return text(res, (call.status = 404), "404 page not found");
      if (call.token !== token) return text(res, (call.status = 403), "não autorizado");
      let out;
      try {
        out = await answer(route, call);
      } catch (e) {
        out = reply(500, { error: String(e) });
      }
      if (out === DROP) {
        call.status = DROP;
        req.socket.destroy();
        return;
      }
      const status = out && out[REPLY] ? out.status : 200;
      const payload = out && out[REPLY] ? out.body : out;
      learn(route, status, payload);
      call.answer = payload;
      call.status = status;
      if (typeof payload === "string") return text(res, status, payload);
      send(res, status, payload === undefined ? {} : payload);
    });
  });
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = "http://127.0.0.1:" + server.address().port;
  return {
    token,
    origin,
    url: origin + "/?t=" + token,
    calls,
    machine,
    // Sets the handler of a route ("GET /api/state"): a function of the call, or a fixed answer.
    on(route, handler) {
      if (!(route in handlers)) throw new Error("rota desconhecida: " + route);
      handlers[route] = handler;
      delete queues[route];
    },
    // Answers the next calls of a route in this order; the last one then repeats.
    queue(route, ...answers) {
      if (!(route in handlers)) throw new Error("rota desconhecida: " + route);
      queues[route] = answers;
    },
    callsTo(method, p) {
      return calls.filter((c) => c.method === method && c.path === p);
    },
    count(method, p) {
      return calls.filter((c) => c.method === method && c.path === p).length;
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

// A promise the test settles: a route answering `held.promise` waits until `held.release(a)`.
export function held() {
  let release;
  const promise = new Promise((r) => (release = r));
  return { promise, release: (a) => release(a) };
}
