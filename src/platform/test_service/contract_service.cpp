// The service program of the service-manager contract tests. It hosts one service through
// RunServiceHost, appends "start <pid>" to its log file each time it runs, and behaves as its
// mode says:
//   serve  Running until asked to stop, then exit code 0
//   crash  Running, then the process dies without reporting Stopped
//   fail   Running, then Stopped with exit code 7
//   slow   stays Start pending until asked to stop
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

namespace {

using namespace std::chrono_literals;
namespace pf = platform;

constexpr auto kLifeLimit = 5min;
constexpr auto kFailAfter = 300ms;

class ContractService final : public pf::ServiceHandler {
 public:
  ContractService(std::string log, std::string mode) : log_(std::move(log)), mode_(std::move(mode)) {}

  void Control(pf::ServiceControl c) override {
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
  ContractService svc(argv[2], argv[3]);
  return pf::RunServiceHost(argv[1], svc) ? 0 : 1;
}
