/*
 * Tests the embedding's parts that need no network: SniffImageType against a table of leading
 * bytes, and InlineKioskImagesFull on inputs with no remote URL, which must come back unchanged
 * and complete.
 */
#include "cloud/kiosk_pictures.h"

#include <gtest/gtest.h>

namespace cloud {
namespace {

TEST(SniffImageType, StandardImageSignatures) {
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
      {"\xFF\xD8\xFF\xE0rest", "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {"GIF87a...", "image/gif"},
      {"BMxxxx", "image/bmp"},
      {std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
      {"RIFF1234WEBPVP8 ", "image/webp"},
      {"RIFF1234WAVEfmt ", ""},
      {"<svg xmlns=...>", ""},
      {"", ""},
  };
  // Printing c.bytes names the failing input; the RIFF pair shows a RIFF header only counts with
  // the WEBP tag, and SVG text is not reported as an image.
  for (const auto& c : cases) EXPECT_EQ(SniffImageType(c.bytes), c.want) << c.bytes;
}

TEST(InlineKioskImages, LeavesNonObjectsAndLocalValuesAlone) {
  std::stop_source s;
  // No network: none of these is a remote URL.
  for (std::string raw : {std::string("[1,2]"), std::string("não é json"),
                          std::string(R"({"brand":{"logo_url":"data:image/png;base64,AA"},"slides":[{"image_url":""}]})"),
                          std::string(R"({"operation":{"logo_url":"/api/v1/public/media/x.png"}})")}) {
    // With an empty base URL the media-path case is still expected to come back unchanged and
    // complete.
    auto r = InlineKioskImagesFull(s.get_token(), raw, "", {});
    EXPECT_EQ(r.text, raw);
    EXPECT_TRUE(r.complete);
  }
}

}  // namespace
}  // namespace cloud
