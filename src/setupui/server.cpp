/*
 * Runs the local setup wizard: an HTTP server on a loopback port serves the page and its JSON API,
 * guarded by a random per-run token. Run watches the window or the page's calls and shuts
 * everything down when Stop is called or the calls go quiet. An install request resets the shared
 * Progress and hands the work to a worker thread. That worker installs in-process, launches an
 * elevated child that posts its reports to /api/report, or runs the demo. mu_ guards the progress,
 * attempt counter, heartbeat times and closing flag, and every writer of Progress takes it.
 */
#include "setupui/server.h"

#include <thread>

#include "common/env.h"
#include "common/json_out.h"
#include "common/json_read.h"
#include "common/random.h"
#include "common/text.h"
#include "installer/kiosk_screen.h"
#include "installer/service_ops.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "platform/win_code.h"
#include "setupui/app_window.h"
#include "setupui/page.h"
#include "setupui/pause.h"

namespace setupui {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Request bodies are capped at 4 KiB, except the child's reports, which get 64 KiB.
constexpr size_t kInstallBody = 4096;
constexpr size_t kReportBody = 65536;

http::Response Plain(int status, std::string_view text) { return http::TextResponse(status, text); }

http::Response NoContent() {
  http::Response r;
  r.status = 204;
  return r;
}

// The refusal of the permission prompt: Windows code 1223 anywhere along the chain, or a text
// that says it was cancelled.
bool IsRefusal(const common::Error& err) {
  // The whole cause chain is walked, so a cancellation wrapped in other errors still counts.
  for (const common::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (auto* c = common::As<platform::WinCode>(*e); c != nullptr && c->code == platform::kErrCancelled) return true;
  }
  // The fallback checks only the outermost text, lower-cased, so "Cancelled" and "cancel" both
  // match.
  return common::ToLower(err.Text()).find("cancel") != std::string::npos;
}

}  // namespace

http::Response WriteJSON(int status, const ordered_json& v) {
  http::Response r;
  r.status = status;
  r.Set("Content-Type", "application/json; charset=utf-8");
  r.Set("Cache-Control", "no-store");
  r.body = common::EncodeJSON(v) + "\n";
  return r;
}

// Takes its headers from the ordered variant and replaces only the body with this value's
// encoding.
http::Response WriteJSON(int status, const json& v) {
  http::Response r = WriteJSON(status, ordered_json());
  r.body = common::EncodeJSON(v) + "\n";
  return r;
}

common::Result<std::unique_ptr<Server>> Server::New(Config cfg) {
  auto token = common::RandomHex(16);
  if (!token) return common::Fail(token.error());
  return std::unique_ptr<Server>(new Server(std::move(cfg), *token));
}

Server::Server(Config cfg, std::string token)
    : cfg_(std::move(cfg)), sys_(cfg_.sys != nullptr ? *cfg_.sys : platform::Default()), token_(std::move(token)) {
  if (cfg_.preview) {
    // The demo agent reads time through Now, so a clock configured for tests also drives its
    // printer delays.
    preview_ = std::make_unique<DemoAgent>(cfg_.demo, [this] { return Now(); });
  } else {
    usb_ = std::make_unique<WizardUSB>();
  }
  http::Options o;
  o.timing.header_timeout = std::chrono::seconds(5);
  o.body_limit = kInstallBody;
  // Only POST /api/report gets the larger bound; the choice is made from the request head, before
  // any body is read.
  o.body_room = [](const http::Request& head) {
    return head.method == "POST" && head.path == "/api/report" ? kReportBody : kInstallBody;
  };
  o.worker_threads = 16;
  srv_ = std::make_unique<http::Server>([this](http::Request& r) { return Handle(r); }, o);
}

Server::~Server() {
  // Shutdown order: closing is flagged, calls_ is signalled, the HTTP server is dropped, and then
  // the workers are asked to stop and joined.
  Stop();
  calls_.request_stop();
  srv_.reset();
  workers_.RequestStop();
  workers_.Join();
}

// A configured clock replaces the real one everywhere the server measures time, including the
// watchdog.
Clock::time_point Server::Now() const { return cfg_.now ? cfg_.now() : Clock::now(); }

bool Server::Elevated() const { return sys_.IsElevated(); }

int Server::Port() const { return port_.load(); }
std::string Server::Addr() const { return fmt::format("http://127.0.0.1:{}", Port()); }
// Port is 0 until Run has bound the listener, so this address is usable only after that.
std::string Server::URL() const { return fmt::format("http://127.0.0.1:{}/?t={}", Port(), token_); }

std::string Server::LaunchURL() const {
  // A command line is read by more than the browser (other local users on Linux, the system's
  // process lists and the browser's own records on Windows): it gets the private forward page,
  // which only this user may read, never the token.
  if (run_.Path().empty()) return URL();
  return run_.OpenPageURL();
}

void Server::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
  }
  // Notifying after the lock is released lets the woken Run loop take mu_ at once.
  closing_cv_.notify_all();
}

bool Server::Stopped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closing_;
}

Server::Beats Server::Heartbeats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {lastEvent_, launched_, lastPing_, pinged_};
}

Progress Server::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return prog_;
}

int Server::Attempt() const {
  std::lock_guard<std::mutex> lock(mu_);
  return attempt_;
}

common::Status Server::Run() {
  // Port 0 lets the system pick a free port; Handle's Host check compares against this number.
  auto port = srv_->Listen("127.0.0.1", 0);
  if (!port) return common::Fail(port.error());
  port_ = *port;
  // The folder is made only after the port is known, because the forward page embeds the full URL
  // with the port and the token.
  auto run = RunFolder::Create(token_, URL(), kWindowTitle);
  if (!run) return common::Fail(run.error());
  run_ = std::move(*run);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // InstallElevated reads keyPath_ on a worker thread, hence the lock.
    keyPath_ = run_.KeyPath();
  }
  // Serving runs on its own thread, while this one stays to watch for closing.
  std::thread serving([this] { (void)srv_->Serve(); });

  bool noWindow = cfg_.noWindow;
  // When the environment names a URL file, the token URL is written there and no window is opened,
  // so the wizard then runs until Stop.
  if (auto file = common::EnvOr("QUILLORA_SETUP_URLFILE", ""); !file.empty()) {
    (void)WritePrivateFile(file, URL());
    noWindow = true;
  }

  std::unique_ptr<AppWindow> window;
  if (!noWindow) {
    // Closing the window calls Stop, which ends the loop below.
    auto w = AppWindow::Open(sys_, LaunchURL(), kWindowTitle, 1000, 700, cfg_.window, [this] { Stop(); });
    if (w) {
      window = std::move(*w);
    } else {
      // No window to watch: only the page's calls tell whether anyone is there.
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Setting served_ arms the first-call limit in Watchdog: if the page makes no guarded call
        // within firstCallLimit, the wizard stops.
        served_ = Now();
      }
      installer::OpenInBrowser(sys_, LaunchURL());
    }
  }
  {
    std::unique_lock<std::mutex> lock(mu_);
    while (!closing_) {
      // Without a window, the loop only waits for Stop and never runs the watchdog.
      if (noWindow) {
        closing_cv_.wait(lock);
        continue;
      }
      // Wakes every tick; the predicate form returns true only when closing_ is set, which ends
      // the loop.
      if (closing_cv_.wait_for(lock, cfg_.timing.tick, [this] { return closing_; })) break;
      // Watchdog takes mu_ itself, so the lock is released around the call.
      lock.unlock();
      Watchdog();
      lock.lock();
    }
  }
  if (window) window->Close();
  // calls_ is signalled before the shutdown, so handlers watching it can end within the grace
  // period.
  calls_.request_stop();
  (void)srv_->Shutdown(Clock::now() + cfg_.timing.shutdownGrace);
  serving.join();
  if (usb_) usb_->Stop();
  // The folder holding the token file is removed only after serving has ended.
  run_.Remove();
  return {};
}

void Server::Watchdog() {
  bool stop = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto now = Now();
    // Once the page has made a guarded call, silence longer than heartbeatLimit stops the wizard;
    // with a 10 s limit, a last call 11 s ago stops it.
    if (pinged_ && lastPing_ && now - *lastPing_ > cfg_.timing.heartbeatLimit) {
      stop = true;
    } else if (!pinged_ && served_ && now - *served_ > cfg_.timing.firstCallLimit) {
      stop = true;
    } else if (prog_.started && !prog_.done) {
      // Still waiting for the child's first report beyond permissionLimit is taken as a refused
      // permission prompt.
      if (prog_.waiting && launched_ && now - *launched_ > cfg_.timing.permissionLimit) {
        prog_.done = true;
        prog_.ok = false;
        prog_.denied = true;
        prog_.waiting = false;
        prog_.error = "O Windows não recebeu a permissão para instalar.";
      } else if (!prog_.waiting && lastEvent_ && now - *lastEvent_ > cfg_.timing.stallLimit) {
        prog_.done = true;
        prog_.ok = false;
        prog_.error = "A instalação parou de responder. Feche e abra o instalador de novo.";
      }
    }
  }
  // Stop takes mu_ itself, so it is called only after the guard is released.
  if (stop) Stop();
}

http::Response Server::Handle(http::Request& req) {
  auto host = common::AsciiLower(req.Header("Host"));
  auto port = std::to_string(Port());
  // Only the loopback names with this exact port are accepted, so a request carrying any other
  // Host is refused before routing.
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) return Plain(403, "host inválido");
  // The body was left unread: the bodies being received at once reached the server's bound.
  if (req.body_busy) return Plain(503, "o instalador está recebendo dados demais ao mesmo tempo; tente de novo");

  // kIndex checks the t query in its handler, kGuard needs the X-Setup-Token header, and kReport
  // checks the k query in its handler.
  enum class Access { kIndex, kGuard, kReport };
  struct Route {
    const char* method;
    const char* path;
    Access access;
    http::Response (Server::*fn)(http::Request&);
  };
  static const Route routes[] = {
      {"GET", "/", Access::kIndex, &Server::HandleIndex},
      {"GET", "/api/state", Access::kGuard, &Server::HandleState},
      {"POST", "/api/install", Access::kGuard, &Server::HandleInstall},
      {"GET", "/api/progress", Access::kGuard, &Server::HandleProgress},
      {"POST", "/api/code/preview", Access::kGuard, &Server::HandleCodePreview},
      {"GET", "/api/agent", Access::kGuard, &Server::HandleAgentState},
      {"GET", "/api/printers", Access::kGuard, &Server::HandlePrinters},
      {"POST", "/api/agent/pair", Access::kGuard, &Server::HandlePair},
      {"POST", "/api/agent/test-print", Access::kGuard, &Server::HandleTestPrint},
      {"POST", "/api/open-local", Access::kGuard, &Server::HandleOpenLocal},
      {"POST", "/api/finish", Access::kGuard, &Server::HandleFinish},
      {"POST", "/api/report", Access::kReport, &Server::HandleReport},
  };
  const Route* match = nullptr;
  std::vector<std::string> allow;
  // Every route with this path adds its method to Allow, with HEAD beside each GET; a known path
  // with a wrong method gets 405 listing them, and an unknown path gets 404.
  for (const auto& r : routes) {
    if (req.path != r.path) continue;
    allow.push_back(r.method);
    if (std::string_view(r.method) == "GET") allow.push_back("HEAD");
    // HEAD is served by the GET route's handler.
    if (req.method == r.method || (req.method == "HEAD" && std::string_view(r.method) == "GET")) match = &r;
  }
  if (match == nullptr) {
    if (allow.empty()) return Plain(404, "404 page not found");
    auto res = Plain(405, "Method Not Allowed");
    res.Set("Allow", common::Join(allow, ", "));
    return res;
  }
  if (match->access == Access::kGuard) {
    // The header token is compared in constant time; each accepted guarded call also counts as the
    // page's heartbeat for Watchdog.
    if (!common::ConstantTimeEqual(req.Header("X-Setup-Token"), token_)) return Plain(403, "não autorizado");
    std::lock_guard<std::mutex> lock(mu_);
    pinged_ = true;
    lastPing_ = Now();
  }
  return (this->*(match->fn))(req);
}

http::Response Server::HandleIndex(http::Request& req) {
  // The index is the only route checked against the t query.
  if (!common::ConstantTimeEqual(req.Query("t"), token_)) {
    return Plain(403, "Abra o instalador pelo programa QuilloraTotem-Installer.");
  }
  http::Response r;
  r.Set("Content-Type", "text/html; charset=utf-8");
  r.Set("Cache-Control", "no-store");
  r.Set("Referrer-Policy", "no-referrer");
  r.body = std::string(SetupPage());
  return r;
}

http::Response Server::HandleState(http::Request&) {
  bool demo = cfg_.preview;
  return WriteJSON(200, ordered_json{{"version", cfg_.version},
                                     {"hostname", platform::HostName()},
                                     {"elevated", demo ? false : Elevated()},
                                     {"preview", demo},
                                     {"service", demo ? std::string("não instalado") : installer::ServiceState()}});
}

http::Response Server::HandleProgress(http::Request&) { return WriteJSON(200, ToJSON(Snapshot())); }

http::Response Server::HandleInstall(http::Request& req) {
  std::string mode;
  // An oversized or non-JSON body leaves mode empty, which ends in the 400 below.
  if (!req.body_too_large) {
    json doc = common::ParseJSONOrDiscarded(req.body);
    if (doc.is_object()) {
      if (auto it = doc.find("mode"); it != doc.end() && it->is_string()) mode = it->get<std::string>();
    }
  }
  if (mode != "totem" && mode != "balcao") {
    return WriteJSON(400, json{{"ok", false}, {"error", "Escolha o tipo de computador."}});
  }
  enum class Worker { kDemo, kHere, kElevated, kNone } worker;
  int attempt = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The check and the reset happen under one lock, so two concurrent install requests cannot
    // both start.
    if (InstallBusy()) {
      return WriteJSON(409, json{{"ok", false}, {"error", "A instalação já está em andamento."}});
    }
    prog_ = Progress{};
    prog_.started = true;
    prog_.mode = mode;
    // Each start increments attempt_. The elevated child receives the number and its reports must
    // echo it, so reports from an earlier child are ignored.
    attempt = ++attempt_;
    lastEvent_.reset();
    // launched_ starts the permission clock the watchdog compares against.
    launched_ = Now();
    if (cfg_.preview) {
      worker = Worker::kDemo;
    } else if (cfg_.install && Elevated()) {
      worker = Worker::kHere;
    } else if (cfg_.elevate) {
      worker = Worker::kElevated;
      prog_.waiting = true;
      // elevating_ keeps InstallBusy true while the prompt is open, even after the watchdog marks
      // the progress done; copyPid_ is cleared so an earlier child's process no longer counts.
      elevating_ = true;
      copyPid_ = 0;
    } else {
      worker = Worker::kNone;
    }
  }
  switch (worker) {
    case Worker::kDemo:
      workers_.Spawn([this](std::stop_token) { DemoInstall(); });
      break;
    case Worker::kHere:
      workers_.Spawn([this, mode](std::stop_token) { InstallHere(mode); });
      break;
    case Worker::kElevated:
      workers_.Spawn([this, mode, attempt](std::stop_token) { InstallElevated(mode, attempt); });
      break;
    case Worker::kNone:
      // With no way to install, the progress ends at once as a failure, yet the request itself
      // still answers 200.
      Finish(false, "Não foi possível pedir permissão de administrador.", false);
      break;
  }
  // The reply only confirms the start; the outcome is read from /api/progress.
  return WriteJSON(200, json{{"ok", true}});
}

// Called with mu_ already held by HandleInstall.
bool Server::InstallBusy() const {
  if (prog_.started && !prog_.done) return true;
  // The watchdog's verdict does not end an elevated copy: a prompt answered late, or a copy that
  // fell silent, may still be installing.
  return elevating_ || (copyPid_ > 0 && platform::ProcessAlive(copyPid_));
}

void Server::OnEvent(const installer::Event& e) {
  std::lock_guard<std::mutex> lock(mu_);
  // Any event counts as activity and clears waiting, which stops the permission clock; a repeated
  // step id overwrites its earlier state.
  lastEvent_ = Now();
  prog_.waiting = false;
  prog_.steps[e.step] = StepState{e.status, e.detail};
}

void Server::OnResult(const installer::Result& r) {
  std::lock_guard<std::mutex> lock(mu_);
  prog_.result = r;
}

void Server::Finish(bool ok, const std::string& error, bool denied) {
  std::lock_guard<std::mutex> lock(mu_);
  prog_.done = true;
  prog_.ok = ok;
  prog_.waiting = false;
  prog_.error = error;
  prog_.denied = denied;
}

void Server::InstallHere(const std::string& mode) {
  // A long quiet step (stopping a stuck service, removing a locked folder) is not a stall: the
  // worker beats while the install runs, as the elevated child does.
  std::jthread beats([this](std::stop_token own) {
    // Pause returns false once the jthread is stopped, which ends the loop; each wake refreshes
    // lastEvent_.
    while (Pause(own, cfg_.timing.workerBeat)) {
      std::lock_guard<std::mutex> g(mu_);
      lastEvent_ = Now();
    }
  });
  installer::Options opts;
  opts.interactive = false;
  opts.totemUI = mode == "totem";
  opts.report = [this](const installer::Event& e) { OnEvent(e); };
  opts.onResult = [this](const installer::Result& r) { OnResult(r); };
  auto st = cfg_.install(opts);
  // The beat thread is stopped and joined before Finish, so no beat lands after the install is
  // marked done.
  beats.request_stop();
  beats.join();
  if (!st) {
    Finish(false, st.error().Text(), false);
  } else {
    Finish(true, "", false);
  }
}

void Server::InstallElevated(const std::string& mode, int attempt) {
  // The child reads the token from the private key file, never from its command line.
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied under the lock because Run wrote it from another thread.
    key = keyPath_;
  }
  // The prompt belongs to the window showing the page, the one in front when Instalar was
  // pressed; this process has no window of its own.
  auto st = cfg_.elevate({"-wizard-child", "-report", Addr(), "-key", key, "-mode", mode, "-attempt",
                          std::to_string(attempt)},
                         FindWindow(kWindowTitle));
  {
    std::lock_guard<std::mutex> lock(mu_);
    elevating_ = false;
    // Storing the launched child's process id lets InstallBusy keep refusing a new install while
    // that process lives.
    if (st) copyPid_ = *st;
  }
  if (st) return;  // from now on only the child's reports change the progress
  if (IsRefusal(st.error())) {
    Finish(false, "O Windows pediu permissão e ela não foi concedida. Tente de novo e escolha Sim.", true);
  } else {
    Finish(false, "Não foi possível abrir o instalador com permissão de administrador.", false);
  }
}

http::Response Server::HandleReport(http::Request& req) {
  // The report route authenticates with the k query, not with the header the page uses.
  if (!common::ConstantTimeEqual(req.Query("k"), token_)) return Plain(403, "não autorizado");
  std::optional<ChildReport> rep;
  // An oversized body is not decoded and is answered as invalid JSON.
  if (!req.body_too_large) rep = DecodeReport(req.body);
  if (!rep) return Plain(400, "json inválido");
  {
    // A copy from an earlier attempt no longer speaks for the install.
    std::lock_guard<std::mutex> lock(mu_);
    // For example, while attempt_ is 3, a report tagged a=2 gets 204 but changes nothing.
    if (req.Query("a") != std::to_string(attempt_)) return NoContent();
  }
  // Only the first kind present is applied: a report carrying both an event and a result updates
  // only the steps.
  if (rep->event) {
    OnEvent(*rep->event);
  } else if (rep->result) {
    OnResult(*rep->result);
  } else if (rep->final) {
    Finish(rep->ok, rep->error, false);
  } else if (rep->beat) {
    std::lock_guard<std::mutex> lock(mu_);
    lastEvent_ = Now();
    prog_.waiting = false;
  }
  return NoContent();
}

}  // namespace setupui
