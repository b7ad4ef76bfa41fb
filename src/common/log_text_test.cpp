// Outside text in log lines: plain text reads as it is; anything that could break a line, garble
// the file or fill it is quoted, escaped and cut; and a whole message stays one entry.
#include "common/log_text.h"

#include <gtest/gtest.h>

#include "common/log.h"

namespace common {
namespace {

// Plain paths and text with non-ASCII letters pass as they are. A space, a quote, a NUL, invalid
// or surrogate bytes, a terminal escape and an invisible rune each force quoting. The 30000-byte
// input keeps kLogTextMax bytes between the quotes.
TEST(LogText, QuoteOnlyWhatIsOdd) {
  const std::string huge(30000, 'x');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/api/v1/checkin", "/api/v1/checkin"},
      {"GET", "GET"},
      {"/caf\xc3\xa9", "/caf\xc3\xa9"},
      {"", "\"\""},
      {"/x\n2026/12/17 09:00:00 [Agent API] GET /x", "\"/x\\n2026/12/17 09:00:00 [Agent API] GET /x\""},
      {"/a b", "\"/a b\""},
      {"/\"q\"", "\"/\\\"q\\\"\""},
      {std::string("/nul\0x", 6), "\"/nul\\x00x\""},
      {"/bad\xff\xfe", "\"/bad\\xff\\xfe\""},
      {"/sur\xed\xa0\x80", "\"/sur\\xed\\xa0\\x80\""},  // an encoded surrogate is not UTF-8
      {"/esc\x1b[2J\r", "\"/esc\\x1b[2J\\r\""},
      {"/rtl\u202e", "\"/rtl\\u202e\""},
      {huge, "\"" + std::string(kLogTextMax, 'x') + "\"…(30000 bytes)"},
  };
  // Only the first 40 bytes of the input are shown on failure, so the huge case does not flood the
  // output.
  for (const auto& c : cases) EXPECT_EQ(LogQuote(c.in), c.out) << c.in.substr(0, 40);
}

// The trailing space forces quoting. The 300 two-byte runes plus the space make 601 bytes, and the
// even 200-byte budget holds exactly 100 whole runes.
TEST(LogText, CutNeverSplitsARuneOrAnEscape) {
  std::string accents;
  for (int i = 0; i < 300; i++) accents += "\xc3\xa9";  // é
  std::string quoted = LogQuote(accents + " ");
  EXPECT_EQ(quoted, "\"" + accents.substr(0, kLogTextMax) + "\"…(601 bytes)");
  std::string nuls(100, '\0');
  // Each NUL escapes to four bytes, so 50 of them fill the 200-byte body; the mark still counts
  // the 100 input bytes.
  EXPECT_EQ(LogQuote(nuls), "\"" + [] {
    std::string s;
    for (int i = 0; i < 50; i++) s += "\\x00";
    return s;
  }() + "\"…(100 bytes)");
}

// Unlike LogQuote, quotes and backslashes stay. The tab stays, the carriage return and NUL are
// escaped, and a line feed gains a tab. A stray byte and a truncated lead byte are each escaped as
// one byte.
TEST(LogText, AMessageStaysOneEntry) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"[Sync] ✅ Manifesto: 3 participante(s) atualizado(s), 0 removido(s).",
       "[Sync] ✅ Manifesto: 3 participante(s) atualizado(s), 0 removido(s)."},
      {"falha: ping: sem conexão\nmanifesto: x", "falha: ping: sem conexão\n\tmanifesto: x"},
      {std::string("a\tb\r\nc\0d", 8), "a\tb\\r\n\tc\\x00d"},
      {"x\xff\xc3", "x\\xff\\xc3"},
      {"linha\u2028outra", "linha\\u2028outra"},
      {"\"aspas\" e \\ ficam", "\"aspas\" e \\ ficam"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogEntry(c.in), c.out) << c.in;
  // 3 × 8192 = 24576 bytes in, and exactly 8192 single-byte runes are kept before the mark.
  std::string long_message(3 * kLogMessageMax, 'y');
  std::string cut = LogEntry(long_message);
  EXPECT_EQ(cut, std::string(kLogMessageMax, 'y') + "…(24576 bytes)");
}

// LogLine runs the message through LogEntry, so the embedded line that imitates a timestamped
// entry comes out indented by a tab and no line of the capture starts with it.
TEST(LogText, TheLoggerWritesNoForgedLine) {
  LogCapture cap;
  LogLine("[Agent API] GET /x\n2026/12/17 09:00:00 [Agent API] forjada -> 200 (0s)");
  const std::string text = cap.Text();
  EXPECT_EQ(text.find("\n2026/12/17 09:00:00"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\t2026/12/17 09:00:00 [Agent API] forjada"), std::string::npos) << text;
}

}  // namespace
}  // namespace common
