// The service program of the service-manager contract tests. It hosts one service through
// RunServiceHost, appends "start <pid>" to its log file each time it runs, and behaves as its
// mode says:
//   serve  Running until asked to stop, then exit code 0
//   crash  Running, then the process dies without reporting Stopped
//   fail   Running, then Stopped with exit code 7
//   slow   stays Start pending until asked to stop
//   user-desktop  as serve, once it has started this program in the signed-in user's session
//          (mode report-desktop); both append whether they are on the user's desktop to
//          "<log file>.desktop" ("service 0|1", then "user 0|1")
// In every mode the service's own request (ScmSendUserControl) appends "user" to "<log file>.requests".
//   contract-service <service name> <log file> <mode>
// A copy nobody stops ends by itself after a few minutes, so a failed test leaves nothing behind.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/services.h"
#include "platform/system.h"
#include "platform/user_session.h"

namespace {

using namespace std::chrono_literals;
namespace pf = platform;

constexpr auto kLifeLimit = 5min;
constexpr auto kFailAfter = 300ms;

void ReportDesktop(const std::string& log, const char* who) {
  std::ofstream(log + ".desktop", std::ios::app) << who << " " << (pf::OnUserDesktop() ? 1 : 0) << std::endl;
}

class ContractService final : public pf::ServiceHandler {
 public:
  ContractService(std::string log, std::string mode) : log_(std::move(log)), mode_(std::move(mode)) {}

  void Control(pf::ServiceControl c) override {
    if (c == pf::ServiceControl::kUserDefined) {
      std::ofstream(log_ + ".requests", std::ios::app) << "user" << std::endl;
      return;
    }
    if (c == pf::ServiceControl::kInterrogate || c == pf::ServiceControl::kOther) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
  }

  int Execute(pf::ServiceStatusSink& status) override {
    std::ofstream(log_, std::ios::app) << "start " << ::getpid() << std::endl;
    if (mode_ != "slow") status.Report(pf::ServiceState::kRunning);
    if (mode_ == "crash") {
      std::this_thread::sleep_for(kFailAfter);
      std::_Exit(3);
    }
    if (mode_ == "fail") {
      std::this_thread::sleep_for(kFailAfter);
      return 7;
    }
    if (mode_ == "user-desktop") {
      ReportDesktop(log_, "service");
      auto self = pf::Default().SelfPath();
      if (!self || !pf::StartInUserSession(*self, {"-", log_, "report-desktop"}, {})) return 9;
    }
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, kLifeLimit, [&] { return stop_; });
    return 0;
  }

 private:
  std::string log_, mode_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mu_
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (std::string(argv[3]) == "report-desktop") {
    ReportDesktop(argv[2], "user");
    return 0;
  }
  ContractService svc(argv[2], argv[3]);
  return pf::RunServiceHost(argv[1], svc) ? 0 : 1;
}
