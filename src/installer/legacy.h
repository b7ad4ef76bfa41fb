#pragma once
// An older per-user install: its pairing data is carried over, then it is removed.

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/system.h"

namespace installer {

using SaySink = std::function<void(const std::string&)>;

// Carries the legacy store in `source` into a new store in `target` (CarryLegacyStore) when
// `source` holds one and `target` does not; true when it did. On failure nothing stays in `target`
// and the error is returned. An existing database is never overwritten. The key file beside the
// old store is not read: the agent writes it again from the carried key.
common::Result<bool> MigrateLegacyData(const std::string& source, const std::string& target);
// Migrates the first legacy install's data into the data folder, removes every legacy install
// (except one whose data failed to migrate) and every shortcut of the profiles and of the shared
// folders; whether data was migrated.
bool CleanupLegacy(platform::System& sys, const SaySink& say);

}  // namespace installer
