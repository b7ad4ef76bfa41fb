#include "api/storage_answers.h"

#include "api/json_out.h"

namespace api {

http::Response StorageFullAnswer(std::string_view text) {
  return JsonOut(507, {{"status", "storage_full"}, {"error", text}});
}

nlohmann::json StorageJSON(const db::LocalStore::StorageState& state) {
  if (!state.full) return {{"ok", true}, {"problem", ""}};
  return {{"ok", false},
          {"problem",
           "O disco do computador do totem está cheio: novos check-ins e cadastros não são registrados. Chame a "
           "equipe técnica para liberar espaço."}};
}

}  // namespace api
