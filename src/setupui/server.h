#pragma once
// The setup wizard: a small HTTP server on 127.0.0.1 that serves the setup page into its app
// window, answers the page's calls behind a per-run token, runs the install (here when this
// process is elevated, else through an elevated copy that reports back) and ends when the page
// falls silent, its window closes or the page finishes.
//
// Owner: the installer program's entry (`New`, then `Run` on its main task). Thread-safety: every
// public method may be called from any task; `mu_` guards the progress, the times and `pinged_`.
// Lifetime: the destructor stops the wizard and joins its tasks (an install still running in this
// process is waited for).

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/run_context.h"
#include "http/message.h"
#include "http/server.h"
#include "setupui/config.h"
#include "setupui/demo_agent.h"
#include "setupui/progress.h"
#include "setupui/run_folder.h"
#include "setupui/usb_printers.h"

namespace setupui {

inline constexpr const char* kWindowTitle = "Instalação do Quillora Totem";

class Server {
 public:
  static common::Result<std::unique_ptr<Server>> New(Config cfg);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until the wizard ends; an error only when the listener cannot be opened.
  common::Status Run();
  // Ends the wizard; any number of times, from any task.
  void Stop();

  // Valid once `Run` listens (0 before).
  int Port() const;
  std::string URL() const;   // http://127.0.0.1:<port>/?t=<token>
  std::string Addr() const;  // http://127.0.0.1:<port>
  const std::string& Token() const { return token_; }

  // One round of the watchdog (`Run` calls it every tick).
  void Watchdog();
  // Answers one request (what the HTTP core calls).
  http::Response Handle(http::Request& req);

  // What the watchdog judges by, for tests.
  struct Beats {
    std::optional<Clock::time_point> lastEvent, launched, lastPing;
    bool pinged = false;
  };
  Beats Heartbeats() const;
  Progress Snapshot() const;
  bool Stopped() const;
  // The number of the latest install attempt (the elevated copy's reports must carry it).
  int Attempt() const;

 private:
  explicit Server(Config cfg, std::string token);

  Clock::time_point Now() const;
  bool Elevated() const;
  http::Response HandleIndex(http::Request& req);
  http::Response HandleState(http::Request& req);
  http::Response HandleInstall(http::Request& req);
  http::Response HandleProgress(http::Request& req);
  http::Response HandleReport(http::Request& req);
  http::Response HandleAgentState(http::Request& req);
  http::Response HandlePrinters(http::Request& req);
  http::Response HandlePair(http::Request& req);
  http::Response HandleTestPrint(http::Request& req);
  http::Response HandleCodePreview(http::Request& req);
  http::Response HandleOpenLocal(http::Request& req);
  http::Response HandleFinish(http::Request& req);
  void DemoInstall();
  // The cloud to ask (cached while it stays healthy); "" when none answers.
  std::string FindCloud(std::stop_token stop, Clock::time_point deadline);
  void ForgetCloud();
  nlohmann::ordered_json CloudPreview(const std::string& code);
  void RestartScreen();

  void OnEvent(const installer::Event& e);
  void OnResult(const installer::Result& r);
  void Finish(bool ok, const std::string& error, bool denied);
  void InstallHere(const std::string& mode);
  void InstallElevated(const std::string& mode, int attempt);
  // Whether an install runs or an elevated copy may still run one; with `mu_` held.
  bool InstallBusy() const;
  // The address the window (or the default browser) is started with.
  std::string LaunchURL() const;

  const Config cfg_;
  platform::System& sys_;
  const std::string token_;
  std::unique_ptr<http::Server> srv_;
  std::atomic<int> port_{0};
  RunFolder run_;  // made and removed by Run's own task

  mutable std::mutex mu_;
  std::condition_variable closing_cv_;
  Progress prog_;
  std::optional<Clock::time_point> lastEvent_, launched_, lastPing_;
  bool pinged_ = false;
  bool closing_ = false;
  int attempt_ = 0;        // raised by every install start
  bool elevating_ = false;  // the elevation prompt has not answered yet
  int copyPid_ = 0;         // the latest elevated copy (0: none)
  std::optional<Clock::time_point> served_;  // set when the page is opened in the default browser
  std::string keyPath_;  // the run folder's key file, for the elevated child

  std::unique_ptr<DemoAgent> preview_;  // demonstration only
  std::unique_ptr<WizardUSB> usb_;      // outside the demonstration
  std::stop_source calls_;              // ends the handlers' calls to the agent at shutdown
  std::string cloudURL_;                // guarded by mu_
  bool cloudNamed_ = false;             // cloudURL_ came from the environment; guarded by mu_

  common::TaskGroup workers_;  // install workers and the finish task; joined by the destructor
};

// The wizard's answer helpers: JSON with the wizard's headers and a trailing line feed.
http::Response WriteJSON(int status, const nlohmann::ordered_json& v);
http::Response WriteJSON(int status, const nlohmann::json& v);

// The elevated child's body: beats, events, the result and the final report posted to
// `reportURL` (loopback only) while `install` runs. Every report carries `attempt` (digits), the
// wizard's number for this copy, so a copy the wizard has given up on cannot change its progress.
common::Status RunChild(const std::string& reportURL, const std::string& key, const std::string& mode,
                        const std::function<common::Status(const installer::Options&)>& install,
                        const Timing& t = {}, const std::string& attempt = "");

}  // namespace setupui
