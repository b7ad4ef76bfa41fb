#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "contract_child.h"
#include "platform/desktop.h"
#include "platform/system.h"

extern char** environ;

namespace contract_child {

std::vector<std::string> OwnArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

int StartChild(const std::vector<std::string>& args) {
  auto self = platform::Default().SelfPath();
  if (!self) return -1;
  std::vector<std::string> keep{*self};
  keep.insert(keep.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, self->c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The stand-in's windows: registered for this process; a close request ends it (SIGTERM) unless
// it ignores them, as the stand-in's PostClose does.
int ShowWindows(const std::string& cls, const std::vector<std::string>& titles, bool ignoreClose, int lifeMs) {
  for (const auto& t : titles) {
    platform::WindowInfo w;
    w.pid = ::getpid();
    w.cls = cls;
    w.title = t;
    w.ignoresClose = ignoreClose;
    if (!platform::RegisterWindow(w)) return 3;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(lifeMs));
  return 0;
}

}  // namespace contract_child
