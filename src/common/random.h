#pragma once
// The cryptographically secure random source.

#include <cstddef>
#include <string>

#include "common/error.h"

namespace common {

// `n` random bytes from the system's secure source.
Result<std::string> RandomBytes(size_t n);
// 2n lower-case hexadecimal digits from n random bytes.
Result<std::string> RandomHex(size_t n);
// A random version-4 UUID in its canonical lower-case form.
std::string NewUUID();
// Compares two texts in time that depends only on their lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace common
