#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/env.h"
#include "platform/proc_scan.h"
#include "platform/processes.h"

extern char** environ;

namespace platform {
namespace {

std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args,
                        std::vector<std::string>& keep) {
  keep.clear();
  keep.push_back(program);
  keep.insert(keep.end(), args.begin(), args.end());
  std::vector<char*> out;
  for (auto& a : keep) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// In a forked child: signals as a fresh program expects them (the agent blocks some for itself).
void ResetSignals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
}

// In a forked child: every descriptor but the standard streams and `keep` is closed, so a started
// program never holds a socket or file of its parent (a listening port above all).
void CloseInherited(int keep) {
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
  if (keep >= 3) {
    ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
  } else {
    ::close_range(3, ~0U, 0);
  }
}

// The environment of a started program: this process's, with `extra` set on top. Built before
// the fork, since a child of a process with threads may only make async-signal-safe calls.
std::vector<std::string> EnvWith(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view key = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced = replaced || k == key;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

void NullStdio(int keepOut) {
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return;
  ::dup2(null, 0);
  if (keepOut != 1) ::dup2(null, 1);
  ::dup2(null, 2);
  if (null > 2) ::close(null);
}

}  // namespace

common::Result<Captured> RunCaptured(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return common::Fail(common::ErrnoError(errno));
  int errPipe[2];  // reports a failed exec
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return common::Fail(common::ErrnoError(errno));
  }
  std::vector<std::string> keep;
  auto argv = Argv(program, args, keep);
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    for (int fd : {fds[0], fds[1], errPipe[0], errPipe[1]}) ::close(fd);
    return common::Fail(common::ErrnoError(e));
  }
  if (pid == 0) {
    ResetSignals();
    ::setpgid(0, 0);
    ::dup2(fds[1], 1);
    NullStdio(1);
    CloseInherited(errPipe[1]);
    ::execv(program.c_str(), argv.data());
    int e = errno;
    (void)!::write(errPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(errPipe[1]);
  int execErr = 0;
  ssize_t got = ::read(errPipe[0], &execErr, sizeof execErr);
  ::close(errPipe[0]);
  if (got == static_cast<ssize_t>(sizeof execErr)) {
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return common::Fail(common::ErrnoError(execErr));
  }
  Captured c;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  bool open = true;
  while (open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      c.timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      open = false;
    } else if (c.out.size() < (1u << 20)) {
      c.out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fds[0]);
  int st = 0;
  if (c.timedOut) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return c;
  }
  // The output closed; the program may still be ending (or hold on past the limit).
  while (true) {
    pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      c.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return c;
    }
    ::usleep(5000);
  }
  c.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return c;
}

common::Result<int> SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                                  const DetachedOptions& opts) {
  // The first pipe carries the program's process id, the second the error of a failed start.
  int pidPipe[2], errPipe[2];
  if (::pipe2(pidPipe, O_CLOEXEC) != 0) return common::Fail(common::ErrnoError(errno));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(pidPipe[0]);
    ::close(pidPipe[1]);
    return common::Fail(common::ErrnoError(e));
  }
  std::vector<std::string> keep;
  auto argv = Argv(program, args, keep);
  auto envText = EnvWith(opts.env);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t mid = ::fork();
  if (mid < 0) {
    int e = errno;
    for (int fd : {pidPipe[0], pidPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
    return common::Fail(common::ErrnoError(e));
  }
  if (mid == 0) {
    ::setsid();
    pid_t child = ::fork();
    if (child != 0) {
      int v = child < 0 ? -errno : child;
      (void)!::write(pidPipe[1], &v, sizeof v);
      ::_exit(0);
    }
    // A group of its own, led by it, so KillTree reaches what it starts in turn.
    ::setpgid(0, 0);
    ResetSignals();
    NullStdio(-1);
    if (!opts.outputPath.empty()) {
      int fd = ::open(opts.outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
    }
    CloseInherited(errPipe[1]);
    ::execve(program.c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!::write(errPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(pidPipe[1]);
  ::close(errPipe[1]);
  int v = 0;
  ssize_t got = ::read(pidPipe[0], &v, sizeof v);
  ::close(pidPipe[0]);
  ::waitpid(mid, nullptr, 0);
  // The error pipe closes at a successful exec (close-on-exec) or carries the exec's error.
  int execErr = 0;
  ssize_t failed = got == static_cast<ssize_t>(sizeof v) && v > 0 ? ::read(errPipe[0], &execErr, sizeof execErr) : 0;
  ::close(errPipe[0]);
  if (got != static_cast<ssize_t>(sizeof v)) return common::Fail("não foi possível iniciar o processo");
  if (v < 0) return common::Fail(common::ErrnoError(-v));
  if (failed == static_cast<ssize_t>(sizeof execErr)) return common::Fail(common::ErrnoError(execErr));
  return v;
}

void KillByImageName(const std::string& image) {
  const int self = ::getpid();
  for (int pid : ProcessesOfThisRoot()) {
    if (pid == self) continue;
    if (ImageNameOf(pid) == image) ::kill(pid, SIGKILL);
  }
}

void KillTree(int pid) {
  if (pid <= 0) return;
  const int self = ::getpid();
  if (::getpgid(pid) == pid) {
    if (::getpgrp() != pid) {
      ::kill(-pid, SIGKILL);
    } else {
      // The calling process is of the tree: every other member of the group, until none is left
      // (one may start another meanwhile).
      for (int round = 0; round < 16; ++round) {
        bool found = false;
        for (int p : ProcessesOfGroup(pid)) {
          if (p == self) continue;
          ::kill(p, SIGKILL);
          found = true;
        }
        if (!found) break;
      }
    }
  }
  if (pid != self) ::kill(pid, SIGKILL);
}

bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace platform
