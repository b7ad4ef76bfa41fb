/*
 * Checks the three lookup normalisers on padded, accented, phone-like, non-ASCII-digit, invalid
 * and empty inputs, and that ReadTime rejects blank, unparseable, zero and far-future times while
 * formatting a valid one to nanoseconds.
 */
#include "db/normalize.h"

#include <gtest/gtest.h>

#include "db/rows.h"

namespace db {
namespace {

TEST(Normalize, LookupForms) {
  struct Case {
    std::string in, qr, email, digits;
  };
  const Case cases[] = {
      {" qr-ab\r\n", "QR-AB", "qr-ab", ""},
      {"\u00a0Ana@Ex.COM\t", "ANA@EX.COM", "ana@ex.com", ""},
      {"josé-ção", "JOSÉ-ÇÃO", "josé-ção", ""},
      {"+55 (11) 9876-5432", "+55 (11) 9876-5432", "+55 (11) 9876-5432", "551198765432"},
      {"١٢٣ 45", "١٢٣ 45", "١٢٣ 45", "45"},  // only ASCII digits count
      {"\xff\xfe x", "\xff\xfe X", "\xff\xfe x", ""},  // invalid UTF-8 never throws
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normQR(c.in), c.qr) << c.in;
    EXPECT_EQ(normEmail(c.in), c.email) << c.in;
    EXPECT_EQ(digitsOnly(c.in), c.digits) << c.in;
  }
}

TEST(StoredTime, ZeroAndForeignFormsReadAsNoTime) {
  for (const char* s : {"", "   ", "abc", "0001-01-01T00:00:00Z", "0001-01-01 00:00:00 +0000 UTC", "9999-12-31T00:00:00Z"})
    EXPECT_FALSE(ReadTime(s)) << s;
  auto t = ReadTime("2024-05-01 12:34:56");
  ASSERT_TRUE(t);
  // Ts prints nine fractional digits here, so two times one nanosecond apart still compare in
  // order as plain strings.
  EXPECT_EQ(common::Ts(*t), "2024-05-01T12:34:56.000000000Z");
  auto a = common::Ts(*t), b = common::Ts(*t + std::chrono::nanoseconds(1));
  EXPECT_LT(a, b);
}

}  // namespace
}  // namespace db
