#pragma once
// The event's badge templates as the manifest brings them.
//
// The stored `templates` document maps each normalised category to its ZPL text; the badge builder
// looks a participant's template up with the same `NormalizeCategory` (syncer.h). Thread-safety: pure
// functions apart from the store writes, which the store serialises.

#include <string>
#include <string_view>
#include <vector>

#include "cloud/manifest_page.h"
#include "cloud/syncer.h"  // NormalizeCategory
#include "db/store.h"

namespace cloud {

// The `templates` document: normalised category -> ZPL, keys in sorted order, entries with an
// empty category or ZPL left out, a later entry winning over an earlier one; "{}" when none.
std::string TemplatesDocument(const std::vector<ManifestTemplate>& templates);

// Stores `zpl_template` (only when not empty, failure ignored) and the `templates` document
// (always, so templates removed in the cloud disappear here too).
common::Status SaveTemplates(db::LocalStore& store, const ManifestPage& page);

}  // namespace cloud
