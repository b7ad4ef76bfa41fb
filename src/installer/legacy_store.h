#pragma once
// The rows of an older per-user install's store, carried into a store the install makes. That store
// sat in a user's profile, where the user (or any program of theirs) could write anything: it is
// read as outside input (legacy_file.h), and only what keeps the kiosk paired and loses no visitor
// comes along.

#include <cstdint>
#include <string>

#include "common/error.h"

namespace installer {

// What a carry brought.
struct LegacyCarry {
  bool carried = false;
  // Print jobs brought along but held, not printed, until the operator sends them again.
  int64_t heldJobs = 0;
};

// Makes a new store at `newDb` (which must not exist) with the agent's own schema and copies into it,
// from the older store at `oldDb`, only:
// - the pairing: what a pairing writes (`token`, `tenant_id`, `event_id`, `endpoint_id`,
//   `event_name`, `totem_name`, `totem_kind`, `onboarding_completed`) and the agent key, never the
//   keys that name which clouds and nodes are trusted nor any other setting (printer, label, badge
//   templates, fonts, kiosk layout: they come back from the cloud or the operator);
// - the participants and their aliases, and the check-ins and walk-up registrations not yet sent;
// - the print jobs still waiting: a badge queued for the default printer waits for the new one;
//   any other (for a printer of its own, raw bytes, a test or an order of the cloud) is kept
//   FAILED, with a reason, so that it prints only when the operator sends it again.
// Left behind: finished jobs, the cloud's print orders, and every schema object of the old file
// (triggers, views, indexes, other tables). A table missing from the old file (an older version)
// carries nothing; a table that is not a plain table is left behind. All or nothing: on failure no
// new store remains.
common::Result<LegacyCarry> CarryLegacyStore(const std::string& oldDb, const std::string& newDb);

}  // namespace installer
