/*
 * Checks EncodeJSON for key order, HTML-sensitive characters and invalid UTF-8, with both json and
 * ordered_json.
 */
#include "common/json_out.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(EncodeJSONTest, OutsideTextNeverBreaksTheEncoding) {
  struct Case {
    nlohmann::json value;
    std::string want;
  };
  const Case cases[] = {
      {{{"b", 1}, {"a", "x"}}, R"({"a":"x","b":1})"},
      {"<script>&</script>", R"("\u003cscript\u003e\u0026\u003c/script\u003e")"},
      {std::string("Jo\xff\xfe"), "\"Jo\xef\xbf\xbd\xef\xbf\xbd\""},
      {std::string("\xc3"), "\"\xef\xbf\xbd\""},
      {std::string("ção"), "\"ção\""},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeJSON(c.value), c.want) << c.want;
  // Insertion order is kept, and the bad byte and '<' are both replaced within one string.
  nlohmann::ordered_json ordered = {{"z", std::string("\xff<")}, {"a", 1}};
  EXPECT_EQ(EncodeJSON(ordered), "{\"z\":\"\xef\xbf\xbd\\u003c\",\"a\":1}");
}

}  // namespace
}  // namespace common
