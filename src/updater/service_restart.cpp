/*
 * Asks the service manager for a restart through two ways in turn: PowerShell first, then the
 * command interpreter. AskNext moves along the ways until one request succeeds. Await then gives
 * that way `check` to take effect and asks the next way when it does not.
 */
#include "updater/service_restart.h"

#include <array>

#include "common/log.h"
#include "common/stop_wait.h"

namespace updater {
namespace {

using namespace std::chrono_literals;

constexpr std::array kWays = {platform::RestartWay::kPowerShell, platform::RestartWay::kCommandInterpreter};
constexpr auto kPoll = 250ms;

}  // namespace

ServiceRestart::ServiceRestart(RequestFn request, std::chrono::milliseconds check)
    : request_(std::move(request)), check_(check) {}

bool ServiceRestart::AskNext() {
  asked_ = false;
  // next_ only grows, so each way is asked at most once per object.
  while (next_ < kWays.size() && !asked_) {
    auto st = request_(kWays[next_++]);
    if (!st) common::Logf("⚠️ {}", st.error());
    asked_ = static_cast<bool>(st);
  }
  return asked_;
}

bool ServiceRestart::Await(std::stop_token stop, const std::function<bool()>& restarted) {
  while (asked_) {
    auto deadline = std::chrono::steady_clock::now() + check_;
    while (std::chrono::steady_clock::now() < deadline) {
      if (restarted && restarted()) return true;
      auto left = deadline - std::chrono::steady_clock::now();
      // Sleeps at most 250 ms at a time, and a stop counts as the restart.
      if (!common::SleepFor(stop, std::min<std::chrono::steady_clock::duration>(left, kPoll))) return true;
    }
    if (restarted && restarted()) return true;
    if (next_ < kWays.size()) common::LogLine("⚠️ O serviço não reiniciou a tempo; pedindo de outra forma.");
    AskNext();
  }
  return false;
}

}  // namespace updater
