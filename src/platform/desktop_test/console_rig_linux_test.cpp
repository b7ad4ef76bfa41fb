/*
 * Builds the console rig on a pseudo-terminal. The constructor points this process's stdout and
 * stderr at the slave end, and whatever the terminal receives is read from the master end into
 * Impl::read. Shown and Run both drain the master. Run forks the program so it inherits the slave,
 * or a file, as its output, and it keeps draining while it waits. The destructor puts the saved
 * descriptors back before it closes both ends.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "console_rig_test.h"

namespace platform::contract {

struct ConsoleRig::Impl {
  int master = -1;
  int slave = -1;
  int oldOut = -1;
  int oldErr = -1;
  std::string read;  // what the terminal received so far
  // Keeps reading until the master has had nothing for 50 ms or a read fails, so pauses in output
  // shorter than that do not stop it.
  void Drain() {
    char buf[4096];
    while (true) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) return;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return;
      read.append(buf, static_cast<size_t>(n));
    }
  }
};

ConsoleRig::ConsoleRig() : impl_(std::make_unique<Impl>()) {
  if (::openpty(&impl_->master, &impl_->slave, nullptr, nullptr, nullptr) != 0) {
    why_ = "openpty falhou";
    return;
  }
  // Flushed before the swap, so text buffered for the old output is not written to the terminal.
  std::fflush(stdout);
  impl_->oldOut = ::dup(STDOUT_FILENO);
  impl_->oldErr = ::dup(STDERR_FILENO);
  ::dup2(impl_->slave, STDOUT_FILENO);
  ::dup2(impl_->slave, STDERR_FILENO);
}

ConsoleRig::~ConsoleRig() {
  std::fflush(stdout);
  // The saved descriptors are restored first, then their duplicates and both terminal ends are
  // closed.
  if (impl_->oldOut >= 0) ::dup2(impl_->oldOut, STDOUT_FILENO), ::close(impl_->oldOut);
  if (impl_->oldErr >= 0) ::dup2(impl_->oldErr, STDERR_FILENO), ::close(impl_->oldErr);
  for (int fd : {impl_->slave, impl_->master})
    if (fd >= 0) ::close(fd);
}

std::string ConsoleRig::Shown() {
  std::fflush(stdout);
  impl_->Drain();
  std::string shown;
  for (char c : impl_->read)
    if (c != '\r') shown += c;  // the terminal's own line ends
  return shown;
}

int ConsoleRig::Run(const std::string& program, const std::vector<std::string>& args, const std::string& toFile) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Flushed before fork so the child does not inherit a copy of stdout's buffer and write it out
  // again.
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!toFile.empty()) {
      int fd = ::open(toFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    impl_->Drain();  // a full terminal would hold the program
    // After 60 s the child is killed and reaped so it leaves no zombie, and -1 is returned.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
  }
  impl_->Drain();
  // A program ended by a signal also gives -1, the same as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform::contract
