#pragma once
// Reading a kiosk token's expiry (the `exp` claim of its JWT payload; the signature is the
// cloud's business, never checked here).

#include <optional>
#include <string_view>

#include "common/timefmt.h"

namespace cloud {

// The expiry of `token`: exactly three dot-separated parts, the middle one URL-safe Base64
// without padding holding a JSON object with a non-zero numeric `exp` (seconds since 1970).
// Anything else: unknown (nullopt).
std::optional<common::Time> TokenExpiry(std::string_view token);

}  // namespace cloud
