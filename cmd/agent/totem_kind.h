#pragma once
// Reacts to a new kiosk configuration from the panel: remembers the kiosk's name and kind.

#include <string_view>

#include "db/store.h"

namespace agent {

// Reads "totem": {"name", "kind"} from the kiosk configuration JSON. A document that does not
// decode, or an empty kind, changes nothing. A non-empty name is saved as `totem_name`; a kind that
// differs from the stored `totem_kind` is saved. Returns true when the kind changed.
bool ApplyTotemKind(db::LocalStore& store, std::string_view kioskConfigJSON);

}  // namespace agent
