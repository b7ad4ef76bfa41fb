// The helper program of the processes and desktop contract tables, the same on both systems:
//   echo <code> <text>...     each text on a line of standard output, "err" on standard error, exit <code>
//   sleep <ms>                "pid <id>" on standard output, then exit 0 after <ms>
//   env <name>...             "<name>=<value>" or "<name> unset" per name on standard output, "err" on standard error
//   tree <file> <depth> [end-root]   appends its id to <file>, starts a child "tree <file> <depth-1>" while
//                             depth > 0, then waits; with end-root the last one ends the tree of the first id
//                             in <file> and appends "survived" before it waits
//   kill-image <image>        ends every process of that image name, then says "survived"
//   window <close|ignore> <class> <title>...   one window per title, until closed
//   relaunch <file> <arg>...  starts itself again elevated as "probe <file> <arg>...", says "pid <id>" or "error <code>"
//   relaunch-owned <window> <file> <arg>...  the same, the prompt owned by that window
//   probe <file> <arg>...     writes its arguments after <file> to <file>, one JSON array
//   lock-folder <dir> <ms>    takes the folder (LockFolder): says "held", "in-use" or "error <text>"; a
//                             hold is kept for <ms>
// Every copy that waits ends by itself after a few minutes, so a failed test leaves nothing behind.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "contract_child.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/folder_lock.h"
#include "platform/process_id.h"
#include "platform/processes.h"
#include "platform/win_code.h"

namespace {

constexpr int kLifeMs = 5 * 60 * 1000;

void Line(FILE* to, const std::string& text) {
  std::fprintf(to, "%s\n", text.c_str());
  std::fflush(to);
}

int Run(const std::vector<std::string>& a) {
  const std::string mode = a.empty() ? "" : a[0];
  std::vector<std::string> rest(a.begin() + (a.empty() ? 0 : 1), a.end());
  if (mode == "echo" && !rest.empty()) {
    for (size_t i = 1; i < rest.size(); ++i) Line(stdout, rest[i]);
    Line(stderr, "err");
    return std::atoi(rest[0].c_str());
  }
  if (mode == "sleep" && rest.size() == 1) {
    Line(stdout, "pid " + std::to_string(platform::CurrentProcessId()));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest[0].c_str())));
    return 0;
  }
  if (mode == "env") {
    for (const auto& name : rest) {
      auto v = platform::GetEnv(name);
      Line(stdout, v ? name + "=" + *v : name + " unset");
    }
    Line(stderr, "err");
    return 0;
  }
  if (mode == "tree" && (rest.size() == 2 || (rest.size() == 3 && rest[2] == "end-root"))) {
    std::ofstream(rest[0], std::ios::app) << platform::CurrentProcessId() << std::endl;
    int depth = std::atoi(rest[1].c_str());
    std::vector<std::string> next{"tree", rest[0], std::to_string(depth - 1)};
    if (rest.size() == 3) next.push_back(rest[2]);
    if (depth > 0 && contract_child::StartChild(next) < 0) return 3;
    if (depth == 0 && rest.size() == 3) {
      int root = 0;
      std::ifstream(rest[0]) >> root;
      platform::KillTree(root);
      std::ofstream(rest[0], std::ios::app) << "survived" << std::endl;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kLifeMs));
    return 0;
  }
  if (mode == "kill-image" && rest.size() == 1) {
    platform::KillByImageName(rest[0]);
    Line(stdout, "survived");
    return 0;
  }
  if (mode == "window" && rest.size() >= 3) {
    std::vector<std::string> titles(rest.begin() + 2, rest.end());
    return contract_child::ShowWindows(rest[1], titles, rest[0] == "ignore", kLifeMs);
  }
  if ((mode == "relaunch" && !rest.empty()) || (mode == "relaunch-owned" && rest.size() >= 2)) {
    int64_t owner = 0;
    if (mode == "relaunch-owned") {
      owner = std::atoll(rest[0].c_str());
      rest.erase(rest.begin());
    }
    std::vector<std::string> args{"probe"};
    args.insert(args.end(), rest.begin(), rest.end());
    auto pid = platform::RelaunchAsAdmin(args, owner);
    Line(stdout, pid ? "pid " + std::to_string(*pid) : "error " + std::to_string(platform::CodeOf(pid.error())));
    return 0;
  }
  if (mode == "probe" && !rest.empty()) {
    std::ofstream(rest[0]) << nlohmann::json(std::vector<std::string>(rest.begin() + 1, rest.end())).dump() << std::endl;
    return 0;
  }
  if (mode == "lock-folder" && rest.size() == 2) {
    auto held = platform::LockFolder(rest[0]);
    if (!held) {
      Line(stdout, common::Is(held.error(), platform::ErrFolderInUse) ? "in-use" : "error " + held.error().Text());
      return 0;
    }
    Line(stdout, "held");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(std::atoi(rest[1].c_str()), kLifeMs)));
    return 0;
  }
  Line(stderr, "uso: contract-child <modo> ...");
  return 2;
}

}  // namespace

int main(int argc, char** argv) { return Run(contract_child::OwnArguments(argc, argv)); }
