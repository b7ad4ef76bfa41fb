// quillora-agent.exe as a service of wine's service manager, driven from Linux: created and started
// through the service manager's client (service-ctl), it reports Running once it answers on its
// port; a stop through the service manager ends it with exit code 0 after its orderly shutdown, its
// database checkpointed and whole; then the service is deleted.
// (The variables it is started with: wine_rig.h, and QUILLORA_WINDOWS_SERVICE_CTL, service-ctl.exe.)

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "cloud_program.h"
#include "wine_rig.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;

// The name the agent hosts its service under; the build's own wine prefix has no other.
constexpr const char* kService = "QuilloraAgent";
// Wine's first start in a prefix, and a start under a loaded machine, take a while.
constexpr auto kServiceStartLimit = 180s;
constexpr auto kServiceStopLimit = 90s;
constexpr auto kCallLimit = 120s;

struct Queried {
  int state = 0;
  int pid = 0;
  int exitCode = 0;
};

class WineService : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    ctl_ = Env("QUILLORA_WINDOWS_SERVICE_CTL");
    if (ctl_.empty()) GTEST_FAIL() << "QUILLORA_WINDOWS_SERVICE_CTL é obrigatória";
    // Wine ends the prefix's server, and with it the service and its state, once no program of
    // ours runs; this one runs for the whole test and is killed with the fixture.
    hold_ = Wine(ctl_, {"hold", "1800"}, "hold");
    // A run that failed midway may have left its service behind in the prefix.
    Remove();
  }

  void TearDown() override { Remove(); }

  // service-ctl with `args`; its exit status (nullopt when it did not end in time).
  std::optional<int> Ctl(const std::vector<std::string>& args) {
    const std::string name = "ctl-" + std::to_string(++calls_);
    last_ = name;
    testsupport::Child c = Wine(ctl_, args, name);
    return c.Wait(kCallLimit);
  }

  std::optional<Queried> Query() {
    if (Ctl({"query", kService}) != 0) return std::nullopt;
    Queried q;
    std::istringstream in(Stdout(last_));
    if (!(in >> q.state >> q.pid >> q.exitCode)) return std::nullopt;
    return q;
  }

  // Waits until the service is in `state`; the last answer.
  std::optional<Queried> WaitState(int state, std::chrono::milliseconds limit) {
    std::optional<Queried> q;
    testsupport::WaitFor([&] { return (q = Query()) && q->state == state; }, limit, 500ms);
    return q;
  }

  void Remove() {
    if (!Query()) return;
    (void)Ctl({"stop", kService});
    WaitState(1, kServiceStopLimit);
    (void)Ctl({"delete", kService});
  }

  // The service log. Wine's services run without ProgramData in their environment, so the data
  // root lies in ALLUSERSPROFILE's folder.
  std::string ServiceLog() {
    return testsupport::ReadFile(prefix_ + "/drive_c/users/Public/Quillora/logs/agent.log");
  }

  // Creates the service with the installer's arguments, on a port and database of this test's
  // own, starts it and waits until it runs and answers; `pid_` is its process.
  void StartAgent() {
    logStart_ = ServiceLog().size();
    db_ = dir_ / "data/quillora_agent.db";
    port_ = testsupport::FreePort();
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
    const std::string cmdline = "\"" + WinePath(agent_) + "\" -service -db \"" + WinePath(db_) + "\" -no-browser -port " +
                                std::to_string(port_) + " -central " + nowhere;
    // A service deleted by an earlier run may still be marked for deletion for a while (1072), as
    // the installer also allows for.
    ASSERT_TRUE(testsupport::WaitFor([&] { return Ctl({"create", kService, cmdline}) == 0; }, kServiceStopLimit, 500ms))
        << Output(last_);
    ASSERT_EQ(Ctl({"start", kService}), 0) << Output(last_);
    auto running = WaitState(4, kServiceStartLimit);
    ASSERT_TRUE(running && running->state == 4) << "o serviço não chegou a Running\n" << Output(last_) << ServiceLog();
    EXPECT_GT(running->pid, 0);
    pid_ = running->pid;
    // Running is reported only once the agent serves, so it answers now.
    ASSERT_TRUE(Healthy(kServiceStartLimit)) << ServiceLog();
  }

  bool Healthy(std::chrono::milliseconds limit) {
    return testsupport::WaitFor([&] { return CallAgent(port_, "", "GET", "/health", "", 2, 60).status == 200; }, limit,
                                200ms);
  }

  // The database the service closed: checkpointed (no log frames left) and whole.
  void ExpectStoreClosedInOrder() {
    const std::string wal = db_ + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0) << ServiceLog();
    EXPECT_EQ(QueryText(db_, "PRAGMA integrity_check"), "ok");
  }

  std::string ctl_, last_, db_;
  int calls_ = 0, port_ = 0, pid_ = 0;
  size_t logStart_ = 0;  // the prefix's service log before this test's service started
  testsupport::Child hold_;
};

TEST_F(WineService, RunsTheAgentUnderTheServiceManagerAndStopsItInOrder) {
  StartAgent();
  if (HasFatalFailure()) return;
  ASSERT_EQ(Ctl({"stop", kService}), 0) << Output(last_);
  auto stopped = WaitState(1, kServiceStopLimit);
  ASSERT_TRUE(stopped && stopped->state == 1) << "o serviço não parou\n" << Output(last_) << ServiceLog();
  EXPECT_EQ(stopped->exitCode, 0) << ServiceLog();
  EXPECT_EQ(CallAgent(port_, "", "GET", "/health", "", 2, 5).status, 0) << "o agente ainda responde depois de parado";
  ExpectStoreClosedInOrder();
  // The key it made for itself lies beside the database and never reached the log.
  const std::string key = testsupport::ReadFile(dir_ / "data/agent_key.txt");
  ASSERT_FALSE(key.empty());
  const std::string log = ServiceLog();
  EXPECT_EQ(log.find(key.substr(0, key.size() - 1)), std::string::npos) << "a chave apareceu no log";

  ASSERT_EQ(Ctl({"delete", kService}), 0) << Output(last_);
  EXPECT_FALSE(Query().has_value()) << "o serviço ainda existe";
}

// The self-update's restart through the service manager, its ways in turn: the service comes
// back with another process, which answers. Under wine the first way (PowerShell) starts and does
// nothing, so this also shows the next way taking over once the check ran out.
TEST_F(WineService, ARestartAskedOfTheServiceManagerBringsTheServiceBackInAnotherProcess) {
  StartAgent();
  if (HasFatalFailure()) return;
  ASSERT_EQ(Ctl({"restart", kService, "10"}), 0) << Output(last_) << ServiceLog();
  const std::string asked = Output(last_);
  EXPECT_NE(asked.find("pedido: powershell"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("pedido: powershell"), asked.find("pedido: ")) << "PowerShell primeiro\n" << asked;
  auto q = Query();
  ASSERT_TRUE(q && q->state == 4) << Output(last_);
  EXPECT_NE(q->pid, pid_);
  EXPECT_TRUE(Healthy(kServiceStartLimit)) << ServiceLog();
  // The old process stopped in order in between.
  const std::string log = ServiceLog();
  EXPECT_NE(log.find("👋 Agente encerrado.", logStart_), std::string::npos) << log.substr(std::min(logStart_, log.size()));
}

}  // namespace
}  // namespace agenttest
