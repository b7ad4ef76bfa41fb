// Linux stand-ins of the desktop, all under the simulation root:
//   msgbox.log        one JSON line per box shown: {"title", "text", "flags", "answer"}
//   msgbox-answers    scripted answers, one number a line, taken in order by any process; with
//                     none left a box answers 1 (OK) or, for Yes/No boxes, 7 (No)
//   uac-consent       "no": the elevation prompt is refused (code 1223)
//   relaunched.pids   the process ids of the elevated copies started
//   relaunched.args   their arguments, one JSON array a line
//   relaunched.owners the owner window of each of their prompts (0: none), one a line
//   windows.json      the top-level windows: [{"handle", "pid", "class", "title", "ignores_close"}]

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "common/env.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/cmdline.h"
#include "platform/desktop.h"
#include "platform/processes.h"
#include "platform/sim_files.h"
#include "platform/system.h"
#include "platform/win_code.h"

namespace platform {
namespace {

using nlohmann::json;

std::string WindowsFile() { return SimPath("windows.json"); }

WindowInfo FromJSON(const json& j) {
  WindowInfo w;
  w.handle = NumberOf(j, "handle");
  w.pid = static_cast<int>(NumberOf(j, "pid"));
  w.cls = TextOf(j, "class");
  w.title = TextOf(j, "title");
  w.ignoresClose = FlagOf(j, "ignores_close");
  return w;
}

}  // namespace

int ShowMessageBox(std::string_view title, std::string_view text, unsigned flags) {
  int answer = (flags & 0xF) == 4 ? kIdNo : kIdOk;
  auto scripted = TakeFirstLine(SimPath("msgbox-answers"));
  if (!scripted.empty()) answer = std::atoi(scripted.c_str());
  json line = {{"title", std::string(title)}, {"text", std::string(text)}, {"flags", flags}, {"answer", answer}};
  (void)AppendLine(SimPath("msgbox.log"), line.dump());
  return answer;
}

common::Result<int> RelaunchAsAdmin(const std::vector<std::string>& args, int64_t owner) {
  auto self = Default().SelfPath();
  if (!self) return common::Fail(self.error());
  std::ifstream consent(SimPath("uac-consent"));
  std::string word;
  consent >> word;
  if (word == "no") return common::Fail(CodeError(kErrCancelled, "A operação foi cancelada pelo usuário."));
  // What ShellExecute would pass: one command line, split again by the new program.
  auto argv = SplitWindowsCommandLine(JoinWindowsCommandLine(args));
  DetachedOptions opts;
  opts.env = {{"QUILLORA_SIM_ELEVATED", "1"}};
  opts.outputPath = SimPath("relaunched.out");
  auto pid = SpawnDetached(*self, argv, opts);
  if (!pid) return common::Fail(pid.error());
  (void)AppendLine(SimPath("relaunched.pids"), std::to_string(*pid));
  (void)AppendLine(SimPath("relaunched.owners"), std::to_string(owner));
  (void)AppendLine(SimPath("relaunched.args"), json(argv).dump());
  return *pid;
}

std::pair<int, int> ScreenSize() {
  int w = 0, h = 0;
  auto v = common::EnvOr("QUILLORA_SIM_SCREEN", "");
  if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w < 0 || h < 0) return {0, 0};
  return {w, h};
}

std::vector<WindowInfo> TopLevelWindows() {
  std::vector<WindowInfo> out;
  (void)UpdateJSONFile(WindowsFile(), json::array(), [&](json& doc) {
    json alive = json::array();
    for (const auto& j : doc) {
      auto w = FromJSON(j);
      if (w.pid <= 0 || !ProcessAlive(w.pid)) continue;
      out.push_back(w);
      alive.push_back(j);
    }
    bool changed = alive.size() != doc.size();
    doc = std::move(alive);
    return changed;
  });
  return out;
}

// A program ends with its last window, as a browser does: a close request to one of several
// windows closes only that one.
bool PostClose(int64_t handle) {
  auto all = TopLevelWindows();
  for (const auto& w : all) {
    if (w.handle != handle) continue;
    if (w.ignoresClose) return true;
    bool others = false;
    for (const auto& o : all) others = others || (o.pid == w.pid && o.handle != handle);
    if (others) {
      UnregisterWindow(handle);
    } else {
      ::kill(w.pid, SIGTERM);
    }
    return true;
  }
  return false;
}

void KillByWindowTitlePrefix(std::string_view prefix) {
  auto want = common::AsciiLower(prefix);
  auto all = TopLevelWindows();
  auto matches = [&](const WindowInfo& w) { return common::StartsWith(common::AsciiLower(w.title), want); };
  for (const auto& w : all) {
    if (!matches(w) || w.pid == ::getpid()) continue;
    bool showsOthers = false;
    for (const auto& o : all) showsOthers = showsOthers || (o.pid == w.pid && !matches(o));
    if (showsOthers) {
      PostClose(w.handle);
    } else {
      ::kill(w.pid, SIGKILL);
    }
  }
}

bool IsWindow(int64_t handle) {
  for (const auto& w : TopLevelWindows())
    if (w.handle == handle) return true;
  return false;
}

common::Result<int64_t> RegisterWindow(const WindowInfo& w) {
  int64_t handle = 0;
  auto st = UpdateJSONFile(WindowsFile(), json::array(), [&](json& doc) {
    int64_t top = 0x10000;
    for (const auto& j : doc) top = std::max(top, NumberOf(j, "handle"));
    handle = top + 2;
    doc.push_back({{"handle", handle}, {"pid", w.pid}, {"class", w.cls}, {"title", w.title},
                   {"ignores_close", w.ignoresClose}});
    return true;
  });
  if (!st) return common::Fail(st.error());
  return handle;
}

void UnregisterWindow(int64_t handle) {
  (void)UpdateJSONFile(WindowsFile(), json::array(), [&](json& doc) {
    json keep = json::array();
    for (const auto& j : doc)
      if (NumberOf(j, "handle") != handle) keep.push_back(j);
    bool changed = keep.size() != doc.size();
    doc = std::move(keep);
    return changed;
  });
}

}  // namespace platform
