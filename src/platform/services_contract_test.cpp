// The service manager's contract, against the machine's real manager (the stand-in daemon on
// Linux, the system's on Windows) with a real service program: the same cases on both.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include <gtest/gtest.h>

#include "contract_rig_test.h"
#include "platform/services.h"
#include "platform/user_session.h"
#include "platform/win_code.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: under sanitizers or wine on busy cores a start can take seconds.
constexpr auto kLimit = 60s;

// The Windows code of a call's error, 0 when it succeeded.
template <class R>
int Code(const R& r) {
  return r ? 0 : CodeOf(r.error());
}

int StateOf(const std::string& name) {
  auto q = ScmQuery(name);
  return q ? q->state : -CodeOf(q.error());
}

class ServicesContract : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("scm-contract-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    ASSERT_TRUE(ScmConnect());
  }

  void TearDown() override {
    for (const auto& name : created_) {
      if (StateOf(name) != -kErrServiceDoesNotExist) {
        (void)ScmStop(name);
        contract::WaitUntil([&] { return StateOf(name) == static_cast<int>(ServiceState::kStopped); }, kLimit);
        (void)ScmDelete(name);
      }
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A new service running the test program in `mode`; not started with the machine.
  std::string Create(const std::string& mode) {
    return Create(mode, "QuilloraContract-" + std::to_string(std::random_device{}() % 1000000));
  }
  std::string Create(const std::string& mode, const std::string& name) {
    ServiceConfig cfg{name, "Quillora contract " + name, "Serviço de teste: " + mode,
                      machine_->ServiceCommandLine({name, Log(name), mode}), false};
    auto st = ScmCreate(cfg);
    EXPECT_TRUE(st) << st.error().Text();
    created_.push_back(name);
    return name;
  }

  std::string Log(const std::string& name) const { return (dir_ / (name + ".log")).string(); }

  // The process ids of the service's runs so far, in order.
  std::vector<int> Starts(const std::string& name) const {
    std::ifstream in(Log(name));
    std::vector<int> pids;
    std::string word;
    int pid = 0;
    while (in >> word >> pid) pids.push_back(pid);
    return pids;
  }

  bool WaitState(const std::string& name, ServiceState s) const {
    return contract::WaitUntil([&] { return StateOf(name) == static_cast<int>(s); }, kLimit);
  }

  std::unique_ptr<contract::Machine> machine_ = contract::StartMachine(true);
  fs::path dir_;
  std::vector<std::string> created_;
};

// Skips the case on a machine that lacks the facility, saying why.
#define SKIP_WITHOUT(facility) \
  if (auto why_ = machine_->Lacks(facility); !why_.empty()) GTEST_SKIP() << why_

TEST_F(ServicesContract, EveryCallOnAMissingServiceIs1060) {
  const std::string name = "QuilloraContractAbsent";
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"query", [&] { return Code(ScmQuery(name)); }},
      {"recovery", [&] { return Code(ScmSetFailureActions(name, {{1s}, 60s, true})); }},
      {"start", [&] { return Code(ScmStart(name)); }},
      {"stop", [&] { return Code(ScmStop(name)); }},
      {"delete", [&] { return Code(ScmDelete(name)); }},
      {"own request", [&] { return Code(ScmSendUserControl(name)); }},
      {"restart later (PowerShell)", [&] { return Code(ScmRestartLater(name, 1s, RestartWay::kPowerShell)); }},
      {"restart later (command)", [&] { return Code(ScmRestartLater(name, 1s, RestartWay::kCommandInterpreter)); }},
  };
  for (const auto& [what, call] : calls) EXPECT_EQ(call(), kErrServiceDoesNotExist) << what;
}

// The installer's whole path: create with recovery actions, query, start, stop, delete.
TEST_F(ServicesContract, CreateStartStopDelete) {
  auto name = Create("serve");
  EXPECT_EQ(Code(ScmCreate({name, "another display name", "", machine_->ServiceCommandLine({}), true})), kErrServiceExists);

  auto stored = machine_->Stored(name);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->config.displayName, "Quillora contract " + name);
  EXPECT_EQ(stored->config.description, "Serviço de teste: serve");
  EXPECT_EQ(stored->config.commandLine, machine_->ServiceCommandLine({name, Log(name), "serve"}));
  EXPECT_FALSE(stored->config.autoStart);

  auto q = ScmQuery(name);
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_EQ(q->state, static_cast<int>(ServiceState::kStopped));
  EXPECT_EQ(q->pid, 0);
  EXPECT_EQ(Code(ScmStop(name)), kErrServiceNotActive);

  ASSERT_TRUE(ScmStart(name));
  ASSERT_TRUE(WaitState(name, ServiceState::kRunning)) << StateOf(name);
  q = ScmQuery(name);
  ASSERT_TRUE(q);
  ASSERT_EQ(Starts(name).size(), 1u);
  EXPECT_EQ(q->pid, Starts(name).front());  // the id the installer kills when a stop hangs
  EXPECT_EQ(Code(ScmStart(name)), kErrServiceAlreadyRunning);

  ASSERT_TRUE(ScmStop(name));
  ASSERT_TRUE(WaitState(name, ServiceState::kStopped)) << StateOf(name);
  q = ScmQuery(name);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->pid, 0);
  EXPECT_EQ(q->exitCode, 0);  // a requested stop is no failure: no recovery follows

  ASSERT_TRUE(ScmDelete(name));
  EXPECT_EQ(Code(ScmQuery(name)), kErrServiceDoesNotExist);
  // The name is free again at once.
  Create("serve", name);
}

// The installer's recovery actions, as the manager keeps them.
TEST_F(ServicesContract, RecoveryActionsAreStored) {
  SKIP_WITHOUT(contract::Facility::kNonCrashFlag);
  auto name = Create("serve");
  ASSERT_TRUE(ScmSetFailureActions(name, {{5s, 15s, 60s}, 86400s, true}));
  auto stored = machine_->Stored(name);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->recovery.restartDelays, (std::vector<std::chrono::seconds>{5s, 15s, 60s}));
  EXPECT_EQ(stored->recovery.resetAfter, 86400s);
  EXPECT_TRUE(stored->recovery.nonCrashFailures);
}

// Deleting a running service only marks it; it goes once it has stopped.
TEST_F(ServicesContract, DeletingARunningServiceMarksItUntilItStops) {
  SKIP_WITHOUT(contract::Facility::kMarkForDelete);
  auto name = Create("serve");
  ASSERT_TRUE(ScmStart(name));
  ASSERT_TRUE(WaitState(name, ServiceState::kRunning));
  ASSERT_TRUE(ScmDelete(name));
  EXPECT_EQ(Code(ScmDelete(name)), kErrServiceMarkedForDelete);
  EXPECT_EQ(Code(ScmCreate({name, "Quillora contract again " + name, "", machine_->ServiceCommandLine({}), false})),
            kErrServiceMarkedForDelete);
  ASSERT_TRUE(ScmStop(name));
  EXPECT_TRUE(contract::WaitUntil([&] { return StateOf(name) == -kErrServiceDoesNotExist; }, kLimit)) << StateOf(name);
}

// How a run ends shows in the exit code the manager keeps.
TEST_F(ServicesContract, TheLastRunsEndIsItsExitCode) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"crash", kErrProcessAborted},  // died without reporting Stopped
      {"fail", 7},                    // reported Stopped with its own code
  };
  for (const auto& [mode, code] : cases) {
    SCOPED_TRACE(mode);
    if (mode == "crash" && !machine_->Lacks(contract::Facility::kCrashDetection).empty()) continue;
    auto name = Create(mode);
    ASSERT_TRUE(ScmStart(name));
    ASSERT_TRUE(contract::WaitUntil([&] { return Starts(name).size() == 1; }, kLimit));
    ASSERT_TRUE(WaitState(name, ServiceState::kStopped)) << StateOf(name);
    auto q = ScmQuery(name);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->exitCode, code);
    EXPECT_EQ(q->pid, 0);
  }
}

// The recovery actions restart a service that crashed, and (with the flag) one that stopped
// with an error.
TEST_F(ServicesContract, RecoveryRestartsAFailedService) {
  SKIP_WITHOUT(contract::Facility::kRecovery);
  for (const std::string mode : {"crash", "fail"}) {
    SCOPED_TRACE(mode);
    auto name = Create(mode);
    ASSERT_TRUE(ScmSetFailureActions(name, {{1s}, 86400s, true}));
    ASSERT_TRUE(ScmStart(name));
    EXPECT_TRUE(contract::WaitUntil([&] { return Starts(name).size() >= 2; }, kLimit)) << Starts(name).size();
  }
}

// A service still starting can be stopped (a start that never completes is not stuck for good).
TEST_F(ServicesContract, AStartingServiceCanBeStopped) {
  auto name = Create("slow");
  ASSERT_TRUE(ScmStart(name));
  ASSERT_TRUE(contract::WaitUntil([&] { return Starts(name).size() == 1; }, kLimit));
  EXPECT_EQ(StateOf(name), static_cast<int>(ServiceState::kStartPending));
  ASSERT_TRUE(ScmStop(name));
  ASSERT_TRUE(WaitState(name, ServiceState::kStopped)) << StateOf(name);
}

// The self-update's restart: the service stops and starts again later, by itself, through either
// way.
TEST_F(ServicesContract, RestartLaterStopsAndStartsTheService) {
  for (auto way : {RestartWay::kPowerShell, RestartWay::kCommandInterpreter}) {
    const bool ps = way == RestartWay::kPowerShell;
    SCOPED_TRACE(ps ? "PowerShell" : "command interpreter");
    if (auto why = machine_->Lacks(ps ? contract::Facility::kDelayedRestart : contract::Facility::kDelayedRestartByCommand);
        !why.empty()) {
      std::cout << "[ SKIPPED ] " << why << "\n";
      continue;
    }
    auto name = Create("serve");
    ASSERT_TRUE(ScmStart(name));
    ASSERT_TRUE(WaitState(name, ServiceState::kRunning));
    ASSERT_TRUE(ScmRestartLater(name, 1s, way));
    ASSERT_TRUE(contract::WaitUntil([&] { return Starts(name).size() == 2; }, kLimit)) << Starts(name).size();
    ASSERT_TRUE(WaitState(name, ServiceState::kRunning));
    auto q = ScmQuery(name);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->pid, Starts(name).back());
    EXPECT_NE(Starts(name).front(), Starts(name).back());
  }
}

// A service is off the user's desktop; what it must do there it does through a program started in
// the signed-in user's session, which is on it.
TEST_F(ServicesContract, AServiceStartsAProgramOnTheUsersDesktop) {
  SKIP_WITHOUT(contract::Facility::kServiceSession);
  EXPECT_TRUE(OnUserDesktop()) << "o teste roda na área de trabalho do usuário";
  auto name = Create("user-desktop");
  ASSERT_TRUE(ScmStart(name));
  const std::string report = Log(name) + ".desktop";
  auto read = [&] {
    std::ifstream in(report);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(contract::WaitUntil([&] { return read().find("user") != std::string::npos; }, kLimit))
      << read() << " estado " << StateOf(name);
  EXPECT_EQ(read(), "service 0\nuser 1\n");
}

// The service's own request reaches the handler of a running service, which goes on running; a
// service that does not run cannot take it.
TEST_F(ServicesContract, TheOwnRequestReachesARunningService) {
  auto name = Create("serve");
  EXPECT_EQ(Code(ScmSendUserControl(name)), kErrServiceNotActive);
  ASSERT_TRUE(ScmStart(name));
  ASSERT_TRUE(WaitState(name, ServiceState::kRunning)) << StateOf(name);
  const std::string requests = Log(name) + ".requests";
  auto read = [&] {
    std::ifstream in(requests);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(ScmSendUserControl(name)) << i;
    EXPECT_TRUE(contract::WaitUntil([&] { return read().size() == static_cast<size_t>(i) * 5; }, kLimit)) << read();
  }
  EXPECT_EQ(read(), "user\nuser\n");
  EXPECT_EQ(StateOf(name), static_cast<int>(ServiceState::kRunning));
  EXPECT_EQ(Starts(name).size(), 1u);
}

// Without administrator rights every call is refused with code 5.
TEST_F(ServicesContract, WithoutAdminEveryCallIs5) {
  SKIP_WITHOUT(contract::Facility::kWithoutAdmin);
  auto name = Create("serve");
  machine_->WithoutAdmin([&] {
    EXPECT_EQ(Code(ScmConnect()), kErrAccessDenied);
    EXPECT_EQ(Code(ScmQuery(name)), kErrAccessDenied);
    EXPECT_EQ(Code(ScmStart(name)), kErrAccessDenied);
    EXPECT_EQ(Code(ScmDelete(name)), kErrAccessDenied);
    EXPECT_EQ(Code(ScmSendUserControl(name)), kErrAccessDenied);
    EXPECT_EQ(Code(ScmCreate({name + "x", "x", "", machine_->ServiceCommandLine({}), false})), kErrAccessDenied);
  });
  EXPECT_EQ(StateOf(name), static_cast<int>(ServiceState::kStopped));
}

}  // namespace
}  // namespace platform
