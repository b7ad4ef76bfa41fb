#include "db/sqlite.h"
#include "db/store.h"

namespace db {

common::Status LocalStore::SaveConfig(std::string_view key, std::string_view value) {
  return Run([&](Conn& c) -> common::Status {
    auto r = c.Exec("INSERT INTO agent_config(key, value) VALUES(?, ?) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    key, value);
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

common::Result<std::string> LocalStore::GetConfig(std::string_view key) {
  return Run([&](Conn& c) -> common::Result<std::string> {
    auto st = c.Prepare("SELECT value FROM agent_config WHERE key = ?", key);
    if (!st) return std::unexpected(st.error());
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    return *row ? st->Text(0) : std::string();
  });
}

void LocalStore::SetConfig(std::string_view key, std::string_view value) { (void)SaveConfig(key, value); }

}  // namespace db
