// The end-to-end rig: the peers program (fake cloud, fake printer, seeded store) and the real
// agent binary on random loopback ports. Both processes end with the test.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const BIN_DIR = process.env.QUILLORA_BIN_DIR || path.resolve(import.meta.dirname, "../../../build/kiosk");
export const AGENT_BIN = path.join(BIN_DIR, "cmd/agent/quillora-agent");
export const RIG_BIN = path.join(BIN_DIR, "tests/web/kiosk-e2e-rig");
export const AGENT_KEY = "e2e-" + "a".repeat(28);

export const EVIL_NAME = "<img src=x onerror=window.__x=1>";

export function defaultSeed() {
  return {
    event_id: "ev-e2e",
    event_name: "Feira E2E",
    event_location: "Pavilhão Azul",
    kiosk_config: {},
    participants: [
      { id: "p-ana", name: "Ana Souza", document: "39053344705", email: "ana.souza@exemplo.com.br", phone: "11988887777", category: "VIP", qr_code: "QR-ANA-001", company: "ACME", job_title: "Engenheira" },
      { id: "p-bia", name: "Beatriz Costa", document: "11144477735", email: "bia@exemplo.com.br", phone: "21977776666", category: "Participante", qr_code: "QR-BIA-002", company: "Beta", job_title: "Analista" },
      { id: "p-caio", name: "Caio Lima", document: "52998224725", email: "caio@exemplo.com.br", phone: "31966665555", category: "Palestrante", qr_code: "QR-CAIO-003", company: "Gama", job_title: "CTO", checked_in_minutes_ago: 90 },
      { id: "p-evil", name: EVIL_NAME, document: "", email: "", phone: "", category: EVIL_NAME, qr_code: "QR-EVIL-004", company: EVIL_NAME, job_title: "" },
    ],
  };
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function waitForLines(proc, keys, timeoutMs) {
  return new Promise((resolve, reject) => {
    const found = {};
    let buf = "";
    const timer = setTimeout(() => reject(new Error("o rig não ficou pronto: " + buf)), timeoutMs);
    proc.stdout.on("data", (d) => {
      buf += d.toString();
      for (const line of buf.split("\n")) {
        const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
        if (m) found[m[1]] = m[2];
      }
      if (keys.every((k) => found[k])) {
        clearTimeout(timer);
        resolve(found);
      }
    });
    proc.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error("o rig terminou (" + code + "): " + buf));
    });
  });
}

// Fails the test when the programs it runs were not built.
export function e2eAvailable(t) {
  for (const bin of [AGENT_BIN, RIG_BIN]) {
    if (!fs.existsSync(bin)) throw new Error("programa ausente: " + bin);
  }
  return true;
}

export async function startRig(t, seed) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kiosk-e2e-"));
  const seedFile = path.join(dir, "seed.json");
  fs.writeFileSync(seedFile, JSON.stringify(seed || defaultSeed()));
  const db = path.join(dir, "agent.db");
  const proc = spawn(RIG_BIN, ["-db", db, "-seed", seedFile], { stdio: ["pipe", "pipe", "pipe"] });
  let log = "";
  proc.stderr.on("data", (d) => (log += d.toString()));
  t.after(async () => {
    proc.stdin.end();
    if (proc.exitCode === null && proc.signalCode === null) {
      const killer = setTimeout(() => proc.kill("SIGKILL"), 5000);
      await new Promise((r) => proc.once("exit", r));
      clearTimeout(killer);
    }
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const lines = await waitForLines(proc, ["RIG_CLOUD_URL", "RIG_PRINTER", "RIG_CONTROL"], 15000);
  const control = lines.RIG_CONTROL;
  return {
    dir,
    db,
    cloudUrl: lines.RIG_CLOUD_URL,
    printer: lines.RIG_PRINTER,
    log: () => log,
    async jobs() {
      return (await fetch(control + "/printer/jobs")).json();
    },
    async paperOut(on) {
      await fetch(control + "/printer/paper?out=" + (on ? "1" : "0"), { method: "POST" });
    },
    async cloudCheckins() {
      return (await fetch(control + "/cloud/checkins")).json();
    },
    // The cloud's answers to walk-up registrations, by client_id.
    async cloudRegistrations() {
      return (await fetch(control + "/cloud/registrations")).json();
    },
    // Down: connections to the cloud URL are refused and open ones cut; up: they pass again.
    async cloudDown(on) {
      const r = await fetch(control + "/cloud/down?on=" + (on ? "1" : "0"), { method: "POST" });
      if ((await r.json()).down !== on) throw new Error("a nuvem não mudou de estado");
    },
    // Pushes one event on the agent's live stream from the cloud; its streams' count.
    async liveEvent(name, data) {
      await fetch(control + "/cloud/live?event=" + encodeURIComponent(name), { method: "POST", body: JSON.stringify(data) });
    },
    async liveStreams() {
      return (await fetch(control + "/cloud/live")).json();
    },
    // Every request the cloud received: [{method, path}].
    async cloudRequests() {
      return (await fetch(control + "/cloud/requests")).json();
    },
  };
}

// Starts the agent; resolves once it serves its page, fails the test when it does not. `env`
// adds to its environment; `named` false starts it without -central (the operator named no cloud).
export async function startAgent(t, rig, port, env, named = true) {
  const p = port || (await freePort());
  const args = ["-port", String(p), "-db", rig.db, "-no-browser", "-printer", rig.printer];
  if (named) args.push("-central", rig.cloudUrl);
  const agentEnv = Object.assign({}, process.env, { AGENT_KEY, QUILLORA_DISCOVERY: "off" }, env || {});
  const proc = spawn(AGENT_BIN, args, { cwd: rig.dir, env: agentEnv, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  proc.stdout.on("data", (d) => (log += d.toString()));
  proc.stderr.on("data", (d) => (log += d.toString()));
  const agent = {
    port: p,
    url: "http://127.0.0.1:" + p,
    proc,
    log: () => log,
    async stop(signal) {
      if (proc.exitCode !== null || proc.signalCode) return;
      proc.kill(signal || "SIGTERM");
      await new Promise((r) => proc.once("exit", r));
    },
  };
  t.after(() => agent.stop("SIGKILL"));
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    if (proc.exitCode !== null) break;
    try {
      const r = await fetch(agent.url + "/", { signal: AbortSignal.timeout(1000) });
      const body = await r.text();
      if (r.ok && body.includes("Quillora Totem — Credenciamento")) return agent;
    } catch (_) {
      /* not listening yet */
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  await agent.stop("SIGKILL");
  throw new Error("o agente não serviu a página:\n" + log);
}

export async function until(fn, what, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("esperando: " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
