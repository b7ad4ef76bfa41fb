// Validation of rendered payloads and the clean-up of free texts written into ZPL.

#include <gtest/gtest.h>

#include "label/zpl_plain_text.h"
#include "label/zpl_validate.h"

namespace label {
namespace {

TEST(Validate, FirstFailureWins) {
  auto sized = [](size_t n) {
    std::string z = "^XA^FD";
    // This builds exactly n bytes: the 6-byte prefix, filler and the 3-byte ^XZ. So 65536 passes
    // and 65537 fails.
    z += std::string(n - z.size() - 3, 'x');
    return z + "^XZ";
  };
  struct Case {
    std::string z;
    const common::Error* err;  // nullptr: valid
  } cases[] = {
      {"", &ErrEmpty},
      {" \n\t ", &ErrEmpty},
      {sized(65537), &ErrTooLarge},
      {sized(65536), nullptr},
      {"^FDx^XZ", &ErrNoStart},
      {"^XA^FDx", &ErrNoEnd},
      {"^XA^FDx^XZ^FS", &ErrNoEnd},
      {"  ^XA^FDx^XZ  \n", nullptr},
      {"^XA^FD{{nome}}^XZ", &ErrUnresolved},
      {"^XA^FB{{w}},2^FDx^XZ", &ErrUnresolved},
      {"^XA{{^XZ", &ErrUnresolved},
      {"{{^XZ", &ErrNoStart},
  };
  for (const auto& c : cases) {
    auto st = Validate(c.z);
    if (c.err == nullptr) {
      EXPECT_TRUE(st) << c.z.substr(0, 40);
    } else {
      ASSERT_FALSE(st) << c.z.substr(0, 40);
      EXPECT_TRUE(common::Is(st.error(), *c.err)) << c.z.substr(0, 40) << ": " << st.error().Text();
    }
  }
  EXPECT_EQ(ErrUnresolved.Text(), "ZPL ainda contém placeholders não resolvidos");
}

TEST(PlainText, NothingCanStartACommand) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"A^XA~JA\\x\tB", "A XA JA/x B"},
      {"^lead", " lead"},  // trimmed before the carets become spaces
      {"\t ZD420 \n", "ZD420"},
      {"Zebra\r\n^XA^FO0,0^GB800,800,800^FS", "Zebra   XA FO0,0 GB800,800,800 FS"},
      {"Impressão", "Impressão"},
  };
  for (const auto& c : cases) EXPECT_EQ(zplText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace label
