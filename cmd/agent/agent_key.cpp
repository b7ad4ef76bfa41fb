#include "agent_key.h"

#include "common/random.h"
#include "common/text.h"
#include "platform/file_ops.h"
#include "platform/system.h"

namespace agent {
namespace {

// Writes the key file whole: a private temporary file replaces the old one in one step, so an old
// file with wider permissions never keeps them and a reader never sees half a key. Failures are
// ignored: the key lives in the store.
void WriteKeyFile(const std::string& dbPath, const std::string& key) {
  std::string dir = platform::DirName(dbPath);
  std::string path = platform::JoinPath(dir.empty() ? "." : dir, "agent_key.txt");
  std::string tmp = path + ".tmp";
  if (platform::WritePrivateFile(tmp, key + "\n") || platform::RenameReplacing(tmp, path)) (void)platform::RemoveFile(tmp);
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
  if (common::RuneCount(out.key) < kMinAgentKey) return common::Fail(ErrShortAgentKey);
  if (auto st = store.SaveConfig("agent_key", out.key); !st) return common::Fail(st.error());
  WriteKeyFile(dbPath, out.key);
  return out;
}

}  // namespace agent
