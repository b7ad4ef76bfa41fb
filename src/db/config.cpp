/*
 * Keeps string settings in agent_config, one row per key: writes upsert, so a key's newest value
 * replaces the old one, and reads give an empty string for a missing key.
 */
#include "db/sqlite.h"
#include "db/store.h"

namespace db {

common::Status LocalStore::SaveConfig(std::string_view key, std::string_view value) {
  return Write([&](Conn& c) -> common::Status {
    auto r = c.Exec("INSERT INTO agent_config(key, value) VALUES(?, ?) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    key, value);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

common::Result<std::string> LocalStore::GetConfig(std::string_view key) {
  return Read([&](Conn& c) -> common::Result<std::string> {
    auto st = c.Prepare("SELECT value FROM agent_config WHERE key = ?", key);
    if (!st) return std::unexpected(st.error());
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    // A missing key and a stored empty value read alike as an empty string.
    return *row ? st->Text(0) : std::string();
  });
}

// All entries go in one transaction; for a key given twice, the later entry's value is the one
// left.
common::Status LocalStore::SaveConfigs(const std::vector<std::pair<std::string, std::string>>& entries) {
  return Write([&](Conn& c) -> common::Status {
    auto tx = Tx::Begin(c);
    if (!tx) return std::unexpected(tx.error());
    for (const auto& [key, value] : entries) {
      auto r = c.Exec("INSERT INTO agent_config(key, value) VALUES(?, ?) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                      std::string_view(key), std::string_view(value));
      if (!r) return std::unexpected(r.error());
    }
    return tx->Commit();
  });
}

void LocalStore::SetConfig(std::string_view key, std::string_view value) { (void)SaveConfig(key, value); }

}  // namespace db
