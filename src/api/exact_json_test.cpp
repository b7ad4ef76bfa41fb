/*
 * Checks the exact-JSON helpers against literal texts: re-encoding keeps number spellings while
 * sorting members and escaping markup characters, compaction leaves string contents alone, and
 * member splitting returns raw value slices in order.
 */
#include "api/exact_json.h"

#include <gtest/gtest.h>

namespace api {
namespace {

TEST(ExactJSON, NumbersKeepTheirTextMembersComeOutSorted) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"b": 1.10, "a": [2E3, -0.0, 1e-7]})", R"({"a":[2E3,-0.0,1e-7],"b":1.10})"},
      {R"({"id": 123456789012345678901234567890, "n": -9223372036854775808, "u": 18446744073709551615})",
       R"({"id":123456789012345678901234567890,"n":-9223372036854775808,"u":18446744073709551615})"},
      {R"({"a": 1, "a": 2})", R"({"a":2})"},
      {R"(["<&>", "\u00e9", null, true])", R"(["\u003c\u0026\u003e","é",null,true])"},
      {" 3.14159265358979323846264338327950288 ", "3.14159265358979323846264338327950288"},
  };
  for (const auto& c : cases) {
    auto v = ParseExact(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(EncodeAnswer(*v), c.out) << c.in;
  }
  // Empty, truncated, trailing-comma, trailing-garbage and misspelled inputs must all be rejected.
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "nul"}) EXPECT_FALSE(ParseExact(bad)) << bad;
}

TEST(ExactJSON, CompactKeepsStringsAsWritten) {
  EXPECT_EQ(CompactJSON(" { \"a b\" : [ 1 , \"x \\\" <y>\" ],\n\t\"c\":\"\\u00e9&\" } "),
            R"({"a b":[1,"x \" \u003cy\u003e"],"c":"\u00e9\u0026"})");
}

TEST(ExactJSON, ObjectMembersAreTheRawValues) {
  // The braces and quotes inside strings test that the scanners skip literals whole; the repeated
  // "a" appears twice, unlike in ParseExact.
  auto m = ObjectMembers(R"( { "a" : { "x" : [1, "}"] } , "b\u00e9":null,"c" :"s\"}" , "a": 2 } )");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 4u);
  EXPECT_EQ((*m)[0].first, "a");
  EXPECT_EQ((*m)[0].second, R"({ "x" : [1, "}"] })");
  EXPECT_EQ((*m)[1].first, "bé");
  EXPECT_EQ((*m)[1].second, "null");
  EXPECT_EQ((*m)[2].second, R"("s\"}")");
  EXPECT_EQ((*m)[3].second, "2");
  EXPECT_TRUE(ObjectMembers("{}")->empty());
  for (const char* bad : {"[]", "null", "\"a\"", "{\"a\":}", ""}) EXPECT_FALSE(ObjectMembers(bad)) << bad;
}

}  // namespace
}  // namespace api
