// Pattern must find exactly what a plain RE2 search finds: same leftmost matches, same groups.

#include <gtest/gtest.h>

#include "label/zpl_pattern.h"

namespace label {
namespace {

TEST(Pattern, SameMatchesAsAnUnanchoredSearch) {
  struct Case {
    const char* re;
    std::initializer_list<std::string_view> starts;
  };
  // Patterns with one or several start texts, optional groups and an end anchor.
  const Case patterns[] = {
      {R"(\^MN[A-Za-z]?(?:,-?\d*)?)", {"^MN"}},
      {R"(\^(?:LS|LT)-?\d+|\^PO[NIni])", {"^LS", "^LT", "^PO"}},
      {R"((\^FH[^\^]?)?\^FD([^\^]*))", {"^FH", "^FD"}},
      {R"(\^FD(.*)$)", {"^FD"}},
      {R"(\{\{\s*([A-Za-z_.]+)\s*\}\})", {"{{"}},
  };
  // The texts include the empty string, cut-off commands, repeated and adjacent starts, non-ASCII
  // bytes and newlines, which the "$" and "." patterns treat specially.
  const char* texts[] = {
      "", "^", "^M", "^MN", "^MNY,-5^MN^MNa,^^MNN", "x^LS-10^LT^LT5^POI^PO^Pon^LS", "^FH^FO^FD1^FH_^FD2^FHx",
      "^FHé^FDa\n^FDb^FDc", "{{ nome }}{{}}{{a.b_c}}{ {x}}{{{y}}}", "\xff^FD\xfe\n", "^FH^FH^FDx^FH\n^FDy",
  };
  for (const auto& pc : patterns) {
    Pattern p(pc.re, pc.starts);
    for (const char* t : texts) {
      std::string_view s(t);
      int n = p.re().NumberOfCapturingGroups() + 1;
      // Every start offset is tried, the end of the text included, against RE2's own unanchored
      // match from the same offset.
      for (size_t from = 0; from <= s.size(); ++from) {
        re2::StringPiece got[4], want[4];
        bool g = p.Find(s, from, got, n);
        bool w = p.re().Match(re2::StringPiece(s.data(), s.size()), from, s.size(), re2::RE2::UNANCHORED, want, n);
        ASSERT_EQ(g, w) << pc.re << " in " << t << " from " << from;
        for (int i = 0; g && i < n; ++i) {
          // Pointers are compared, so group positions must agree and not just their text.
          EXPECT_EQ(got[i].data(), want[i].data()) << pc.re << " in " << t << " group " << i;
          EXPECT_EQ(got[i].size(), want[i].size()) << pc.re << " in " << t << " group " << i;
        }
      }
      std::string mine(s), theirs(s);
      // GlobalReplace is the reference for both the count and the rewritten text.
      EXPECT_EQ(p.ReplaceAll(mine, "<>"), re2::RE2::GlobalReplace(&theirs, p.re(), "<>")) << t;
      EXPECT_EQ(mine, theirs) << pc.re << " in " << t;
    }
  }
}

}  // namespace
}  // namespace label
