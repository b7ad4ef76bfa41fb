#include "updater/guard.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/http_transfer.h"
#include "common/log.h"
#include "common/text.h"
#include "installer/paths.h"
#include "installer/service_ops.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/win_code.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string RefusedPath(platform::System& sys) { return platform::JoinPath(installer::DataDir(sys), "update-refused.txt"); }

// The "agent_version" the address answers with, if any.
std::optional<std::string> HealthVersion(const std::string& base) {
  cloud::HttpRequest req;
  req.url = base + "/health";
  req.timeout = std::chrono::milliseconds(1500);
  req.max_body = 64u << 10;
  auto res = cloud::Perform(std::stop_token(), req);
  if (!res || res->status != 200) return std::nullopt;
  auto doc = nlohmann::json::parse(res->body, nullptr, false);
  if (!doc.is_object() || !doc.contains("agent_version") || !doc["agent_version"].is_string()) return std::nullopt;
  return doc["agent_version"].get<std::string>();
}

// The service stopped (killed when it does not stop in time), so its program file can move.
void StopService(const GuardTiming& t) {
  (void)platform::ScmStop(installer::kServiceName);
  auto deadline = Clock::now() + t.stopWait;
  while (Clock::now() < deadline) {
    auto q = platform::ScmQuery(installer::kServiceName);
    if (!q || q->state == static_cast<int>(platform::ServiceState::kStopped)) return;
    std::this_thread::sleep_for(t.poll);
  }
  if (auto q = platform::ScmQuery(installer::kServiceName); q && q->pid > 0) platform::KillTree(q->pid);
}

int RollBack(platform::System& sys, const std::string& version, const GuardTiming& t) {
  const std::string exe = installer::InstalledExe(sys), old = exe + ".old", failed = exe + ".failed";
  StopService(t);
  std::error_code ec;
  fs::remove(failed, ec);
  std::error_code moved;
  if (fs::exists(exe, ec) && (moved = platform::RenameReplacing(exe, failed))) {
    common::Logf("❌ Não foi possível voltar à versão anterior: {}", common::SystemError(moved));
    (void)platform::ScmStart(installer::kServiceName);
    return 1;
  }
  if ((moved = platform::RenameReplacing(old, exe))) {
    common::Logf("❌ Não foi possível voltar à versão anterior: {}", common::SystemError(moved));
    (void)platform::RenameReplacing(failed, exe);
    (void)platform::ScmStart(installer::kServiceName);
    return 1;
  }
  if (!fs::remove(failed, ec)) (void)platform::DeleteAtReboot(failed);
  std::ofstream(RefusedPath(sys), std::ios::trunc) << version << "\n";
  (void)platform::ScmStart(installer::kServiceName);
  common::Logf("↩️ A versão v{} não funcionou depois da atualização; a versão anterior foi restaurada e a v{} não será "
               "tentada de novo até que uma mais nova seja anunciada.",
               version, version);
  return 0;
}

}  // namespace

std::string RefusedVersion(platform::System& sys) {
  std::ifstream in(RefusedPath(sys));
  std::string v;
  std::getline(in, v);
  return std::string(common::TrimSpace(v));
}

int RunGuard(platform::System& sys, const std::string& version, const std::string& healthURL, GuardTiming t) {
  const std::string exe = installer::InstalledExe(sys), old = exe + ".old";
  std::error_code ec;
  // The second rename never came: the previous program goes back at once.
  auto missing = [&] { return !fs::exists(exe, ec) && fs::exists(old, ec); };
  auto deadline = Clock::now() + t.window;
  std::optional<Clock::time_point> firstFailure;
  while (Clock::now() < deadline) {
    if (!fs::exists(old, ec)) return 0;  // an install or another update took over
    if (HealthVersion(healthURL) == version) {
      (void)platform::DeleteAtReboot(old);
      return 0;
    }
    // A short-lived start between two polls is easily missed, so the second failure is read from
    // time: still (or again) ended with an error after the recovery's first restart was due.
    auto q = platform::ScmQuery(installer::kServiceName);
    // No service any more: an uninstall or a new install took over, and the files are theirs.
    if (!q && platform::CodeOf(q.error()) == platform::kErrServiceDoesNotExist) return 0;
    if (q && q->state == static_cast<int>(platform::ServiceState::kStopped) && q->exitCode != 0) {
      if (!firstFailure) firstFailure = Clock::now();
      else if (Clock::now() - *firstFailure >= t.secondFailure) break;
    }
    if (missing()) {
      // Give the swap a moment: its second rename follows the first at once.
      std::this_thread::sleep_for(t.poll);
      if (missing()) break;
    }
    std::this_thread::sleep_for(t.poll);
  }
  return RollBack(sys, version, t);
}

}  // namespace updater
