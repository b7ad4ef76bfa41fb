#pragma once
// Test support for the wizard suites: a real Server running on loopback with a settable clock and
// elevation, a raw client that can send any Host header, and a scripted stub of the agent.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/test_client.h"
#include "platform/system.h"
#include "process.h"
#include "setupui/server.h"

namespace setupui::testing {

using namespace std::chrono_literals;

// The machine's own system with a chosen elevation.
class TestSystem final : public platform::System {
 public:
  explicit TestSystem(bool elevated) : elevated(elevated) {}
  common::Result<std::string> SelfPath() override { return platform::Default().SelfPath(); }
  std::string Folder(platform::KnownFolder f) override { return platform::Default().Folder(f); }
  bool IsElevated() override { return elevated; }
  common::Result<bool> StartedByServiceManager() override { return false; }
  common::Status OpenURL(std::string_view) override { return {}; }
  std::atomic<bool> elevated;
};

// A clock the test moves by hand.
class FakeClock {
 public:
  Clock::time_point Now() const { return Clock::time_point(Clock::duration(ticks_.load())); }
  void Advance(Clock::duration d) { ticks_ += d.count(); }

 private:
  std::atomic<Clock::rep> ticks_{Clock::duration(std::chrono::hours(1000)).count()};
};

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  std::string Header(std::string_view name) const {
    std::string lower(head);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + std::string(name) + ":";
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find(key);
    if (at == std::string::npos) return "";
    auto from = at + key.size();
    auto end = head.find("\r\n", from);
    std::string v = head.substr(from, end - from);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
  }
};

// One request on a fresh connection. `host` empty: no Host header at all.
inline Answer Exchange(int port, const std::string& method, const std::string& target, const std::string& host,
                       const std::map<std::string, std::string>& headers = {}, const std::string& body = "") {
  http::testing::RawClient c(static_cast<uint16_t>(port));
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  if (!host.empty()) req += "Host: " + host + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (method == "POST" || !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + body;
  c.Send(req);
  std::string raw;
  c.WaitClosed(20s);
  raw = c.Received();
  Answer a;
  if (raw.size() >= 12 && raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(raw.substr(9, 3));
  auto end = raw.find("\r\n\r\n");
  a.head = raw.substr(0, end);
  if (end != std::string::npos) a.body = raw.substr(end + 4);
  return a;
}

// An HTTP server on a free loopback port, serving `handler` until it dies (a stub peer).
class Served {
 public:
  explicit Served(http::Handler handler) : srv_(std::move(handler)) {
    port_ = srv_.Listen("127.0.0.1", 0).value_or(0);
    serving_ = std::thread([this] { (void)srv_.Serve(); });
  }
  ~Served() {
    (void)srv_.Shutdown(std::chrono::steady_clock::now() + 2s);
    serving_.join();
  }
  int Port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  http::Server srv_;
  int port_ = 0;
  std::thread serving_;
};

// A stub of the agent's local API with scripted answers.
class StubAgent {
 public:
  std::string URL() const { return served_.URL(); }
  void Script(const std::string& path, int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    script_[path] = {status, std::move(body)};
  }
  struct Seen {
    std::string path, key, contentType, body;
  };
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  http::Response Answer(http::Request& r) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({r.path, std::string(r.Header("X-Agent-Key")), std::string(r.Header("Content-Type")), r.body});
    http::Response res;
    auto it = script_.find(r.path);
    if (it == script_.end()) {
      res.status = 404;
      return res;
    }
    res.status = it->second.first;
    res.body = it->second.second;
    return res;
  }
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> script_;
  std::vector<Seen> seen_;
  Served served_{[this](http::Request& r) { return Answer(r); }};  // last: it uses the members above
};

// A Server serving in the background (without window or watchdog unless asked).
class Rig {
 public:
  explicit Rig(Config cfg = {}, bool elevated = false) : sys(elevated) {
    cfg.sys = &sys;
    cfg.noWindow = true;  // the watchdog is driven by hand
    if (!cfg.now) cfg.now = [this] { return clock.Now(); };
    if (cfg.version.empty()) cfg.version = "9.9.9";
    // Never whatever listens on 8080 here, never this machine's kiosk windows.
    if (cfg.agentURL.empty()) cfg.agentURL = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
    if (!cfg.restartScreen) cfg.restartScreen = [] {};
    auto s = Server::New(std::move(cfg));
    EXPECT_TRUE(s.has_value());
    srv = std::move(*s);
    runner = std::thread([this] { run = srv->Run(); });
    EXPECT_TRUE(testsupport::WaitFor([&] { return srv->Port() != 0; }, 10s));
  }
  ~Rig() {
    srv->Stop();
    runner.join();
    srv.reset();
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(srv->Port()); }
  Answer Raw(const std::string& method, const std::string& target, const std::map<std::string, std::string>& h = {},
             const std::string& body = "") {
    return Exchange(srv->Port(), method, target, Host(), h, body);
  }
  // A page call: the page's token and Host.
  Answer Page(const std::string& method, const std::string& path, const std::string& body = "") {
    return Raw(method, path, {{"X-Setup-Token", srv->Token()}}, body);
  }
  // A report of the latest attempt's copy, or of copy `attempt`.
  Answer Report(const std::string& body, int attempt = -1) {
    if (attempt < 0) attempt = srv->Attempt();
    return Raw("POST", "/api/report?k=" + srv->Token() + "&a=" + std::to_string(attempt), {}, body);
  }
  // Time passes while the page keeps calling; then one watchdog round.
  void Tick(Clock::duration d) {
    clock.Advance(d);
    EXPECT_EQ(Page("GET", "/api/state").status, 200);
    srv->Watchdog();
  }
  nlohmann::json Progress() { return nlohmann::json::parse(Page("GET", "/api/progress").body); }

  TestSystem sys;
  FakeClock clock;
  std::unique_ptr<Server> srv;
  common::Status run;
  std::thread runner;
};

}  // namespace setupui::testing
