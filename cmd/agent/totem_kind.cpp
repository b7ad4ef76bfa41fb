#include "totem_kind.h"

#include "common/json_read.h"

namespace agent {

bool ApplyTotemKind(db::LocalStore& store, std::string_view kioskConfigJSON) {
  auto doc = common::ParseJSON(kioskConfigJSON);
  if (!doc) return false;
  common::JsonFields root(*doc);
  const nlohmann::json* totem = root.Object("totem");
  if (totem == nullptr) return false;
  common::JsonFields f(*totem, "totem");
  std::string name = f.Text("name");
  std::string kind = f.Text("kind");
  if (!f.ok()) return false;
  if (kind.empty()) return false;
  if (!name.empty()) store.SetConfig("totem_name", name);
  auto stored = store.GetConfig("totem_kind").value_or("");
  if (stored == kind) return false;
  store.SetConfig("totem_kind", kind);
  return true;
}

}  // namespace agent
