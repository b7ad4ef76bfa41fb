/*
 * Finds processes by scanning /proc: each numeric entry still alive goes to a filter, which reads
 * that process's environment or process group. A file of a process that has ended, or that cannot
 * be read, gives empty text, so the root, name and program read from it come out empty.
 */
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/env.h"
#include "platform/proc_scan.h"
#include "platform/processes.h"

namespace platform {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string SimRootOf(int pid) {
  // environ holds NAME=VALUE entries separated by NULs; the first entry with the key wins, and a
  // missing key gives "".
  std::string env = ReadAll("/proc/" + std::to_string(pid) + "/environ");
  const std::string key = "QUILLORA_SIM_ROOT=";
  size_t pos = 0;
  while (pos < env.size()) {
    size_t end = env.find('\0', pos);
    if (end == std::string::npos) end = env.size();
    std::string_view entry(env.data() + pos, end - pos);
    if (entry.substr(0, key.size()) == key) return std::string(entry.substr(key.size()));
    pos = end + 1;
  }
  return "";
}

// The live processes that `keep` keeps.
template <typename Keep>
std::vector<int> LiveProcesses(Keep keep) {
  std::vector<int> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips names that are not wholly a positive decimal number, such as "self".
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    if (!ProcessAlive(static_cast<int>(pid))) continue;
    if (keep(static_cast<int>(pid))) out.push_back(static_cast<int>(pid));
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::vector<int> ProcessesOfThisRoot() { return ProcessesOfRoot(common::EnvRaw("QUILLORA_SIM_ROOT")); }

std::vector<int> ProcessesOfRoot(const std::string& mine) {
  return LiveProcesses([&](int pid) { return SimRootOf(pid) == mine; });
}

std::vector<int> ProcessesOfGroup(int group) {
  return LiveProcesses([&](int pid) { return ::getpgid(pid) == group; });
}

std::string ImageNameOf(int pid) {
  std::string cmd = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
  // argv0 is the text before the first NUL; an empty cmdline gives "".
  std::string argv0 = cmd.substr(0, cmd.find('\0'));
  auto slash = argv0.rfind('/');
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

std::string ProgramOf(int pid) {
  char buf[4096];
  // One byte is held back so the length never reaches the buffer's size; readlink adds no closing
  // zero, hence the explicit length.
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  // The kernel adds this suffix when the program file was removed after the start; stripping it
  // gives back the path.
  if (p.size() > deleted.size() && p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0) {
    p.resize(p.size() - deleted.size());
  }
  return p;
}

}  // namespace platform
