#pragma once
// An older per-user install: its pairing data is carried over, then it is removed.

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/system.h"

namespace installer {

using SaySink = std::function<void(const std::string&)>;

// Copies the legacy data files from `source` into `target` (0600) when `source` holds the database
// and `target` does not; true when it did. Every file present must copy whole and the copied
// database must pass its integrity check and read its pairing; otherwise nothing stays in
// `target` and the error is returned. An existing database is never overwritten.
common::Result<bool> MigrateLegacyData(const std::string& source, const std::string& target);
// Migrates the first legacy install's data into the data folder, removes every legacy install
// (except one whose data failed to migrate) and every shortcut of the profiles and of the shared
// folders; whether data was migrated.
bool CleanupLegacy(platform::System& sys, const SaySink& say);

}  // namespace installer
