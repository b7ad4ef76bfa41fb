/*
 * Checks QuoteWindowsArg against fixed expected strings and checks that each argument splits back
 * unchanged when it sits between two others; a second table checks splitting alone, with
 * blank-only lines, glued quoted parts, doubled quotes, an unterminated quote and an empty quoted
 * argument.
 */
#include "platform/cmdline.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct QuoteCase {
  std::string arg;
  std::string quoted;
};

TEST(CmdLineTest, QuoteTable) {
  const QuoteCase cases[] = {
      {"-service", "-service"},
      {"", "\"\""},
      {"C:\\Program Files\\Quillora Totem\\quillora-agent.exe", "\"C:\\Program Files\\Quillora Totem\\quillora-agent.exe\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"/tmp/x y/Program Files/quillora-agent.exe", "\"/tmp/x y/Program Files/quillora-agent.exe\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteWindowsArg(c.arg), c.quoted) << c.arg;
    // Every argument survives the round trip, alone and among others.
    auto back = SplitWindowsCommandLine(JoinWindowsCommandLine({"prog", c.arg, "-x"}));
    ASSERT_EQ(back.size(), 3u) << c.arg;
    EXPECT_EQ(back[1], c.arg);
    EXPECT_EQ(back[2], "-x");
  }
}

TEST(CmdLineTest, SplitTable) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"   ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"\"unterminated arg", {"unterminated arg"}},
      {"\"\" x", {"", "x"}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(SplitWindowsCommandLine(line), want) << line;
}

}  // namespace
}  // namespace platform
