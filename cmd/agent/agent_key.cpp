#include "agent_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/random.h"
#include "common/text.h"
#include "platform/system.h"

namespace agent {
namespace {

// Writes the key file whole: a temporary file created 0600 is renamed over the old one, so an old
// file with wider permissions never keeps them. Failures are ignored: the key lives in the store.
void WriteKeyFile(const std::string& dbPath, const std::string& key) {
  std::string dir = platform::DirName(dbPath);
  std::string path = platform::JoinPath(dir.empty() ? "." : dir, "agent_key.txt");
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  std::string body = key + "\n";
  bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

common::Result<AgentKey> ResolveAgentKey(db::LocalStore& store, const std::string& explicitKey,
                                         const std::string& dbPath) {
  AgentKey out;
  out.key = std::string(common::TrimSpace(explicitKey));
  if (out.key.empty()) out.key = store.GetConfig("agent_key").value_or("");
  if (out.key.empty()) {
    auto hex = common::RandomHex(24);
    if (!hex) return common::Fail(hex.error());
    out.key = *hex;
    out.generated = true;
  }
  if (common::RuneCount(out.key) < 16) return common::Fail(ErrShortAgentKey);
  if (auto st = store.SaveConfig("agent_key", out.key); !st) return common::Fail(st.error());
  WriteKeyFile(dbPath, out.key);
  return out;
}

}  // namespace agent
