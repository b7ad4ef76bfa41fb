/*
 * Carries out the watch over an update's first start. RunGuard polls every t.poll, filling a
 * GuardLook: the .old copy, the program file, the health answer and the process listening for it,
 * the service's state and exit code, and whether the previous process lives. GuardWatch::See
 * decides from that look. Accept leaves .old to be deleted at reboot. Rolling back stops the
 * service, moves the new program to .failed and .old back into place, records the refused version
 * and starts the service again; RefusedVersion reads that record.
 */
#include "updater/guard.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "cloud/http_transfer.h"
#include "cloud/node_url.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/text.h"
#include "installer/paths.h"
#include "installer/service_ops.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/fs_path.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/tcp_listeners.h"
#include "platform/win_code.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(platform::FsPath(path), ec);
}

std::string RefusedPath(platform::System& sys) { return platform::JoinPath(installer::DataDir(sys), "update-refused.txt"); }

// The "agent_version" the address answers with, if any.
std::optional<std::string> HealthVersion(const std::string& base) {
  cloud::HttpRequest req;
  req.url = base + "/health";
  req.timeout = std::chrono::milliseconds(1500);
  // The body is capped at 64 << 10 = 65536 bytes.
  req.max_body = 64u << 10;
  auto res = cloud::Perform(std::stop_token(), req);
  // Any transport failure, non-200 status or malformed body reads as no version, so the watch
  // keeps waiting instead of deciding.
  if (!res || res->status != 200) return std::nullopt;
  auto doc = common::ParseJSONOrDiscarded(res->body);
  if (!doc.is_object()) return std::nullopt;
  auto v = doc.find("agent_version");
  if (v == doc.end() || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The health address's numeric host (the server listens on "localhost" as 127.0.0.1) and port (0
// when it has none that can be listened on).
std::pair<std::string, uint16_t> HostPort(const std::string& url) {
  auto u = cloud::ParseURL(url);
  if (!u) return {"", 0};
  // Maps localhost to the numeric address the listener table is searched by.
  if (common::AsciiLower(u->host) == "localhost") u->host = "127.0.0.1";
  // A URL without a port gets HTTP's default, 80.
  if (u->port.empty()) return {u->host, 80};
  unsigned long port = 0;
  auto [end, ec] = std::from_chars(u->port.data(), u->port.data() + u->port.size(), port);
  // The whole port text must parse and lie in 1..65535; "8080x" or "0" gives port 0, which
  // Listener treats as none.
  if (ec != std::errc() || end != u->port.data() + u->port.size() || port == 0 || port > 65535) return {u->host, 0};
  return {u->host, static_cast<uint16_t>(port)};
}

// The process listening on the health address (0 none or unknown).
int Listener(const std::pair<std::string, uint16_t>& at) {
  if (at.second == 0) return 0;
  auto pid = platform::ListeningProcess(at.first, at.second);
  return pid ? *pid : 0;
}

// The health check and the process whose socket took it: the same listener before and after,
// so the port did not change hands in between.
void LookAtHealth(const std::string& url, const std::pair<std::string, uint16_t>& at, GuardLook& look) {
  const int before = Listener(at);
  look.healthVersion = HealthVersion(url);
  // Only when the same nonzero pid holds the port both before and after the request is it
  // credited; otherwise the listener is 0.
  look.healthListener = before != 0 && Listener(at) == before ? before : 0;
}

// The service stopped (killed when it does not stop in time), so its program file can move.
void StopService(const GuardTiming& t) {
  (void)platform::ScmStop(installer::kServiceName);
  auto deadline = Clock::now() + t.stopWait;
  while (Clock::now() < deadline) {
    auto q = platform::ScmQuery(installer::kServiceName);
    // A failed query also ends the wait, as does the stopped state.
    if (!q || q->state == static_cast<int>(platform::ServiceState::kStopped)) return;
    std::this_thread::sleep_for(t.poll);
  }
  // Once stopWait runs out with the service still up, its process tree is killed so the files can
  // move.
  if (auto q = platform::ScmQuery(installer::kServiceName); q && q->pid > 0) platform::KillTree(q->pid);
}

int RollBack(platform::System& sys, const std::string& version, const GuardTiming& t) {
  const std::string exe = installer::InstalledExe(sys), old = exe + ".old", failed = exe + ".failed";
  StopService(t);
  (void)platform::RemoveFile(failed);
  std::error_code moved;
  // The new program goes aside to .failed first; if it cannot move, the service is started as it
  // was and 1 returned.
  if (Exists(exe) && (moved = platform::RenameReplacing(exe, failed))) {
    common::Logf("❌ Não foi possível voltar à versão anterior: {}", common::SystemError(moved));
    (void)platform::ScmStart(installer::kServiceName);
    return 1;
  }
  // If .old cannot become the program, .failed is moved back so the service still has a program to
  // start.
  if ((moved = platform::RenameReplacing(old, exe))) {
    common::Logf("❌ Não foi possível voltar à versão anterior: {}", common::SystemError(moved));
    (void)platform::RenameReplacing(failed, exe);
    (void)platform::ScmStart(installer::kServiceName);
    return 1;
  }
  if (platform::RemoveFile(failed)) (void)platform::DeleteAtReboot(failed);
  (void)platform::WritePrivateFile(RefusedPath(sys), version + "\n");
  (void)platform::ScmStart(installer::kServiceName);
  common::Logf("↩️ A versão v{} não funcionou depois da atualização; a versão anterior foi restaurada e a v{} não será "
               "tentada de novo até que uma mais nova seja anunciada.",
               version, version);
  return 0;
}

}  // namespace

std::string RefusedVersion(platform::System& sys) {
  std::string text;
  if (platform::ReadWholeFile(RefusedPath(sys), text)) return "";
  // Only the first line counts, trimmed: "1.4.46\n" gives "1.4.46".
  return std::string(common::TrimSpace(text.substr(0, text.find('\n'))));
}

int RunGuard(platform::System& sys, const std::string& version, const std::string& healthURL, int previousPid,
             GuardTiming t) {
  const std::string exe = installer::InstalledExe(sys), old = exe + ".old";
  const auto healthAt = HostPort(healthURL);
  GuardWatch watch(version, previousPid, Clock::now(), t);
  while (true) {
    GuardLook look;
    look.previousCopy = Exists(old);
    // The program counts as missing only while .old exists, which is the state between the swap's
    // two renames.
    look.programMissing = look.previousCopy && !Exists(exe);
    LookAtHealth(healthURL, healthAt, look);
    auto q = platform::ScmQuery(installer::kServiceName);
    // Only the "does not exist" error marks the service gone; other query failures leave the
    // service fields at their defaults.
    look.serviceGone = !q && platform::CodeOf(q.error()) == platform::kErrServiceDoesNotExist;
    look.previousAlive = platform::ProcessAlive(previousPid);
    if (q) {
      look.servicePid = q->pid;
      const bool stopped = q->state == static_cast<int>(platform::ServiceState::kStopped);
      look.endedPortTaken = stopped && q->exitCode == kPortTakenExit;
      // The port-taken exit code is kept apart, so it never counts as an error exit.
      look.endedWithError = stopped && q->exitCode != 0 && !look.endedPortTaken;
    }
    // The look is stamped after all checks, so deadlines are compared against its end.
    look.at = Clock::now();
    switch (watch.See(look)) {
      case GuardVerdict::kWatch: break;
      // The previous copy is not removed now; it is only scheduled for deletion at the next
      // reboot.
      case GuardVerdict::kAccept: (void)platform::DeleteAtReboot(old); return 0;
      case GuardVerdict::kLeave: return 0;
      case GuardVerdict::kRollBack: return RollBack(sys, version, t);
    }
    std::this_thread::sleep_for(t.poll);
  }
}

}  // namespace updater
