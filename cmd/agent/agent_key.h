#pragma once
// The key every caller of the local API must present.

#include <string>

#include "common/error.h"
#include "db/store.h"

namespace agent {

struct AgentKey {
  std::string key;
  bool generated = false;
};

inline constexpr size_t kMinAgentKey = 16;  // characters
inline const common::Error ErrShortAgentKey{"a chave do agente precisa ter ao menos 16 caracteres"};

// The explicit key (trimmed), else the stored one, else 48 new random hexadecimal digits. Refuses a
// key shorter than 16 characters, saves the key in the store and writes it, followed by a line
// feed, to agent_key.txt beside the database (mode 0600, replaced whole through a temporary file).
// The key is never logged.
common::Result<AgentKey> ResolveAgentKey(db::LocalStore& store, const std::string& explicitKey,
                                         const std::string& dbPath);

}  // namespace agent
