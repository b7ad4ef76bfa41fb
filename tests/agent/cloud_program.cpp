/*
 * Drives the fake-cloud program and the agent binary from the test process. CloudProgram starts
 * the fake cloud with its stdout sent to a file, then reads the "NAME=value" lines it prints there
 * to learn its URL and token. Each control call takes the port from that URL and talks to the
 * program on loopback. Agent wraps an AgentRun: Start builds the command line and key and waits
 * for /health, Stop and Kill keep the finished run's output so Log() spans restarts, and every API
 * call goes through CallAgent.
 */
#include "cloud_program.h"

#include <signal.h>

#include <httplib.h>

namespace agenttest {

using namespace std::chrono_literals;
using nlohmann::json;

CloudProgram::CloudProgram(const testsupport::TempDir& dir, std::vector<std::string> args)
    : out_(dir / "fake-cloud.out") {
  testsupport::SpawnOptions o;
  o.stdoutPath = out_;
  child_ = testsupport::Child(QUILLORA_FAKE_CLOUD_BIN, std::move(args), o);
  testsupport::WaitFor([&] { return !Token().empty() && URL().find(':', 6) != std::string::npos; }, 15s);
}

std::string CloudProgram::Printed(const std::string& name) const {
  std::string out = testsupport::ReadFile(out_);
  size_t at = out.find(name + "=");
  if (at == std::string::npos) return {};
  size_t end = out.find('\n', at);
  if (end == std::string::npos) return {};
  // Takes the text between "name=" and the next newline, so only a fully written line counts:
  // "FAKE_CLOUD_TOKEN=abc\n" gives "abc", and a line without its newline yet gives "".
  return out.substr(at + name.size() + 1, end - at - name.size() - 1);
}

std::string CloudProgram::URL() const { return Printed("FAKE_CLOUD_URL"); }
std::string CloudProgram::Token() const { return Printed("FAKE_CLOUD_TOKEN"); }
// The digits after the last colon, e.g. 5000. This only works once URL() is non-empty, because
// std::stoi throws on an empty string.
int CloudProgram::Port() const { return std::stoi(URL().substr(URL().rfind(':') + 1)); }

void CloudProgram::Script(const json& s) {
  httplib::Client c("127.0.0.1", Port());
  auto r = c.Post("/_fake/script", s.dump(), "application/json");
  // A failed ASSERT returns only from this helper, and the calling test goes on.
  ASSERT_TRUE(r && r->status == 200);
}

void CloudProgram::ClearScripts() {
  httplib::Client c("127.0.0.1", Port());
  ASSERT_TRUE(c.Delete("/_fake/script"));
}

void CloudProgram::SetKioskConfig(const std::string& raw) {
  httplib::Client c("127.0.0.1", Port());
  auto r = c.Post("/_fake/kiosk-config", raw, "application/json");
  ASSERT_TRUE(r && r->status == 200);
}

void CloudProgram::Offer(const json& order) {
  httplib::Client c("127.0.0.1", Port());
  auto r = c.Post("/_fake/orders", order.dump(), "application/json");
  ASSERT_TRUE(r && r->status == 200);
}

json CloudProgram::Results() { return GetJSON("/_fake/orders/results"); }
json CloudProgram::Checkins() { return GetJSON("/_fake/checkins"); }

json CloudProgram::GetJSON(const std::string& path) const {
  httplib::Client c("127.0.0.1", Port());
  auto r = c.Get(path);
  if (!r || r->status != 200) return json::object();
  // A failed request gives an empty object, and a body that is not JSON gives a discarded value
  // instead of throwing.
  return json::parse(r->body, nullptr, false);
}

Agent::Agent(const testsupport::TempDir& dir, std::string db, std::string key)
    : run_(dir), db_(std::move(db)), key_(std::move(key)), port_(testsupport::FreePort()) {}

void Agent::Start(const std::string& central, const std::vector<std::string>& extra,
                  std::map<std::string, std::string> env) {
  // With an empty `central`, a freshly chosen free port with nothing listening stands in as an
  // unreachable cloud.
  std::vector<std::string> args = {"-port", std::to_string(port_), "-db", db_, "-no-browser", "-central",
                                   central.empty() ? "http://127.0.0.1:" + std::to_string(testsupport::FreePort())
                                                   : central};
  args.insert(args.end(), extra.begin(), extra.end());
  // emplace leaves a caller-supplied AGENT_KEY in place.
  env.emplace("AGENT_KEY", key_);
  run_.Start(args, env);
  // Each probe goes through Do with a 1 s connect limit, so a port that is not open yet fails
  // quickly and WaitFor retries.
  ASSERT_TRUE(testsupport::WaitFor([&] { return Get("/health").status == 200; }, 20s)) << run_.Log();
}

std::chrono::milliseconds Agent::Stop() {
  const auto start = std::chrono::steady_clock::now();
  run_.child().Signal(SIGTERM);
  EXPECT_TRUE(run_.child().Wait(20s).has_value()) << run_.Log();
  // Appended before the next Start reuses the same files, so Log() keeps the output of every run.
  earlier_ += run_.Log() + run_.Out();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

void Agent::Kill() {
  run_.child().Signal(SIGKILL);
  EXPECT_TRUE(run_.child().Wait(20s).has_value());
  earlier_ += run_.Log() + run_.Out();
}

Reply Agent::Do(const std::string& method, const std::string& path, const std::string& body) {
  // 1 s to connect, up to 100 s for the answer.
  return CallAgent(port_, key_, method, path, body, 1, 100);
}

Reply CallAgent(int port, const std::string& key, const std::string& method, const std::string& path,
                const std::string& body, int connect_seconds, int read_seconds,
                const std::map<std::string, std::string>& headers) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(connect_seconds);
  c.set_read_timeout(read_seconds);
  httplib::Headers h(headers.begin(), headers.end());
  // Added after the caller's headers. httplib::Headers is a multimap, so a caller's own
  // X-Agent-Key would be sent alongside it.
  if (!key.empty()) h.emplace("X-Agent-Key", key);
  // Any method other than "GET" is sent as a JSON POST.
  auto r = method == "GET" ? c.Get(path, h) : c.Post(path, h, body, "application/json");
  Reply out;
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  // j is a discarded value when the body is not JSON.
  out.j = json::parse(r->body, nullptr, false);
  return out;
}

}  // namespace agenttest
