#pragma once
// Creation and migration of the store's schema, run at every opening. Idempotent and without a
// schema version: each step is permanent, so an interrupted migration resumes at the next opening.

#include "common/error.h"

namespace db {

class Conn;

common::Status Migrate(Conn& c);

}  // namespace db
