// Linux implementation of the platform interface.
//
// Windows-only facilities are simulated: QUILLORA_SIM_ELEVATED=1 stands for an elevated token,
// QUILLORA_SIM_SERVICE for a process started by the service manager, and URLs opened while
// QUILLORA_SIM_ROOT is set are appended to $QUILLORA_SIM_ROOT/opened-urls.log instead of reaching a
// desktop browser.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/env.h"
#include "platform/system.h"

namespace platform {
namespace {

class LinuxSystem final : public System {
 public:
  common::Result<std::string> SelfPath() override {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return common::Fail(common::Error::Wrap(common::ErrnoError(errno), "caminho do programa desconhecido"));
    return std::string(buf, static_cast<size_t>(n));
  }

  std::string Folder(KnownFolder f) override {
    struct Rule {
      std::vector<const char*> vars;
      const char* host;      // the fall-back on this machine
      const char* simulated;  // the fall-back inside QUILLORA_SIM_ROOT, laid out as drive C
    };
    static const Rule rules[] = {
        {{"ProgramW6432", "ProgramFiles"}, "/opt", "C/Program Files"},
        {{"ProgramFiles(x86)"}, "/opt", "C/Program Files (x86)"},
        {{"ProgramData", "ALLUSERSPROFILE"}, "/var/lib", "C/ProgramData"},
        {{"PUBLIC"}, "/home/Public", "C/Users/Public"},
        {{"SystemDrive"}, "/", "C"},
    };
    const Rule& r = rules[static_cast<int>(f)];
    for (auto key : r.vars) {
      auto v = common::EnvOr(key, "");
      if (!v.empty()) return v;
    }
    auto sim = common::EnvOr("QUILLORA_SIM_ROOT", "");
    if (!sim.empty()) return JoinPath(sim, r.simulated);
    return r.host;
  }

  bool IsElevated() override {
    auto sim = common::EnvOr("QUILLORA_SIM_ELEVATED", "");
    if (!sim.empty()) return sim == "1";
    return ::geteuid() == 0;
  }

  common::Result<bool> StartedByServiceManager() override {
    return !common::EnvOr("QUILLORA_SIM_SERVICE", "").empty();
  }

  common::Status OpenURL(std::string_view url) override {
    auto sim = common::EnvOr("QUILLORA_SIM_ROOT", "");
    if (!sim.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(sim, ec);
      std::ofstream out(JoinPath(sim, "opened-urls.log"), std::ios::app);
      out << url << "\n";
      if (!out) return common::Fail("não foi possível registrar a URL aberta");
      return {};
    }
    // Double fork: the opener is adopted by init, so nothing is left to reap here.
    std::string u(url);
    pid_t child = ::fork();
    if (child < 0) return common::Fail(common::Error::Wrap(common::ErrnoError(errno), "não foi possível iniciar xdg-open"));
    if (child == 0) {
      if (::fork() == 0) {
        // The opener's own complaints (no desktop browser) are not the agent's log.
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
          ::dup2(null, 1);
          ::dup2(null, 2);
        }
        ::close_range(3, ~0U, 0);  // the opener gets none of the agent's sockets or files
        ::execlp("xdg-open", "xdg-open", u.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::_exit(0);
    }
    int st = 0;
    ::waitpid(child, &st, 0);
    return {};
  }
};

}  // namespace

System& Default() {
  static LinuxSystem* s = new LinuxSystem();
  return *s;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

std::string DirName(std::string_view path) {
  auto i = path.rfind('/');
  if (i == std::string_view::npos) return "";
  if (i == 0) return "/";
  return std::string(path.substr(0, i));
}

}  // namespace platform
