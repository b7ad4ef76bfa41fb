#pragma once
// The known relay nodes across restarts: the registry kept in the store under `pop_list` (a JSON
// array of PoP records sorted by URL), with `node_checked_at` the local time of the last
// successful discovery.
//
// Thread-safety: any thread (the registry and the store guard themselves).

#include <string>
#include <vector>

#include "cloud/node_registry.h"

namespace db {
class LocalStore;
}

namespace cloud {

// Adds the entries of `list` that PoPsFromList accepts to the registry (an entry replaces a known
// one of the same URL); returns them.
std::vector<PoP> AddKnownPoPs(const std::vector<PoP>& list);

// The valid entries of the stored `pop_list`, also added to the registry. A list that is not JSON
// or holds no valid entry loads nothing.
std::vector<PoP> LoadKnownPoPs(db::LocalStore& store);
// Stores the registry as `pop_list` (save errors are ignored); false when it cannot be encoded.
bool SavePoPList(db::LocalStore& store);
// SavePoPList, then `node_checked_at` with the current time; nothing when it cannot be encoded.
void SaveKnownPoPs(db::LocalStore& store);

}  // namespace cloud
