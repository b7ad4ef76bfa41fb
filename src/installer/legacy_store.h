#pragma once
// The rows of an older per-user install's store, carried into a store the install makes. That store
// sat in a user's profile, where the user (or any program of theirs) could write anything: it is
// read as outside input, never adopted as it is.

#include <string>

#include "common/error.h"

namespace installer {

// Makes a new store at `newDb` (which must not exist) with the agent's own schema and copies into it
// the rows the kiosk needs from the older store at `oldDb`: the participants and their aliases, the
// check-ins and walk-up registrations waiting to be sent, the print jobs and cloud print orders, and
// the configuration (the pairing's token, event and endpoint, the agent key, the label and screen
// settings). Left behind: the keys that name which clouds and nodes are trusted (`paired_cloud_url`,
// `paired_edge_url`, `pop_list`, `central_url`), which only the operator's own pairing or settings
// give, and every schema object of the old file (triggers, views, indexes, other tables).
// The old file and its log are copied into a private folder beside `newDb` and read from there,
// read-only, with its triggers and views disabled and its schema untrusted; a link in their place is
// refused. A table missing from the old file (an older version) carries nothing; a table that is not
// a plain table is left behind. All or nothing: on failure no new store remains.
common::Status CarryLegacyStore(const std::string& oldDb, const std::string& newDb);

}  // namespace installer
