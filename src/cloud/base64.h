#pragma once
// Standard Base64 (RFC 4648 alphabet with "=" padding), strict: no white space, no missing or
// misplaced padding. Node keys and signatures arrive in this form.

#include <optional>
#include <string>
#include <string_view>

namespace cloud {

// The decoded bytes, or nullopt when `s` is not strict standard Base64.
std::optional<std::string> DecodeBase64(std::string_view s);
std::string EncodeBase64(std::string_view bytes);

}  // namespace cloud
