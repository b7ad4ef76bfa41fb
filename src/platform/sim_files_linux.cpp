/*
 * Keeps the simulated registry, service and window data as files on Linux, each guarded by an
 * exclusive flock on a companion ".lock" file. Every public call takes a FileLock first, reads or
 * rewrites the data file while holding it, and releases the lock when the FileLock goes out of
 * scope. JSON documents go through ReadUnlocked and WriteUnlocked, which write to a ".tmp" file
 * and rename it over the target, so a reader sees either the old document or the new one. Line
 * files are rewritten in place by truncation. The typed readers return their fallback for any
 * shape mismatch instead of throwing.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/env.h"
#include "platform/sim_files.h"
#include "platform/system.h"
#include "platform/win_code.h"

namespace platform {
namespace {

// Holds an exclusive lock on `path`.lock for its life.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    std::error_code ec;
    // Creates the root on first use so the lock file can be opened. A failure is ignored here and
    // shows up when open fails.
    std::filesystem::create_directories(DirName(path), ec);
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // flock waits until every other open description of the lock file is closed. Each FileLock
    // opens its own, so a second FileLock on the same path in the same process blocks while the
    // first is alive.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A missing file yields `empty` itself. A present file must parse and have the same top-level type
// as `empty`. For example, an array on disk where `{}` was given is rejected with kErrInvalidData,
// just like unparsable text.
common::Result<nlohmann::json> ReadUnlocked(const std::string& path, const nlohmann::json& empty) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return empty;
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, bad text gives a discarded value instead of a throw.
  auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded() || doc.type() != empty.type()) {
    return common::Fail(CodeError(kErrInvalidData, "arquivo de dados inválido: " + path));
  }
  return doc;
}

common::Status WriteUnlocked(const std::string& path, const nlohmann::json& doc) {
  // The document is written beside the target and then renamed over it, which replaces the target
  // in one step. A crash partway through the write leaves the old document in place.
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << doc.dump(2) << "\n";
    // This is checked after the dump, so a failed open and a short write both report here.
    if (!out) return common::Fail(common::ErrnoError(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return common::Fail(common::ErrnoError(errno));
  return {};
}

}  // namespace

std::string SimRoot() {
  // An empty variable counts as unset.
  auto root = common::EnvOr("QUILLORA_SIM_ROOT", "");
  if (!root.empty()) return root;
  return JoinPath(Default().Folder(KnownFolder::kProgramData), "QuilloraPlatform");
}

std::string SimPath(const std::string& name) { return JoinPath(SimRoot(), name); }

common::Status UpdateJSONFile(const std::string& path, const nlohmann::json& empty,
                              const std::function<bool(nlohmann::json&)>& fn) {
  FileLock lock(path);
  if (!lock.ok()) return common::Fail(common::ErrnoError(errno));
  auto doc = ReadUnlocked(path, empty);
  if (!doc) return common::Fail(doc.error());
  // When `fn` returns false, nothing is written. A missing file is not created in that case.
  if (!fn(*doc)) return {};
  return WriteUnlocked(path, *doc);
}

common::Result<nlohmann::json> ReadJSONFile(const std::string& path, const nlohmann::json& empty) {
  FileLock lock(path);
  return ReadUnlocked(path, empty);
}

common::Status AppendLine(const std::string& path, const std::string& line) {
  FileLock lock(path);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line << "\n";
  if (!out) return common::Fail(common::ErrnoError(errno));
  return {};
}

std::string TakeFirstLine(const std::string& path) {
  FileLock lock(path);
  std::ifstream in(path, std::ios::binary);
  // A missing file has nothing to take, and no file is created.
  if (!in) return "";
  std::string first, rest, line;
  bool got = false;
  while (std::getline(in, line)) {
    if (!got) {
      // Blank lines before the first text are skipped and lost, while later blank lines are kept.
      // For example, "\nA\n\nB" returns "A" and leaves "\nB\n".
      if (line.empty()) continue;
      first = line;
      got = true;
    } else {
      rest += line + "\n";
    }
  }
  in.close();
  // The remainder is rewritten whole, and a final line that had no line feed gains one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << rest;
  return first;
}

std::string TextOf(const nlohmann::json& obj, const char* key, std::string fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int64_t NumberOf(const nlohmann::json& obj, const char* key, int64_t fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  // Floating values such as 3.5 yield the fallback.
  return it != obj.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

bool FlagOf(const nlohmann::json& obj, const char* key, bool fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

common::Status DropLines(const std::string& path, const std::function<bool(const std::string&)>& drop) {
  FileLock lock(path);
  std::ifstream in(path, std::ios::binary);
  // A missing file is success with nothing dropped.
  if (!in) return {};
  std::string kept, line;
  // Blank lines are always removed, and `drop` is never called on them.
  while (std::getline(in, line))
    if (!line.empty() && !drop(line)) kept += line + "\n";
  in.close();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << kept;
  if (!out) return common::Fail(common::ErrnoError(errno));
  return {};
}

}  // namespace platform
