// node:test's `test`, for a suite file run as several processes side by side: with
// QUILLORA_WEB_PART=k/n this process registers every n-th test from the k-th on and leaves the
// others to its siblings, so each test runs once across the n parts. Unset, every test runs.
import nodeTest from "node:test";

const [part, parts] = (() => {
  const m = /^(\d+)\/(\d+)$/.exec(process.env.QUILLORA_WEB_PART || "");
  if (!m) return [1, 1];
  const k = Number(m[1]);
  const n = Number(m[2]);
  if (n < 1 || k < 1 || k > n) throw new Error("QUILLORA_WEB_PART inválido: " + process.env.QUILLORA_WEB_PART);
  return [k, n];
})();

let seen = 0;
export default function test(name, ...rest) {
  const mine = seen++ % parts === part - 1;
  if (mine) return nodeTest(name, ...rest);
  return undefined;
}
