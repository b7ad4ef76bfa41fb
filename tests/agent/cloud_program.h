#pragma once
// The fake-cloud program and the agent binary as tests drive them from outside: the cloud's
// control routes, and the agent's API with its key.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"
#include "process.h"

namespace agenttest {

// The fake-cloud program started with `args` (see its usage text).
class CloudProgram {
 public:
  CloudProgram(const testsupport::TempDir& dir, std::vector<std::string> args);
  // "http://127.0.0.1:<port>" once the program is ready.
  std::string URL() const;
  // A valid kiosk token the program issued.
  std::string Token() const;
  int Port() const;
  // Queues a scripted answer (see the program's usage text).
  void Script(const nlohmann::json& s);
  void ClearScripts();
  // The kiosk configuration the next manifest pages carry (raw JSON; "" leaves it out).
  void SetKioskConfig(const std::string& raw);
  // Queues a remote print order.
  void Offer(const nlohmann::json& order);
  // Every result body received per order id.
  nlohmann::json Results();
  // How many times each uploaded check-in arrived, by its client id.
  nlohmann::json Checkins();

 private:
  std::string Printed(const std::string& name) const;
  nlohmann::json GetJSON(const std::string& path) const;
  std::string out_;
  testsupport::Child child_;
};

struct Reply {
  int status = 0;
  std::string body;
  nlohmann::json j;
};

// One call to an agent's API on loopback `port` with its key (none when empty) and `headers`;
// status 0 when it did not answer.
Reply CallAgent(int port, const std::string& key, const std::string& method, const std::string& path,
                const std::string& body, int connect_seconds, int read_seconds,
                const std::map<std::string, std::string>& headers = {});

// The agent binary over a database file, on a free port, reached with `key`.
class Agent {
 public:
  Agent(const testsupport::TempDir& dir, std::string db, std::string key);
  // Starts it with `central` as its cloud (empty: a cloud that is nowhere) and `extra` arguments,
  // and waits for /health.
  void Start(const std::string& central = "", const std::vector<std::string>& extra = {},
             std::map<std::string, std::string> env = {});
  // SIGTERM and the wait for the end; the time it took.
  std::chrono::milliseconds Stop();
  // SIGKILL: no shutdown at all.
  void Kill();
  Reply Get(const std::string& path) { return Do("GET", path, ""); }
  Reply Post(const std::string& path, const nlohmann::json& body) { return Do("POST", path, body.dump()); }
  // Everything every run of the agent wrote.
  std::string Log() const { return earlier_ + run_.Log() + run_.Out(); }

 private:
  Reply Do(const std::string& method, const std::string& path, const std::string& body);

  AgentRun run_;
  std::string db_;
  std::string key_;
  int port_;
  std::string earlier_;
};

}  // namespace agenttest
