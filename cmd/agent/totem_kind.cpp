/*
 * Saves the panel's kiosk name and kind in the local store and, when the kind changes, switches
 * the kiosk screen's start at log-on. ApplyTotemKind fills a TotemKindChange with the old and new
 * kind, which a caller then passes to AdjustTotemAutostart.
 */
#include "totem_kind.h"

#include "common/json_read.h"
#include "common/log.h"

namespace agent {

bool ApplyTotemKind(db::LocalStore& store, std::string_view kioskConfigJSON, TotemKindChange* change) {
  auto doc = common::ParseJSON(kioskConfigJSON);
  if (!doc) return false;
  common::JsonFields root(*doc);
  const nlohmann::json* totem = root.Object("totem");
  if (totem == nullptr) return false;
  common::JsonFields f(*totem, "totem");
  std::string name = f.Text("name");
  std::string kind = f.Text("kind");
  // A field of the wrong type, such as a number for kind, fails the whole read, so not even the
  // name is saved.
  if (!f.ok()) return false;
  if (kind.empty()) return false;
  if (!name.empty()) store.SetConfig("totem_name", name);
  auto stored = store.GetConfig("totem_kind").value_or("");
  // Same kind: the name may already be saved above, yet false is returned and `change` is left as
  // it was.
  if (stored == kind) return false;
  store.SetConfig("totem_kind", kind);
  if (change != nullptr) *change = {stored, kind};
  return true;
}

bool AdjustTotemAutostart(const TotemKindChange& change, bool installedProgram,
                          const std::function<common::Status(bool)>& setAutostart) {
  if (!installedProgram || change.previous.empty()) return false;
  // Only the exact word "totem" turns the start on; "Totem" or any other kind turns it off.
  if (auto st = setAutostart(change.kind == "totem"); !st) {
    common::Logf("⚠️ Não foi possível ajustar a abertura automática da tela do totem: {}", st.error());
  } else {
    common::Logf("🖥️ Tipo do computador mudou no painel: {}.", change.kind);
  }
  return true;
}

}  // namespace agent
