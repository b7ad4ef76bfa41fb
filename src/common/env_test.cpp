#include "common/env.h"
#include "platform/environment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "platform/fs_path.h"

namespace common {
namespace {

TEST(DotEnv, RulesOfTheFormat) {
  auto dir = std::filesystem::temp_directory_path() / ("dotenv-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / ".env").string();
  {
    std::ofstream out(path, std::ios::binary);  // the bytes as written, CRs too, on every system
    out << "# comentário\n"
           "  QT_PORT  =  \"9090\"  \r\n"
           "QT_MIXED='abc\"\n"
           "QT_NOEQ\n"
           "QT_SET=arquivo\n"
           "QT_EMPTY=do-arquivo\n"
           "QT_INNER=a=b\n"
           "#QT_COMMENTED=1\n"
           "export QT_EXPORT=1\n";
  }
  platform::SetEnv("QT_SET", "ambiente");
  platform::SetEnv("QT_EMPTY", "");
  platform::UnsetEnv("QT_NOEQ");
  platform::UnsetEnv("QT_EXPORT");
  DotEnvApplied applied = LoadDotEnv(path);
  // What the file set, for the caller to weigh by who may change it, with the line of each.
  std::vector<std::pair<std::string, int>> set;
  for (const auto& e : applied.set) set.emplace_back(e.key, e.line);
  EXPECT_EQ(set, (std::vector<std::pair<std::string, int>>{
                     {"QT_PORT", 2}, {"QT_MIXED", 3}, {"QT_EMPTY", 6}, {"QT_INNER", 7}, {"QT_EXPORT", 9}}));
  EXPECT_EQ(EnvRaw("QT_PORT"), "9090");
  EXPECT_EQ(EnvRaw("QT_MIXED"), "abc");
  EXPECT_EQ(platform::GetEnv("QT_NOEQ"), std::nullopt);
  EXPECT_EQ(EnvRaw("QT_SET"), "ambiente");
  EXPECT_EQ(EnvRaw("QT_EMPTY"), "do-arquivo");  // an empty variable counts as unset
  EXPECT_EQ(EnvRaw("QT_INNER"), "a=b");
  EXPECT_EQ(platform::GetEnv("QT_COMMENTED"), std::nullopt);
  EXPECT_EQ(EnvRaw("QT_EXPORT"), "1");
  ASSERT_EQ(applied.problems.size(), 1u);  // the line without "=", by its number
  EXPECT_EQ(applied.problems[0].line, 4);
  DotEnvApplied absent = LoadDotEnv((dir / "absent.env").string());  // silently skipped
  EXPECT_TRUE(absent.set.empty());
  EXPECT_TRUE(absent.problems.empty());
  EXPECT_FALSE(absent.adminOnly);
  std::filesystem::remove_all(dir);
}

// Values as technicians write them, and what each gives.
TEST(DotEnv, CommentsQuotesAndExport) {
  struct Case {
    std::string line;
    std::string key;    // empty: the line gives nothing
    std::string value;  // or, when it gives nothing, "problem" when that is told
  } cases[] = {
      {"AGENT_PORT=8080 # porta do totem", "AGENT_PORT", "8080"},
      {"AGENT_PORT=8080\t# porta", "AGENT_PORT", "8080"},
      {"AGENT_PORT = 8080   ", "AGENT_PORT", "8080"},
      {"AGENT_KEY=abc#123", "AGENT_KEY", "abc#123"},          // glued to the text: part of it
      {"AGENT_KEY=#abc", "AGENT_KEY", "#abc"},
      {"AGENT_KEY= # só um comentário", "AGENT_KEY", ""},
      {"AGENT_PRINTER=\"a # b\"", "AGENT_PRINTER", "a # b"},  // in quotes the # stays
      {"AGENT_PRINTER='a # b' # a fila", "AGENT_PRINTER", "a # b"},
      {"AGENT_PRINTER=\"Zebra\" # a fila", "AGENT_PRINTER", "Zebra"},
      {"AGENT_PRINTER=\"it's\"", "AGENT_PRINTER", "it's"},
      {"AGENT_PRINTER=\"a\" b", "AGENT_PRINTER", "a\" b"},    // text after the quote: as written
      {"AGENT_PRINTER='abc\"", "AGENT_PRINTER", "abc"},
      {"AGENT_PRINTER=\"open # x", "AGENT_PRINTER", "open # x"},
      {"export AGENT_DB=C:\\dados\\q.db", "AGENT_DB", "C:\\dados\\q.db"},
      {"export\tAGENT_DB=x", "AGENT_DB", "x"},
      {"exported=1", "exported", "1"},
      {"CENTRAL_API_URL=https://h/x#frag", "CENTRAL_API_URL", "https://h/x#frag"},
      {"NOME=João # quem", "NOME", "João"},
      {"  # AGENT_PORT=1", "", ""},
      {"AGENT PORT=1", "", "problem"},
      {"=1", "", "problem"},
      {"AGENT_PORT 8080", "", "problem"},
      {"NOME=Jo\xE3o", "", "problem"},  // Windows-1252, not text
  };
  for (const auto& c : cases) {
    DotEnvParsed p = ParseDotEnv(c.line + "\r\n");
    if (c.key.empty()) {
      EXPECT_TRUE(p.entries.empty()) << c.line;
      EXPECT_EQ(p.problems.size(), c.value == "problem" ? 1u : 0u) << c.line;
      continue;
    }
    ASSERT_EQ(p.entries.size(), 1u) << c.line;
    EXPECT_EQ(p.entries[0].key, c.key) << c.line;
    EXPECT_EQ(p.entries[0].value, c.value) << c.line;
    EXPECT_EQ(p.entries[0].line, 1) << c.line;
    EXPECT_TRUE(p.problems.empty()) << c.line;
  }
}

std::string Utf16(std::u16string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : text) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// The same settings saved by the editors of both systems give the same variables: UTF-8 with and
// without its mark, UTF-16 of both byte orders with theirs (what `echo ... > .env` writes in
// Windows PowerShell 5.1), LF or CRLF.
TEST(DotEnv, EncodingsAndLineEnds) {
  const std::u16string text = u"AGENT_PORT=9091 # porta\r\nNOME=\"São João 🎟\"\r\n";
  const std::string utf8 = "AGENT_PORT=9091 # porta\r\nNOME=\"São João 🎟\"\r\n";
  std::string lf = utf8;
  for (size_t i; (i = lf.find('\r')) != std::string::npos;) lf.erase(i, 1);
  for (const std::string& bytes : {utf8, lf, "\xEF\xBB\xBF" + utf8, Utf16(text, true), Utf16(text, false)}) {
    DotEnvParsed p = ParseDotEnv(bytes);
    ASSERT_EQ(p.entries.size(), 2u) << testing::PrintToString(bytes);
    EXPECT_EQ(p.entries[0].key, "AGENT_PORT");
    EXPECT_EQ(p.entries[0].value, "9091");
    EXPECT_EQ(p.entries[1].key, "NOME");
    EXPECT_EQ(p.entries[1].value, "São João 🎟");
    EXPECT_EQ(p.entries[1].line, 2);
    EXPECT_TRUE(p.problems.empty());
  }
  // A UTF-16 unit that pairs with nothing spoils its own line only.
  std::string broken = Utf16(u"A=1\nB=x\xD800y\nC=3\n", true);
  DotEnvParsed p = ParseDotEnv(broken);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[1].key, "C");
  ASSERT_EQ(p.problems.size(), 1u);
  EXPECT_EQ(p.problems[0].line, 2);
  EXPECT_EQ(p.problems[0].key, "B");
  // A last odd byte is no text either.
  EXPECT_EQ(ParseDotEnv(Utf16(u"A=1\n", true) + "B").entries.size(), 1u);
}

// A file in a folder whose name has letters outside ASCII (beside a program in
// "C:\Users\João\Downloads") is read.
TEST(DotEnv, FileInAFolderWithAccentsInItsName) {
  auto base = std::filesystem::temp_directory_path() / ("dotenv-accents-" + std::to_string(::getpid()));
  const std::string dir = platform::PathText(base) + "/João/Downloads";
  std::filesystem::create_directories(platform::FsPath(dir));
  ASSERT_FALSE(platform::WritePrivateFile(dir + "/.env", "QT_ACCENTS=lido\n"));
  platform::UnsetEnv("QT_ACCENTS");
  LoadDotEnv(dir + "/.env");
  EXPECT_EQ(EnvRaw("QT_ACCENTS"), "lido");
  platform::UnsetEnv("QT_ACCENTS");
  std::filesystem::remove_all(base);
}

TEST(DotEnv, EnvOrTrims) {
  platform::SetEnv("QT_TRIM", "  v  ");
  EXPECT_EQ(EnvOr("QT_TRIM", "d"), "v");
  platform::SetEnv("QT_TRIM", "   ");
  EXPECT_EQ(EnvOr("QT_TRIM", "d"), "d");
  platform::UnsetEnv("QT_TRIM");
  EXPECT_EQ(EnvOr("QT_TRIM", "d"), "d");
}

}  // namespace
}  // namespace common
