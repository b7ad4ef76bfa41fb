/*
 * Tests of LineSplitter: lines split across chunks, a length limit of 8 bytes that leaves out the
 * line ending, and bounded memory when a line never ends.
 */
#include "cloud/sse_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace cloud {
namespace {

std::vector<std::string> Split(LineSplitter& s, const std::vector<std::string>& chunks, bool* ok = nullptr) {
  std::vector<std::string> lines;
  bool good = true;
  // Feed runs before && so every chunk is still fed after a failure; those later calls must return
  // false too.
  for (const auto& c : chunks) good = s.Feed(c, [&](std::string_view l) { lines.emplace_back(l); }) && good;
  if (ok != nullptr) *ok = good;
  return lines;
}

TEST(LineSplitterTest, LinesAcrossChunksWithOneCarriageReturnDropped) {
  LineSplitter s;
  auto lines = Split(s, {"event: a\r", "\ndata: {\"x\"", ":1}\n\n: ping\r\r\n", "tail"});
  // Only one carriage return is dropped, so ": ping\r\r\n" keeps one; "tail" has no line feed and
  // stays buffered as 4 bytes.
  EXPECT_EQ(lines, (std::vector<std::string>{"event: a", "data: {\"x\":1}", "", ": ping\r"}));
  EXPECT_EQ(s.Buffered(), 4u);
}

TEST(LineSplitterTest, TheLimitCountsTheLineWithoutItsEnd) {
  const struct {
    std::vector<std::string> chunks;
    bool ok;
    size_t lines;
  } cases[] = {
      {{"12345678\n"}, true, 1},
      {{"12345678\r\n"}, true, 1},
      {{"1234", "5678\r", "\n"}, true, 1},
      {{"123456789\n"}, false, 0},
      {{"12345678", "9"}, false, 0},  // over the limit before its end arrives
      {{"1234567", "89\r\n"}, false, 0},
      {{"ok\n123456789\nlater\n"}, false, 1},
  };
  for (const auto& c : cases) {
    LineSplitter s(8);
    bool ok = true;
    auto lines = Split(s, c.chunks, &ok);
    EXPECT_EQ(ok, c.ok) << c.chunks[0];
    EXPECT_EQ(s.TooLong(), !c.ok);
    EXPECT_EQ(lines.size(), c.lines) << c.chunks[0];
  }
}

TEST(LineSplitterTest, MemoryStaysBoundedWhateverThePeerSends) {
  LineSplitter s(1024);
  std::string chunk(700, 'x');
  bool ok = true;
  for (int i = 0; i < 1000 && ok; ++i) {
    ok = s.Feed(chunk, [](std::string_view) {});
    // 1025 is the 1024-byte limit plus the one byte kept for a possible carriage return; here the
    // second 700-byte chunk already overflows.
    EXPECT_LE(s.Buffered(), 1025u);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(s.Buffered(), 0u);
  EXPECT_FALSE(s.Feed("more\n", [](std::string_view) { ADD_FAILURE() << "read after the limit"; }));
}

}  // namespace
}  // namespace cloud
