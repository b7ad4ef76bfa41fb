#pragma once
// Reacts to a new kiosk configuration from the panel: remembers the kiosk's name and kind.

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "db/store.h"

namespace agent {

// Reads "totem": {"name", "kind"} from the kiosk configuration JSON. A document that does not
// decode, or an empty kind, changes nothing. A non-empty name is saved as `totem_name`; a kind that
// differs from the stored `totem_kind` is saved. Returns true when the kind changed.
struct TotemKindChange {
  std::string previous;  // the kind stored before ("" when none was)
  std::string kind;      // the new kind
};
bool ApplyTotemKind(db::LocalStore& store, std::string_view kioskConfigJSON, TotemKindChange* change = nullptr);

// After a kind change: on the installed program, and only when a kind was stored before, turns the
// kiosk screen's start at log-on on for "totem" and off for any other kind, through `setAutostart`,
// and logs it. Returns whether it asked.
bool AdjustTotemAutostart(const TotemKindChange& change, bool installedProgram,
                          const std::function<common::Status(bool)>& setAutostart);

}  // namespace agent
