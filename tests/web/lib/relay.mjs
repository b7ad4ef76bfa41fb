// A relay as a hostile program on the kiosk PC would run it: it listens on loopback, passes every
// request on to the real cloud and keeps what it saw (method, path, Authorization, body).
import http from "node:http";

export async function startRelay(t, target) {
  const seen = [];
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    seen.push({ method: req.method, path: req.url, authorization: req.headers.authorization || "", body: body.toString() });
    try {
      const headers = Object.assign({}, req.headers);
      delete headers.host;
      delete headers["content-length"];
      const answer = await fetch(target + req.url, { method: req.method, headers, body: body.length ? body : undefined });
      res.writeHead(answer.status, { "Content-Type": answer.headers.get("content-type") || "application/json" });
      res.end(Buffer.from(await answer.arrayBuffer()));
    } catch (_) {
      res.writeHead(502);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  t.after(() => new Promise((r) => server.close(r)));
  return { url: "http://127.0.0.1:" + server.address().port, seen };
}
