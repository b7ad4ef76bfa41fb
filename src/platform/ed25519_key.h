#pragma once
// Which Ed25519 public keys are worth checking a signature with. A key that is a point of small
// order verifies forged signatures (the all-zero signature passes for some messages), and one
// such key makes libgcrypt abort the whole process; a y coordinate past the field's prime is no
// valid encoding. Such keys are refused before any library sees them: the key's y (the key
// without its sign bit) is past the prime or one of the five y values of the small-order points.
// No genuine key is among them.

#include <array>
#include <string_view>

namespace platform {
namespace ed25519 {

using Bytes = std::array<unsigned char, 32>;

// Little-endian comparison of two 32-byte numbers.
constexpr bool Below(const Bytes& a, const Bytes& b) {
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

constexpr Bytes FromHex(const char (&hex)[65]) {
  Bytes out{};
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

inline constexpr Bytes kPrime = FromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
inline constexpr Bytes kSmallOrder[] = {
    FromHex("0000000000000000000000000000000000000000000000000000000000000000"),  // order 4
    FromHex("0100000000000000000000000000000000000000000000000000000000000000"),  // the neutral point
    FromHex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p - 1: order 2
    FromHex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),  // order 8
    FromHex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),  // order 8
};

}  // namespace ed25519

// `key` holds 32 bytes.
inline bool Ed25519KeyUsable(std::string_view key) {
  ed25519::Bytes y{};
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<unsigned char>(key[i]);
  y[31] &= 0x7f;
  if (!ed25519::Below(y, ed25519::kPrime)) return false;
  for (const auto& bad : ed25519::kSmallOrder) {
    if (y == bad) return false;
  }
  return true;
}

}  // namespace platform
