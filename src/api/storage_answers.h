#pragma once
// The answers and the status entry for a store whose disk is full: what the kiosk's visitor and
// the technical staff read, in place of SQLite's own "database or disk is full".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "http/message.h"

namespace api {

inline constexpr std::string_view kCheckinNotStored =
    "O computador do totem está sem espaço livre no disco e o check-in não foi registrado. Chame a equipe técnica.";
inline constexpr std::string_view kRegistrationNotStored =
    "O computador do totem está sem espaço livre no disco e o cadastro não foi registrado. Chame a equipe técnica.";

// The cause of a failed store operation as the kiosk's staff and visitors read it: a lock another
// program held too long is told in Portuguese, in place of SQLite's "database is locked".
std::string StoreCause(const common::Error& err);

// 507 with "status" "storage_full" and `text` as the error.
http::Response StorageFullAnswer(std::string_view text);

// The status page's "storage" member: {"ok": bool, "problem": text, empty when ok}.
nlohmann::json StorageJSON(const db::LocalStore::StorageState& state);

}  // namespace api
