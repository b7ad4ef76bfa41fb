/*
 * Checks the crypto functions against known SHA-256 digests through both the one-shot and the
 * streamed path, an Ed25519 vector and its damaged copies, keys that must be refused, and the
 * distinctness of random draws.
 */
#include "platform/crypto.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Lower-case hex, two characters per byte with the high nibble first; for example, byte 0xab gives
// "ab".
std::string Hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(d[p[i] >> 4]);
    out.push_back(d[p[i] & 15]);
  }
  return out;
}

// Reads two hex digits at a time; a trailing odd digit is dropped.
std::string Unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(Crypto, Sha256KnownDigests) {
  struct Case {
    std::string in, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto d = Sha256(c.in);
    // The input size is streamed on failure to tell the three cases apart, since the million-byte
    // input is too long to print.
    EXPECT_EQ(Hex(d.data(), d.size()), c.hex) << c.in.size();
    // In uneven pieces, as a download arrives.
    Sha256Stream s;
    // Piece sizes grow as 1, 4, 13, 40, … (three times the last, plus one), so the boundaries fall
    // at 0, 1, 5, 18, 58, …; substr cuts the last piece short, and the empty input never calls
    // Add.
    for (size_t at = 0, piece = 1; at < c.in.size(); at += piece, piece = piece * 3 + 1) {
      s.Add(std::string_view(c.in).substr(at, piece));
    }
    auto streamed = s.Finish();
    EXPECT_EQ(Hex(streamed.data(), streamed.size()), c.hex) << c.in.size();
  }
}

// The first test vector of the Ed25519 definition (empty message), and the same signature with
// one bit changed in each part.
TEST(Crypto, Ed25519Vector) {
  const std::string key = Unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig = Unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
      "d25bf5f0595bbe24655141438e7a100b");
  // The signature verifies only the message it was made for, so "x" must fail.
  EXPECT_TRUE(VerifyEd25519(key, "", sig));
  EXPECT_FALSE(VerifyEd25519(key, "x", sig));
  // Flips the lowest bit of byte 0, in the first 32-byte half, and of byte 40, in the second half,
  // so each half is damaged once.
  for (size_t i : {size_t{0}, size_t{40}}) {
    std::string bad = sig;
    bad[i] = static_cast<char>(bad[i] ^ 1);
    EXPECT_FALSE(VerifyEd25519(key, "", bad)) << i;
  }
  // One byte short of 32 or 64 fails the size check.
  EXPECT_FALSE(VerifyEd25519(key.substr(1), "", sig));
  EXPECT_FALSE(VerifyEd25519(key, "", sig.substr(1)));
}

// Keys that are points of small order, or whose y is past the field's prime, verify nothing
// (and a library that would abort on them never sees them), whatever the sign bit.
TEST(Crypto, Ed25519RefusesKeysOfSmallOrderAndPastThePrime) {
  const std::string sig = Unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
      "d25bf5f0595bbe24655141438e7a100b");
  const char* keys[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* hex : keys) {
    // Each key is tried with the top bit of its last byte clear and set: OR-ing 0x80 into byte 31
    // sets it, and 0x00 leaves the key as written.
    for (unsigned char sign : {0x00, 0x80}) {
      std::string key = Unhex(hex);
      key[31] = static_cast<char>(static_cast<unsigned char>(key[31]) | sign);
      EXPECT_FALSE(VerifyEd25519(key, "", sig)) << hex << " sign " << int(sign);
      // An all-zero signature is tried as well, so the refusal does not depend on the vector's
      // signature.
      EXPECT_FALSE(VerifyEd25519(key, "", std::string(64, '\0'))) << hex << " sign " << int(sign);
    }
  }
}

TEST(Crypto, RandomBytesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    std::string b(32, '\0');
    ASSERT_TRUE(SecureRandom(b.data(), b.size()));
    seen.insert(b);
  }
  // The set keeps only distinct values, so any repeat among the sixteen 32-byte draws leaves it
  // with fewer than 16.
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace platform
