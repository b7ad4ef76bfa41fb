// The heartbeat worker's script under node: a stand-in worker scope with a recorded fetch and a
// timer the test fires by hand.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import vm from "node:vm";

const SOURCE = fs.readFileSync(new URL("./heartbeat_worker.js", import.meta.url), "utf8");

function worker(answer) {
  const scope = { posted: [], calls: [], timers: [] };
  scope.self = scope;
  // Messages are copied out of the script's realm, as posting them would.
  scope.postMessage = (m) => scope.posted.push(JSON.parse(JSON.stringify(m)));
  scope.setInterval = (fn, ms) => scope.timers.push({ fn, ms });
  scope.fetch = (url, init) => {
    scope.calls.push({ url, init });
    return answer();
  };
  vm.runInNewContext(SOURCE, scope);
  return scope;
}

const json = (status) => Promise.resolve({ ok: status >= 200 && status < 300, status, json: async () => ({ version: "1" }) });

test("every beat asks for the state with the token, uncached, and posts the outcome", async () => {
  let status = 200;
  const w = worker(() => json(status));
  w.onmessage({ data: { url: "http://127.0.0.1:5000/api/state", token: "abc", every: 4000 } });
  assert.equal(w.timers.length, 1);
  assert.equal(w.timers[0].ms, 4000);
  await w.timers[0].fn();
  assert.deepEqual(w.posted, [{ ok: true }]);
  const { url, init } = w.calls[0];
  assert.equal(url, "http://127.0.0.1:5000/api/state");
  assert.equal(init.method, "GET");
  assert.equal(init.cache, "no-store");
  assert.equal(init.headers["X-Setup-Token"], "abc");
  status = 403;
  await w.timers[0].fn();
  assert.deepEqual(w.posted[1], { ok: false, reason: "HTTP 403" });
});

test("a refused connection is a failed beat", async () => {
  const w = worker(() => Promise.reject(new TypeError("Failed to fetch")));
  w.onmessage({ data: { url: "http://127.0.0.1:5000/api/state", token: "t" } });
  assert.equal(w.timers[0].ms, 4000);
  await w.timers[0].fn();
  assert.deepEqual(w.posted, [{ ok: false, reason: "Failed to fetch" }]);
});

test("a beat still out holds the next one, and a second start is ignored", async () => {
  let release;
  const w = worker(() => new Promise((r) => (release = r)));
  w.onmessage({ data: { url: "http://127.0.0.1:5000/api/state", token: "t" } });
  w.onmessage({ data: { url: "http://127.0.0.1:6000/api/state", token: "u" } });
  assert.equal(w.timers.length, 1);
  const first = w.timers[0].fn();
  await w.timers[0].fn();
  assert.equal(w.calls.length, 1);
  release({ ok: true, status: 200, json: async () => ({}) });
  await first;
  assert.deepEqual(w.posted, [{ ok: true }]);
  w.timers[0].fn();
  assert.equal(w.calls.length, 2, "the next beat goes out once the last one came back");
});
