/*
 * Checks DecodePulledJobs in three ways: against one full sample, against null and absent members
 * at each level, and for totality. Totality means every member swapped for every JSON type, every
 * prefix of the sample, and bytes that are not JSON.
 */
#include "cloud/print_orders.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace cloud {
namespace {

using nlohmann::json;

// One order with all five members, plus an unknown member in the job and a `success` flag at the
// top, which the decoder must skip.
const json kGood = {{"success", true},
                    {"data",
                     {{"jobs",
                       {{{"id", "o-1"}, {"kind", "badge"}, {"participant_id", "p1"}, {"participant_name", "Ana"},
                         {"zpl", "^XA^XZ"}, {"extra", {1, 2}}}}}}}};

TEST(PulledJobsTest, ReadsTheOrdersAndIgnoresOtherMembers) {
  auto jobs = DecodePulledJobs(kGood.dump());
  ASSERT_TRUE(jobs) << jobs.error().Text();
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].ID, "o-1");
  EXPECT_EQ((*jobs)[0].Kind, "badge");
  EXPECT_EQ((*jobs)[0].ParticipantID, "p1");
  EXPECT_EQ((*jobs)[0].ParticipantName, "Ana");
  EXPECT_EQ((*jobs)[0].ZPL, "^XA^XZ");
}

TEST(PulledJobsTest, NullMeansAbsent) {
  for (const char* body : {"null", "{}", R"({"data":null})", R"({"data":{}})", R"({"data":{"jobs":null}})",
                           R"({"data":{"jobs":[]}})"}) {
    auto jobs = DecodePulledJobs(body);
    ASSERT_TRUE(jobs) << body;
    EXPECT_TRUE(jobs->empty()) << body;
  }
  // A null item becomes an all-empty job and a null id an empty one, so both items are kept.
  auto jobs = DecodePulledJobs(R"({"data":{"jobs":[null,{"id":null,"zpl":"x"}]}})");
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[1].ID, "");
  EXPECT_EQ((*jobs)[1].ZPL, "x");
}

// Every member of the sample swapped for every other JSON type is refused (or, for null, read as
// absent); every cut of the sample is refused. Nothing throws.
TEST(PulledJobsTest, IsTotal) {
  const json others[] = {json(nullptr), json(true), json(7), json(1.5), json("t"), json::array(), json::object()};
  const std::vector<json::json_pointer> members = {
      json::json_pointer("/data"),          json::json_pointer("/data/jobs"),
      json::json_pointer("/data/jobs/0"),   json::json_pointer("/data/jobs/0/id"),
      json::json_pointer("/data/jobs/0/kind"), json::json_pointer("/data/jobs/0/participant_id"),
      json::json_pointer("/data/jobs/0/participant_name"), json::json_pointer("/data/jobs/0/zpl")};
  for (const auto& ptr : members) {
    for (const auto& other : others) {
      json doc = kGood;
      const json& orig = doc[ptr];
      // A value of the member's own type may decode fine, for example "t" as the id, so only a
      // change of type is required to fail; any object matches an object and any array an array.
      bool same_type = orig.type() == other.type() ||
                       (orig.is_object() && other.is_object()) || (orig.is_array() && other.is_array());
      doc[ptr] = other;
      auto r = DecodePulledJobs(doc.dump());
      if (!other.is_null() && !same_type) {
        EXPECT_FALSE(r) << ptr.to_string() << " = " << other.dump();
      }
    }
  }
  std::string body = kGood.dump();
  // Every proper prefix, from the empty text up, must be refused.
  for (size_t n = 0; n < body.size(); ++n) EXPECT_FALSE(DecodePulledJobs(body.substr(0, n))) << n;
  EXPECT_FALSE(DecodePulledJobs("\xff\xfe"));
  // Valid JSON whose root is an array is refused, as only an object or null is read.
  EXPECT_FALSE(DecodePulledJobs("[]"));
}

}  // namespace
}  // namespace cloud
