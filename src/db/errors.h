#pragma once
// Errors of the local store that callers compare by identity (`common::Is`) or by type
// (`common::As<AlreadyCheckedInError>`).

#include <optional>

#include "common/error.h"
#include "db/records.h"

namespace db {

// Every call made after `Close`.
inline const common::Error ErrClosed{"banco local já foi fechado"};
// No participant matches (lookups, check-in, reprint).
inline const common::Error ErrNotFound{"participante não encontrado na base offline"};
// No print job has that id.
inline const common::Error ErrJobNotFound{"job de impressão não encontrado"};
// The job's status does not allow the retry or cancel asked for.
inline const common::Error ErrJobState{"estado do job não permite esta operação"};
// A reprint of a participant who is not checked in.
inline const common::Error ErrNotCheckedIn{"participante ainda não fez check-in"};
// A read that expected one row found none (job completion of an unknown id, confirmation of an
// unknown registration).
inline const common::Error ErrNoRows{"nenhum registro encontrado"};
// The cloud's acknowledgement of a walk-up registration has no id or names another event.
inline const common::Error ErrInvalidAck{"invalid registration acknowledgement"};

// Payload of the error returned by `CheckIn` for a participant already checked in; found with
// `common::As<AlreadyCheckedInError>(err)`. The error's text is "participante já realizou check-in".
struct AlreadyCheckedInError {
  ParticipantRecord Participant;     // as stored now
  std::optional<PrintJob> LastJob;   // the participant's newest job, absent when none
};

// The SQLite extended result code of a database failure, carried as a typed payload.
struct SqliteCode {
  int rc = 0;
};

// True when `err` (or one of its causes) is a SQLite constraint failure (UNIQUE, NOT NULL, ...).
bool IsConstraintError(const common::Error& err);
// True when `err` (or one of its causes) is SQLite's "database or disk is full".
bool IsStorageFull(const common::Error& err);
// True when `err` (or one of its causes) is a lock that another connection or program held past
// the wait for it ("database is locked").
bool IsLockedElsewhere(const common::Error& err);

}  // namespace db
