#pragma once
// The moment a client stops waiting for its check-in: the "X-Request-Deadline" header, in Unix
// epoch milliseconds of the same machine's clock. A value that is not a plain count of
// milliseconds (signs, blanks inside, letters, past the year 2262) counts as absent.

#include <optional>

#include "common/error.h"
#include "common/timefmt.h"
#include "http/message.h"

namespace api {

inline constexpr const char* kDeadlineHeader = "X-Request-Deadline";

std::optional<common::Time> RequestDeadline(const http::Request& req);

// What the writer answers, in place of the check-in, once that moment has passed.
inline const common::Error ErrDeadlinePassed{"o prazo do pedido passou antes do registro"};
// ... and once the server has stopped answering (its shutdown's deadline passed).
inline const common::Error ErrNoLongerAnswered{"o servidor já não responde a este pedido"};

}  // namespace api
