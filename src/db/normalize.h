#pragma once
// The normalisers that feed the lookup columns (pure functions).

#include <string>
#include <string_view>

namespace db {

// Trimmed of white space, then upper-cased (Unicode). `qr_norm` and alias codes.
std::string normQR(std::string_view s);
// Trimmed of white space, then lower-cased (Unicode). `email_norm`.
std::string normEmail(std::string_view s);
// Only the ASCII digits 0-9. `doc_digits`, `phone_digits` and typed codes.
std::string digitsOnly(std::string_view s);

}  // namespace db
