#include "totem_kind.h"

#include <nlohmann/json.hpp>

#include "common/log.h"

namespace agent {

bool ApplyTotemKind(db::LocalStore& store, std::string_view kioskConfigJSON, TotemKindChange* change) {
  std::string name, kind;
  try {
    auto doc = nlohmann::json::parse(kioskConfigJSON);
    if (!doc.is_object() || !doc.contains("totem")) return false;
    const auto& totem = doc.at("totem");
    if (totem.is_null()) return false;
    if (!totem.is_object()) return false;
    if (totem.contains("name") && !totem.at("name").is_null()) name = totem.at("name").get<std::string>();
    if (totem.contains("kind") && !totem.at("kind").is_null()) kind = totem.at("kind").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  if (kind.empty()) return false;
  if (!name.empty()) store.SetConfig("totem_name", name);
  auto stored = store.GetConfig("totem_kind").value_or("");
  if (stored == kind) return false;
  store.SetConfig("totem_kind", kind);
  if (change != nullptr) *change = {stored, kind};
  return true;
}

bool AdjustTotemAutostart(const TotemKindChange& change, bool installedProgram,
                          const std::function<common::Status(bool)>& setAutostart) {
  if (!installedProgram || change.previous.empty()) return false;
  if (auto st = setAutostart(change.kind == "totem"); !st) {
    common::Logf("⚠️ Não foi possível ajustar a abertura automática da tela do totem: {}", st.error());
  } else {
    common::Logf("🖥️ Tipo do computador mudou no painel: {}.", change.kind);
  }
  return true;
}

}  // namespace agent
