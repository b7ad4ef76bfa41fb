#include "service_host.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/log.h"
#include "http/server.h"
#include "support/process.h"
#include "updater/guard.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using platform::ServiceControl;
using platform::ServiceState;

class RecordingSink final : public platform::ServiceStatusSink {
 public:
  void Report(ServiceState s) override {
    std::lock_guard<std::mutex> lock(mu_);
    states_.push_back(s);
  }
  std::vector<ServiceState> States() {
    std::lock_guard<std::mutex> lock(mu_);
    return states_;
  }

 private:
  std::mutex mu_;
  std::vector<ServiceState> states_;
};

// A stand-in agent: serves (or fails at once), and once stopped takes `stopDelay` to end, unless
// `release` comes first. It records the server grace it read.
struct StandIn {
  bool fails = false;
  bool portTaken = false;  // it fails as another process holds its port
  std::chrono::milliseconds stopDelay{0};
  std::atomic<bool> running{false};
  std::atomic<long long> graceMs{-1};
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;  // guarded by mu

  AgentService::RunFn Fn() {
    return [this](std::stop_token stop, const RunHooks& hooks) -> common::Status {
      if (fails) {
        running = true;
        if (portTaken) return common::Fail(common::Error::Wrap(http::ErrPortTaken, "não foi possível escutar em 127.0.0.1:8080"));
        return common::Fail("porta ocupada");
      }
      hooks.serving();
      running = true;
      while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
      graceMs = hooks.serverGrace().count();
      std::unique_lock<std::mutex> lock(mu);
      cv.wait_for(lock, stopDelay, [&] { return released; });
      return {};
    };
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      released = true;
    }
    cv.notify_all();
  }
};

struct Case {
  const char* name;
  std::vector<ServiceControl> controls;      // sent once the service runs
  std::chrono::milliseconds agentStopDelay;  // how long the agent takes to end after a stop
  bool agentFails;                           // the agent ends by itself with an error
  int exitCode;
  std::vector<ServiceState> states;
  const char* logged;  // a line the run must log ("" none)
  bool agentEnded;     // by the time Execute returned
  long long graceMs;   // the server grace the agent read (-1: never stopped)
  bool portTaken = false;  // the agent's error is that another process holds its port
};

// The handler's side of every control the host delivers. The budgets are checked by state: an
// agent slower than its budget is still running when the handler has returned.
TEST(AgentServiceTest, ExecuteTable) {
  using S = ServiceState;
  ServiceTiming timing;
  timing.stopWait = 200ms;
  timing.shutdownWait = 300ms;
  timing.shutdownGrace = 50ms;
  timing.serverGrace = 70ms;
  const std::vector<S> stopped = {S::kStartPending, S::kRunning, S::kStopPending};
  const char* slow = "⚠️ O agente demorou para encerrar; finalizando mesmo assim.";
  const Case cases[] = {
      {"stop", {ServiceControl::kStop}, 0ms, false, 0, stopped, "", true, 70},
      {"shutdown", {ServiceControl::kShutdown}, 0ms, false, 0, stopped, "", true, 50},
      {"preshutdown", {ServiceControl::kPreshutdown}, 0ms, false, 0, stopped, "", true, 50},
      {"preshutdown, then the shutdown that follows it", {ServiceControl::kPreshutdown, ServiceControl::kShutdown}, 0ms,
       false, 0, stopped, "", true, 50},
      {"interrogate echoes, others ignored", {ServiceControl::kInterrogate, ServiceControl::kOther, ServiceControl::kStop}, 0ms,
       false, 0, {S::kStartPending, S::kRunning, S::kRunning, S::kStopPending}, "", true, 70},
      // The service's own request (an elevated installer's): the kiosk screen reopens, each time.
      {"own request reopens the screen", {ServiceControl::kUserDefined, ServiceControl::kUserDefined, ServiceControl::kStop},
       0ms, false, 0, stopped, "", true, 70},
      // 25 s, as slow as the case the handler is there for; released once the case is over.
      {"slow stop", {ServiceControl::kStop}, 25s, false, 0, stopped, slow, false, 70},
      {"slow shutdown", {ServiceControl::kShutdown}, 25s, false, 0, stopped, slow, false, 50},
      {"slow preshutdown", {ServiceControl::kPreshutdown}, 25s, false, 0, stopped, slow, false, 50},
      {"agent error before serving", {}, 0ms, true, 1, {S::kStartPending}, "❌ O agente parou: porta ocupada", true, -1},
      // The recovery starts it again, and the watch over an update tells this end from a failure.
      {"port held by another process", {}, 0ms, true, updater::kPortTakenExit, {S::kStartPending},
       "❌ O agente parou: não foi possível escutar em 127.0.0.1:8080: porta já está em uso por outro processo", true, -1, true},
  };
  for (const auto& c : cases) {
    common::LogCapture log;
    StandIn agent;
    agent.fails = c.agentFails;
    agent.portTaken = c.portTaken;
    agent.stopDelay = c.agentStopDelay;
    std::atomic<int> reopened{0};
    AgentService svc(agent.Fn(), timing, [&] { ++reopened; });
    RecordingSink sink;
    std::thread controller([&] {
      while (!agent.running) std::this_thread::sleep_for(2ms);
      // Interrogate is answered in order with the other controls.
      for (auto ctl : c.controls) svc.Control(ctl);
    });
    int code = svc.Execute(sink);
    controller.join();
    const bool ended = svc.AgentEnded();
    agent.Release();
    EXPECT_EQ(code, c.exitCode) << c.name;
    EXPECT_EQ(sink.States(), c.states) << c.name;
    if (*c.logged != '\0') EXPECT_TRUE(log.Contains(c.logged)) << c.name << "\n" << log.Text();
    else EXPECT_FALSE(log.Contains("⚠️")) << c.name;
    EXPECT_EQ(ended, c.agentEnded) << c.name;
    EXPECT_EQ(reopened, std::count(c.controls.begin(), c.controls.end(), ServiceControl::kUserDefined)) << c.name;
    // The agent has read its grace before Execute returns (or never was stopped).
    if (c.graceMs >= 0) {
      EXPECT_TRUE(testsupport::WaitFor([&] { return agent.graceMs >= 0; }, 10s)) << c.name;
    }
    EXPECT_EQ(agent.graceMs, c.graceMs) << c.name;
    // The task ends on its own later; the shared state keeps what it touches alive.
    EXPECT_TRUE(testsupport::WaitFor([&] { return svc.AgentEnded(); }, 10s)) << c.name;
  }
}

std::string Text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    if (const auto* t = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(t);
  }
  sqlite3_finalize(st);
  return out;
}

// The real agent, at a system shutdown with the service's own budget, while a request is still
// coming in: it has ended by the time the handler returns, its store checkpointed (no log frames
// left) and whole.
TEST(AgentServiceTest, ASystemShutdownEndsTheAgentWithItsStoreCheckpointed) {
  for (auto control : {ServiceControl::kShutdown, ServiceControl::kPreshutdown}) {
    SCOPED_TRACE(control == ServiceControl::kShutdown ? "shutdown" : "preshutdown");
    testsupport::TempDir dir;
    AgentConfig cfg;
    cfg.port = std::to_string(testsupport::FreePort());
    cfg.listen = "127.0.0.1";
    cfg.dbPath = dir / "data/quillora_agent.db";
    cfg.centralURL = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
    cfg.centralFlagSet = true;
    cfg.printerName = "nenhuma";
    cfg.printerFlagSet = true;
    cfg.noBrowser = true;
    cfg.service = true;
    AgentService svc([cfg](std::stop_token stop, const RunHooks& hooks) {
      return RunAgent(stop, cfg, platform::Default(), hooks);
    });
    RecordingSink sink;
    int code = -1;
    std::thread host([&] { code = svc.Execute(sink); });
    auto running = [&] {
      auto s = sink.States();
      return std::find(s.begin(), s.end(), ServiceState::kRunning) != s.end() || svc.AgentEnded();
    };
    // A start on busy cores under sanitizers takes a while.
    EXPECT_TRUE(testsupport::WaitFor(running, 120s));
    // Half a request: the server counts it in flight and would give it its whole grace.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket client(io);
    boost::system::error_code ec;
    client.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(cfg.port))}, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string half = "POST /api/print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{\"a\":";
    boost::asio::write(client, boost::asio::buffer(half), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::this_thread::sleep_for(200ms);  // read by the server (not needed for the outcome)
    svc.Control(control);
    host.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(svc.AgentEnded()) << "o agente não terminou dentro do prazo do desligamento";
    // Whatever happened, its task ends before the folder goes.
    ASSERT_TRUE(testsupport::WaitFor([&] { return svc.AgentEnded(); }, 60s));
    std::error_code missing;
    auto wal = std::filesystem::file_size(cfg.dbPath + "-wal", missing);
    EXPECT_TRUE(missing || wal == 0) << wal << " bytes no log do banco";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(cfg.dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(Text(db, "PRAGMA integrity_check"), "ok");
    sqlite3_close(db);
  }
}

TEST(AgentServiceTest, ServiceModeByHandIsRefused) {
  struct NotService final : platform::System {
    common::Result<std::string> SelfPath() override { return std::string("/x/quillora-agent.exe"); }
    std::string Folder(platform::KnownFolder) override { return "/nonexistent"; }
    bool IsElevated() override { return true; }
    common::Result<bool> StartedByServiceManager() override { return false; }
    common::Status OpenURL(std::string_view) override { return {}; }
  } sys;
  auto st = RunAsService(std::stop_token{}, AgentConfig{}, sys);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "o modo -service é só para o Windows iniciar o serviço. Para instalar, use o QuilloraTotem-Installer.exe "
            "(ou \"quillora-agent.exe\" -install)");
}

}  // namespace
}  // namespace agent
