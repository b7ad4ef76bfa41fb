#pragma once

namespace db {

// Texts put ahead of a failure of the writer's own BEGIN or COMMIT, so an operation's caller
// reads the same error it read when the operation had a transaction of its own
// ("erro ao confirmar check-in: ...").
struct WriteContext {
  const char* begin = nullptr;
  const char* commit = nullptr;
};

// How the writer carries an operation (see db/writer.h).
enum class WriteMode {
  kNormal,    // answered once its commit is durable
  kBare,      // alone, outside any transaction (tests)
  kDeferred,  // a pull page: answered once applied, committed with the pages around it
  kDeferredPart,  // a part of a pull page before its last: kDeferred, never committed for its age
  kSettle,    // normal, and answered with the kept failure of a deferred commit
  kReset,     // normal, and forgets a kept failure first (a new pull)
};

}  // namespace db
