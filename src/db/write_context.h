#pragma once

namespace db {

// Texts put ahead of a failure of the writer's own BEGIN or COMMIT, so an operation's caller
// reads the same error it read when the operation had a transaction of its own
// ("erro ao confirmar check-in: ...").
struct WriteContext {
  const char* begin = nullptr;
  const char* commit = nullptr;
};

}  // namespace db
