#pragma once
// Older per-user installs: the store of the one last used is carried over, then the installs whose
// stores gave nothing that would be lost are removed.

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "installer/legacy_store.h"
#include "platform/system.h"

namespace installer {

using SaySink = std::function<void(const std::string&)>;

// Carries the legacy store in `source` into a new store in `target` (CarryLegacyStore) when
// `source` holds one and `target` does not; `carried` says whether it did. On failure nothing stays
// in `target` and the error is returned. An existing database is never overwritten. The key file
// beside the old store is not read: the agent writes it again from the carried key.
common::Result<LegacyCarry> MigrateLegacyData(const std::string& source, const std::string& target);
// Carries the store of the legacy install last used (LegacyLastUse; the first by profile name among
// equals, the next when one fails) into the data folder when it has none, removes every legacy
// install whose store was carried or that had none, keeps every other one where it is, saying
// where, and removes every shortcut of the profiles and of the shared folders; whether data was
// migrated. Every line goes to `say`; those the operator must see even without the summary (where
// an older store stayed, print jobs held) also go to `notice`, when given.
bool CleanupLegacy(platform::System& sys, const SaySink& say, const SaySink& notice = {});

}  // namespace installer
