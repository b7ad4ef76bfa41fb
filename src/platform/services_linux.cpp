// Linux client of the service-manager stand-in `quillora-scm`, and the service host of a process
// it started (QUILLORA_SIM_SERVICE names the service).

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/scm_wire.h"
#include "platform/services.h"
#include "platform/system.h"
#include "platform/win_code.h"

namespace platform {
namespace {

using nlohmann::json;

// Elevation is checked here in the client, before any connection, so a caller without it gets code
// 5 without reaching the daemon.
common::Status NeedAdmin() {
  if (!Default().IsElevated()) return common::Fail(CodeError(kErrAccessDenied, "Acesso negado."));
  return {};
}

common::Result<json> AdminCall(const json& req) {
  if (auto st = NeedAdmin(); !st) return common::Fail(st.error());
  return scm::Call(req);
}

// Used for calls whose answer carries nothing the caller needs; only success or the error is kept.
common::Status Simple(const json& req) {
  auto r = AdminCall(req);
  if (!r) return common::Fail(r.error());
  return {};
}

class HostSink final : public ServiceStatusSink {
 public:
  explicit HostSink(int fd) : fd_(fd) {}
  void Report(ServiceState state) override { Send(static_cast<int>(state), 0); }
  // Report calls from Execute and the final Stopped from RunServiceHost share one socket, so the
  // mutex keeps two lines from interleaving; a failed send is ignored.
  void Send(int state, int exitCode) {
    std::lock_guard<std::mutex> lock(mu_);
    scm::SendLine(fd_, {{"op", "status"}, {"state", state}, {"exit", exitCode}});
  }

 private:
  int fd_;
  std::mutex mu_;
};

}  // namespace

common::Status ScmConnect() { return Simple({{"op", "ping"}}); }

common::Result<ServiceStatus> ScmQuery(std::string_view name) {
  auto r = AdminCall({{"op", "query"}, {"name", std::string(name)}});
  if (!r) return common::Fail(r.error());
  ServiceStatus s;
  // Missing fields fall back to Stopped (1), pid 0 and exit code 0.
  s.state = r->value("state", 1);
  s.pid = r->value("pid", 0);
  s.exitCode = r->value("exit_code", 0);
  return s;
}

common::Status ScmCreate(const ServiceConfig& c) {
  return Simple({{"op", "create"}, {"name", c.name}, {"display_name", c.displayName}, {"description", c.description},
                 {"command_line", c.commandLine}, {"auto_start", c.autoStart}});
}

common::Status ScmSetFailureActions(std::string_view name, const FailureActions& fa) {
  json delays = json::array();
  for (auto d : fa.restartDelays) delays.push_back(d.count());
  return Simple({{"op", "failure_actions"}, {"name", std::string(name)}, {"restart_delays_s", delays},
                 {"reset_after_s", fa.resetAfter.count()}, {"non_crash", fa.nonCrashFailures}});
}

common::Status ScmStart(std::string_view name) { return Simple({{"op", "start"}, {"name", std::string(name)}}); }
common::Status ScmStop(std::string_view name) { return Simple({{"op", "stop"}, {"name", std::string(name)}}); }
common::Status ScmDelete(std::string_view name) { return Simple({{"op", "delete"}, {"name", std::string(name)}}); }

common::Status ScmSendUserControl(std::string_view name) {
  return Simple({{"op", "control"}, {"name", std::string(name)}, {"code", kUserControlCode}});
}

// The way is not used here: the daemon carries out the restart itself, given the delay in
// milliseconds.
common::Status ScmRestartLater(std::string_view name, std::chrono::milliseconds delay, RestartWay) {
  return Simple({{"op", "restart_later"}, {"name", std::string(name)}, {"delay_ms", delay.count()}});
}

common::Status RunServiceHost(std::string_view name, ServiceHandler& handler) {
  auto fd = scm::Connect();
  if (!fd) return common::Fail(fd.error());
  if (!scm::SendLine(*fd, {{"op", "attach"}, {"name", std::string(name)}, {"pid", ::getpid()}})) {
    ::close(*fd);
    return common::Fail("o gerenciador de serviços fechou a conexão");
  }
  scm::LineReader reader(*fd);
  // The first line after attach must be an ok answer. A refusal carries the daemon's code and
  // text, and a closed connection gives code 0.
  auto hello = reader.Next();
  if (!hello || !hello->value("ok", false)) {
    ::close(*fd);
    return common::Fail(CodeError(hello ? hello->value("code", 0) : 0,
                                  hello ? hello->value("error", "serviço recusado") : "o gerenciador de serviços não respondeu"));
  }
  HostSink sink(*fd);
  // Change requests arrive on this thread until the connection closes.
  std::thread controls([&] {
    // From here on, only this thread uses the reader. Each line's control word maps to one
    // ServiceControl, and a "user" line with a code other than kUserControlCode counts as kOther.
    while (auto msg = reader.Next()) {
      auto c = msg->value("control", "");
      if (c == "stop") handler.Control(ServiceControl::kStop);
      else if (c == "shutdown") handler.Control(ServiceControl::kShutdown);
      else if (c == "preshutdown") handler.Control(ServiceControl::kPreshutdown);
      else if (c == "interrogate") handler.Control(ServiceControl::kInterrogate);
      else if (c == "user" && msg->value("code", 0) == kUserControlCode) handler.Control(ServiceControl::kUserDefined);
      else handler.Control(ServiceControl::kOther);
    }
  });
  // Execute runs on this thread while controls arrive on the other; its return value becomes the
  // exit code sent with the Stopped line.
  int code = handler.Execute(sink);
  sink.Send(static_cast<int>(ServiceState::kStopped), code);
  ::shutdown(*fd, SHUT_RDWR);
  // The shutdown before this ends the reader thread's blocking recv, so join cannot wait forever.
  // The descriptor is closed only after the join, so the thread never reads from a closed or
  // reused descriptor.
  controls.join();
  ::close(*fd);
  return {};
}

}  // namespace platform
