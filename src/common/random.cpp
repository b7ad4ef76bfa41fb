/*
 * Draws bytes from the platform's secure source and builds hex strings and version-4 UUIDs from
 * them. It also offers a comparison whose time depends only on the lengths.
 */
#include "common/random.h"

#include <fmt/format.h>

#include "common/text.h"
#include "platform/crypto.h"

namespace common {

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // With n == 0 the source is never asked and the result is an empty string.
  if (n > 0 && !platform::SecureRandom(out.data(), n)) {
    return Fail("fonte de números aleatórios indisponível");
  }
  return out;
}

Result<std::string> RandomHex(size_t n) {
  auto b = RandomBytes(n);
  if (!b) return Fail(b.error());
  return HexLower(*b);
}

std::string NewUUID() {
  std::string b = RandomBytes(16).value_or(std::string(16, '\0'));
  // The high nibble of byte 6 becomes 4, the version.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10, the variant.
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  std::string h = HexLower(b);
  // The 32 hex digits are split 8-4-4-4-12.
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4), h.substr(20));
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty texts are equal.
  if (a.empty()) return true;
  // Every byte is looked at whatever the earlier ones were; volatile keeps the compiler from
  // ending the loop early.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace common
