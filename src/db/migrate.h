#pragma once
// Creation and migration of the store's schema, run at every opening. Idempotent and without a
// schema version: each step is permanent, so an interrupted migration resumes at the next opening.

#include <string>
#include <vector>

#include "common/error.h"

namespace db {

class Conn;

common::Status Migrate(Conn& c);

// Creates every index of the schema that is missing (a no-op when none is).
common::Status CreateIndexes(Conn& c);

// Drops the secondary indexes of `offline_participants` that a first pull builds only once its
// rows are in (event, document, document digits, e-mail, phone, checked-in). The primary key,
// the unique QR code (which the pull itself relies on) and the QR lookup a scanned badge uses
// stay. Until they are created again, a look-up by those columns reads the whole table.
common::Status DropDeferredIndexes(Conn& c);
// The statements that create those indexes again (each only if missing), one per index.
std::vector<std::string> DeferredIndexes();

}  // namespace db
