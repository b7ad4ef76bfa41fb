// The POSIX side of the test support: child processes (fork and exec) and raw listening sockets.
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

int ListenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose, and getsockname reads the chosen port back; any failed step
  // closes the socket so no descriptor leaks.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int ThreadCount() {
  // Each entry under /proc/self/task is one thread of this process.
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

Child::Child(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& opts) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    std::string key = kv.substr(0, kv.find('='));
    // A key in opts.env or starting with an unset prefix is dropped, then opts.env is appended, so
    // the child sees each key once: with the default prefixes AGENT_X is dropped and PATH kept.
    bool drop = opts.env.count(key) > 0;
    for (const auto& p : opts.unsetPrefixes)
      if (key.rfind(p, 0) == 0) drop = true;
    if (!drop) envs.push_back(kv);
  }
  for (const auto& [k, v] : opts.env) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers point into envs and argvs, which stay alive through execve; both arrays are
  // built before fork so the child only has to pass them on.
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvs{program};
  argvs.insert(argvs.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argvs) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    // The child starts with no blocked signals, whatever the test runner blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    auto redirect = [](const std::string& path, int fd) {
      // Output files are truncated on each spawn; if the open fails, the inherited descriptor
      // stays in place.
      int f = ::open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (f >= 0) {
        ::dup2(f, fd);
        ::close(f);
      }
    };
    redirect(opts.stdoutPath, 1);
    redirect(opts.stderrPath, 2);
    int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    // Exit status 126 marks a failed chdir and 127 a failed execve, both visible through Wait.
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // In the parent a failed fork stores -1, so ok() is false.
  pid_ = pid;
}

Child::~Child() {
  // Only a child that Wait has not reaped yet is killed, and the blocking waitpid keeps it from
  // lingering as a zombie.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

// The source's pid_ becomes -1, so its destructor neither kills nor waits.
Child::Child(Child&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // Kills and reaps any child this object still holds before it takes over the other's.
    this->~Child();
    pid_ = o.pid_;
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

void Child::Signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A normal exit gives its code; death by a signal gives 128 plus its number, so SIGKILL (9)
      // gives 137. The cached status makes later Wait and Signal calls skip the process.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A zero timeout makes Wait a single non-blocking waitpid, which also records the status if the
// child has just ended.
bool Child::Running() { return pid_ > 0 && !Wait(std::chrono::milliseconds(0)); }

}  // namespace testsupport
