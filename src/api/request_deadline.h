#pragma once
// The moment a client stops waiting for a request that records a check-in or prints: the
// "X-Request-Deadline" header, in Unix epoch milliseconds of the same machine's clock. A value that is not a plain count of
// milliseconds (signs, blanks inside, letters, past the year 2262) counts as absent.

#include <functional>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/timefmt.h"
#include "http/message.h"

namespace api {

inline constexpr const char* kDeadlineHeader = "X-Request-Deadline";

std::optional<common::Time> RequestDeadline(const http::Request& req);

// What the writer answers, in place of the check-in or the print job, once that moment has passed.
inline const common::Error ErrDeadlinePassed{"o prazo do pedido passou antes do registro"};
// ... and once the server has stopped answering (its shutdown's deadline passed).
inline const common::Error ErrNoLongerAnswered{"o servidor já não responde a este pedido"};

// Asked by the store inside the transaction, right before a request's change is written: fails
// with one of the errors above once nobody waits for that change any more.
using Admission = std::function<common::Status()>;

// What a request that was not admitted answers: 504 "deadline_passed" once its client's moment
// passed, 503 "stopping" once the server no longer answers; `not_done` says what did not happen
// ("o check-in não foi registrado"). None for any other error.
inline constexpr std::string_view kNothingPrinted = "nada foi impresso";
std::optional<http::Response> LateAnswer(const common::Error& err, std::string_view not_done);
// What a route answers when its print job was not queued: `LateAnswer`'s answer when that was the
// cause, else 500 {"success": false, "error": `context` followed by the cause}.
http::Response NotQueuedAnswer(const common::Error& err, std::string_view context);

}  // namespace api
