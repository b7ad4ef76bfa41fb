#pragma once
// An in-process agent API on a loopback port over a real store file: the real print queue (not
// started, so jobs stay where the API put them), the real printer manager and synchroniser (not
// started), and a small HTTP client.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/server.h"
#include "cloud/client.h"
#include "cloud/syncer.h"
#include "db/store.h"
#include "printer/print_queue.h"
#include "printer/printer_manager.h"
#include "printer/tcp_sender.h"
#include "process.h"

namespace apitest {

inline constexpr const char* kKey = "test-agent-key-0123456789";

struct Answer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  nlohmann::json json;  // the body parsed (discarded when not JSON)
  std::string Header(std::string_view name) const;
};

// One request on its own connection (Connection: close). `headers` are extra header lines.
Answer Call(uint16_t port, std::string_view method, std::string_view target, std::string_view body = {},
            const std::map<std::string, std::string>& headers = {{"X-Agent-Key", kKey}});

// The real agent program on `port` with the key `kKey`, printing to a port where no printer
// listens (jobs stay queued).
testsupport::Child StartAgent(const std::string& db_path, int port);

class Harness {
 public:
  // `listen` is the host the server listens on.
  explicit Harness(std::string listen = "127.0.0.1", std::function<void(api::Deps&)> tweak = {});
  ~Harness();

  uint16_t port() const { return port_; }
  db::LocalStore& store() { return *store_; }
  api::Server& server() { return *server_; }
  cloud::Syncer& syncer() { return *syncer_; }
  const std::string& dbPath() const { return db_path_; }

  Answer Post(std::string_view path, const nlohmann::json& body) { return Call(port_, "POST", path, body.dump()); }
  Answer Get(std::string_view path) { return Call(port_, "GET", path); }

  // Adds participants to event "ev1" (the configured event).
  void AddParticipant(const std::string& id, const std::string& name, const std::string& qr,
                      const std::string& document = "", const std::string& event = "ev1");

 private:
  testsupport::TempDir dir_;
  std::string db_path_;
  std::unique_ptr<db::LocalStore> store_;
  printer::TCPSender sender_;  // never used: the queue is not started
  std::unique_ptr<printer::Manager> printers_;
  std::unique_ptr<printer::Queue> queue_;
  std::unique_ptr<cloud::Client> client_;
  std::unique_ptr<cloud::Syncer> syncer_;
  std::unique_ptr<api::Server> server_;
  std::thread serving_;
  uint16_t port_ = 0;
};

}  // namespace apitest
