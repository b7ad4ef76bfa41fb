/*
 * Checks the reader against literal bodies. Raw members survive byte for byte with only the
 * surrounding blanks trimmed. Nulls empty the decoded members but store "null" in raw ones.
 * Malformed or mistyped bodies are refused without spoiling the reader, and the envelope keeps
 * `data` raw.
 */
#include "cloud/manifest_page.h"

#include <gtest/gtest.h>

namespace cloud {
namespace {

TEST(ManifestPageReader, KeepsRawMembersByteForByte) {
  // Blanks inside, escapes and key order must survive: the stored copy is compared byte for byte.
  const std::string config = R"({ "b" : 1,"a":"\u00e9\n" , "slides":[ ] })";
  const std::string custom = R"({"celular": " 11 9 ", "x":[1, 2]})";
  // The blanks before and after `config` in the body test the trimming. The unknown nested member
  // must be skipped without affecting the members after it.
  std::string body = R"({"success":true,"data":{"kiosk_config":   )" + config + R"(  ,
    "participants":[{"id":"p1","custom_fields":)" + custom + R"(,"checked_in":1,"aliases":["A","B"]}],
    "has_more":true,"cursor_ts":"2024-05-01T12:00:00.5Z","cursor_id":"p1","unknown":{"deep":[1,{"x":null}]}}})";
  ManifestPageReader reader;
  auto page = reader.Read(body);
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_TRUE(page->success);
  EXPECT_EQ(page->kiosk_config, config);
  ASSERT_EQ(page->participants.size(), 1u);
  EXPECT_EQ(page->participants[0].custom_fields, custom);
  EXPECT_EQ(page->participants[0].checked_in, 1);
  EXPECT_EQ(page->participants[0].aliases, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->cursor_ts, "2024-05-01T12:00:00.5Z");
}

TEST(ManifestPageReader, ScalarRawMembersAndNulls) {
  ManifestPageReader reader;
  auto page = reader.Read(R"({"success":true,"error":null,"data":{"kiosk_config":null,"event_name":null,
      "templates":null,"participants":[{"id":"p","phone":null,"custom_fields":"txt"}],"deleted":null}})");
  ASSERT_TRUE(page) << page.error().Text();
  // Raw members skip the null check, so null is kept as text and a string keeps its quotes.
  EXPECT_EQ(page->kiosk_config, "null");
  EXPECT_EQ(page->event_name, "");
  EXPECT_EQ(page->participants[0].custom_fields, R"("txt")");
  EXPECT_EQ(page->participants[0].phone, "");
}

TEST(ManifestPageReader, RefusesWhatDoesNotDecode) {
  // The cut-short body and the bad value inside `kiosk_config` fail whole-document validation. The
  // typed cases fail inside the reader with a member path, and [1,2] fails because the root is not
  // an object.
  const char* cases[] = {
      "",                                                                     // empty body
      "<html>erro</html>",                                                    // not JSON
      R"({"success":true,"data":{"participants":[{"id":"p"}]})",              // cut short
      R"({"success":true,"data":{"kiosk_config":{"a":tru}}})",                // bad value inside a raw member
      R"({"success":"yes"})",                                                 // wrong type
      R"({"success":true,"data":{"participants":[{"id":7}]}})",               // id not a text
      R"({"success":true,"data":{"participants":[{"checked_in":"1"}]}})",     // not an integer
      R"({"success":true,"data":{"has_more":1}})",                            // not a bool
      R"([1,2])",                                                             // not an object
  };
  ManifestPageReader reader;
  for (const char* c : cases) {
    auto page = reader.Read(c);
    EXPECT_FALSE(page) << c;
  }
  // The reader is reusable after a failure.
  EXPECT_TRUE(reader.Read(R"({"success":false,"error":"x"})"));
}

TEST(ManifestPageReader, EnvelopeKeepsDataRaw) {
  ManifestPageReader reader;
  auto env = reader.ReadEnvelope(R"({"success":true,"data": {"floors" :[ 1 ]} })");
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_TRUE(env->success);
  EXPECT_EQ(env->data, R"({"floors" :[ 1 ]})");
  // An absent `data` gives "", which stays distinct from the "null" stored for an explicit null.
  auto none = reader.ReadEnvelope(R"({"success":true})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->data, "");
  // The number is kept as written, with its trailing zero, and only the blank after it is trimmed.
  auto scalar = reader.ReadEnvelope(R"({"success":true,"data":12.50 })");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->data, "12.50");
}

}  // namespace
}  // namespace cloud
