#pragma once
// The errors every cloud call can return and the way the synchroniser joins them.
//
// `ErrUnauthorized` is the one value for a 401 or 403 answer; callers find it with `common::Is`
// through any wrapping. An answer of 400 or more that is not 401/403 carries an `HTTPError`
// payload (status and the first 300 body bytes), found with `common::As<HTTPError>`.
//
// Thread-safety: all values are immutable.

#include <string>
#include <vector>

#include "common/error.h"

namespace cloud {

inline const common::Error ErrUnauthorized{"credencial recusada pela nuvem (token expirado ou revogado)"};

// Most bytes of an error answer kept in the error (cut by bytes, not characters).
inline constexpr size_t kHTTPErrorBodyLimit = 300;

struct HTTPError {
  int status = 0;
  std::string body;  // at most kHTTPErrorBodyLimit bytes
};

// "erro da API central (HTTP %d): %s" carrying the HTTPError payload.
common::Error MakeHTTPError(int status, std::string_view body);

// The texts of `errors` joined by line feeds. `common::Is(joined, ErrUnauthorized)` holds when any
// of them carries it (the joined error's cause is the first such error, else the first error).
// `errors` must not be empty.
common::Error JoinErrors(const std::vector<common::Error>& errors);

}  // namespace cloud
