/*
 * Turns store failures into the texts and answers the kiosk shows in Portuguese: a lock held by
 * another program gets its own message, and a full disk gets a 507 answer and a status entry with
 * ok false and a problem text.
 */
#include "api/storage_answers.h"

#include "api/json_out.h"
#include "db/errors.h"

namespace api {

std::string StoreCause(const common::Error& err) {
  if (db::IsLockedElsewhere(err))
    return "o banco de dados do totem está ocupado por outro programa neste computador. Tente de novo em instantes; "
           "se continuar, chame a equipe técnica";
  return err.Text();
}

http::Response StorageFullAnswer(std::string_view text) {
  return JsonOut(507, {{"status", "storage_full"}, {"error", text}});
}

nlohmann::json StorageJSON(const db::LocalStore::StorageState& state) {
  // Both branches carry "ok" and "problem", so the member keeps the same shape whether or not the
  // disk is full.
  if (!state.full) return {{"ok", true}, {"problem", ""}};
  return {{"ok", false},
          {"problem",
           "O disco do computador do totem está cheio: novos check-ins e cadastros não são registrados. Chame a "
           "equipe técnica para liberar espaço."}};
}

}  // namespace api
