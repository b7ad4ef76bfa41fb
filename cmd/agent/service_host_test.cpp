#include "service_host.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"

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

struct Case {
  const char* name;
  std::vector<ServiceControl> controls;  // sent once the service runs
  std::chrono::milliseconds agentStopDelay;  // how long the agent takes to end after a stop
  bool agentFails;                       // the agent ends by itself with an error
  int exitCode;
  std::vector<ServiceState> states;
  const char* logged;                    // a line the run must log ("" none)
  bool agentEnded;
};

TEST(AgentServiceTest, ExecuteTable) {
  using S = ServiceState;
  const ServiceTiming timing{200ms};
  const Case cases[] = {
      {"stop", {ServiceControl::kStop}, 0ms, false, 0, {S::kStartPending, S::kRunning, S::kStopPending}, "", true},
      {"shutdown", {ServiceControl::kShutdown}, 0ms, false, 0, {S::kStartPending, S::kRunning, S::kStopPending}, "", true},
      {"interrogate echoes, others ignored", {ServiceControl::kInterrogate, ServiceControl::kOther, ServiceControl::kStop}, 0ms,
       false, 0, {S::kStartPending, S::kRunning, S::kRunning, S::kStopPending}, "", true},
      {"slow shutdown", {ServiceControl::kStop}, 1500ms, false, 0, {S::kStartPending, S::kRunning, S::kStopPending},
       "⚠️ O agente demorou para encerrar; finalizando mesmo assim.", false},
      {"agent error before serving", {}, 0ms, true, 1, {S::kStartPending}, "❌ O agente parou: porta ocupada", true},
  };
  for (const auto& c : cases) {
    common::LogCapture log;
    std::atomic<bool> running{false};
    AgentService svc(
        [&c, &running](std::stop_token stop, const std::function<void()>& serving) -> common::Status {
          if (c.agentFails) {
            running = true;
            return common::Fail("porta ocupada");
          }
          serving();
          running = true;
          while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
          std::this_thread::sleep_for(c.agentStopDelay);
          return {};
        },
        timing);
    RecordingSink sink;
    std::thread controller([&] {
      while (!running) std::this_thread::sleep_for(2ms);
      // Interrogate is answered in order with the other controls.
      for (auto ctl : c.controls) svc.Control(ctl);
    });
    int code = svc.Execute(sink);
    controller.join();
    EXPECT_EQ(code, c.exitCode) << c.name;
    EXPECT_EQ(sink.States(), c.states) << c.name;
    if (*c.logged != '\0') EXPECT_TRUE(log.Contains(c.logged)) << c.name << "\n" << log.Text();
    else EXPECT_FALSE(log.Contains("⚠️")) << c.name;
    EXPECT_EQ(svc.AgentEnded(), c.agentEnded) << c.name;
    if (!c.agentEnded) {
      // The task ends on its own later; the shared state keeps what it touches alive.
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!svc.AgentEnded() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(svc.AgentEnded()) << c.name;
    }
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
