// fake-browser: stands in for Edge or Chrome in the host tests. It appends its arguments (one JSON
// array a line) to $QUILLORA_SIM_ROOT/browser-argv.log and, in the same order, who it runs as to
// browser-starts.log ({"elevated": with an administrator's token, "user_desktop": on the user's
// desktop, not a service's}), registers one top-level window whose title
// is the <title> of its --app page, http:// or file:// (or FAKE_BROWSER_TITLE), and ends, removing the window, when
// asked to close. FAKE_BROWSER_CLASS changes the window class; FAKE_BROWSER_IGNORE_CLOSE=1 makes
// the window ignore close requests; FAKE_BROWSER_CLOSE_DELAY_MS keeps the window that long after
// the request, as a browser slow to close.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/desktop.h"
#include "platform/sim_files.h"
#include "platform/system.h"
#include "platform/user_session.h"

namespace {

std::string Env(const char* k) {
  const char* v = std::getenv(k);
  return v == nullptr ? "" : v;
}

std::string TitleOf(const std::string& page) {
  static const std::regex title(R"(<title>([^<]*)</title>)");
  std::smatch t;
  if (std::regex_search(page, t, title)) return t[1].str();
  return "";
}

// The page's <title>, trying for a while (the agent may still be starting). A file:// page is
// read from disk.
std::string FetchTitle(const std::string& url) {
  if (url.rfind("file://", 0) == 0) {
    std::ifstream in(url.substr(7), std::ios::binary);
    return TitleOf(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::smatch m;
  static const std::regex split(R"(^(https?://[^/]+)(/.*)?$)");
  if (!std::regex_match(url, m, split)) return "";
  httplib::Client cli(m[1].str());
  cli.set_connection_timeout(2);
  cli.set_read_timeout(5);
  std::string path = m[2].matched ? m[2].str() : "/";
  for (int i = 0; i < 40; ++i) {
    if (auto res = cli.Get(path); res && res->status == 200) return TitleOf(res->body);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);

  std::vector<std::string> args(argv + 1, argv + argc);
  (void)platform::AppendLine(platform::SimPath("browser-argv.log"), nlohmann::json(args).dump());
  nlohmann::json who = {{"elevated", platform::Default().IsElevated()}, {"user_desktop", platform::OnUserDesktop()}};
  (void)platform::AppendLine(platform::SimPath("browser-starts.log"), who.dump());
  std::string title = Env("FAKE_BROWSER_TITLE");
  if (title.empty()) {
    for (const auto& a : args)
      if (a.rfind("--app=", 0) == 0) title = FetchTitle(a.substr(6));
  }
  platform::WindowInfo w;
  w.pid = ::getpid();
  w.cls = Env("FAKE_BROWSER_CLASS").empty() ? "Chrome_WidgetWin_1" : Env("FAKE_BROWSER_CLASS");
  w.title = title;
  w.ignoresClose = Env("FAKE_BROWSER_IGNORE_CLOSE") == "1";
  auto handle = platform::RegisterWindow(w);
  if (!handle) return 1;
  int sig = 0;
  ::sigwait(&stop, &sig);
  if (auto delay = Env("FAKE_BROWSER_CLOSE_DELAY_MS"); !delay.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay.c_str())));
  }
  platform::UnregisterWindow(*handle);
  return 0;
}
