/*
 * Table-driven tests of CursorForQuery (moving back, UTC formatting, choosing the cloud's clock)
 * and of ToRecord (phone fallback, custom-field and check-in normalisation, the pulled event id).
 */
#include "cloud/manifest_record.h"

#include <gtest/gtest.h>

#include "common/timefmt.h"

namespace cloud {
namespace {

TEST(CursorForQuery, MovesBackAndFormatsInUTC) {
  struct Case {
    std::string stored;
    std::string want;
  } cases[] = {
      {"2024-05-01T12:00:00.5Z", "2024-05-01T11:55:00.500Z"},
      {"2024-05-01T12:00:00Z", "2024-05-01T11:55:00.000Z"},
      {"2024-05-01T02:03:00.123456789+02:00", "2024-04-30T23:58:00.123Z"},
      {"2024-01-01T00:04:59.9999Z", "2023-12-31T23:59:59.999Z"},
      {"", ""},
      {"ontem", ""},
      {"2024-13-01T00:00:00Z", ""},
  };
  // With no server time only the cursor counts. 02:03:00.123456789+02:00 becomes 00:03:00.123Z,
  // then 23:58:00.123Z of the day before. An empty cursor, non-time text and month 13 all give "".
  for (const auto& c : cases) {
    EXPECT_EQ(CursorForQuery(c.stored, "", std::chrono::minutes(5)), c.want) << c.stored;
  }
}

// The overlap is counted back from the later of the newest change and the cloud's clock at the
// last pull, never from before that clock; without a usable cursor the pull stays a full one.
TEST(CursorForQuery, CountsBackFromTheCloudsClockWhenThatIsLater) {
  struct Case {
    std::string stored, server_time, want;
  } cases[] = {
      {"2024-05-01T12:00:00Z", "2024-05-01T12:10:00.25Z", "2024-05-01T12:05:00.250Z"},
      {"2024-05-01T12:00:00Z", "2024-05-01T14:10:00+02:00", "2024-05-01T12:05:00.000Z"},
      {"2024-05-01T12:00:00Z", "2024-05-01T11:00:00Z", "2024-05-01T11:55:00.000Z"},  // clock earlier: the cursor
      {"2024-05-01T12:00:00Z", "", "2024-05-01T11:55:00.000Z"},
      {"2024-05-01T12:00:00Z", "não é data", "2024-05-01T11:55:00.000Z"},
      {"", "2024-05-01T12:10:00Z", ""},
      {"ontem", "2024-05-01T12:10:00Z", ""},
  };
  // 14:10+02:00 is 12:10Z, later than the cursor, so the result is 12:05. An earlier or unreadable
  // clock leaves the cursor's 11:55. An empty or unreadable cursor gives "" whatever the clock
  // says.
  for (const auto& c : cases) {
    EXPECT_EQ(CursorForQuery(c.stored, c.server_time, std::chrono::minutes(5)), c.want)
        << c.stored << " / " << c.server_time;
  }
}

// The participant's own event_id differs from the "ev1" passed to ToRecord, so the record's
// EventID shows the pulled event is used.
ManifestParticipant Participant(std::string phone, std::string custom) {
  ManifestParticipant p;
  p.id = "p1";
  p.event_id = "other-event";
  p.name = "Ana Souza";
  p.phone = std::move(phone);
  p.custom_fields = std::move(custom);
  return p;
}

TEST(ToRecord, PhoneFallsBackToTheCustomFields) {
  struct Case {
    std::string phone, custom, want;
  } cases[] = {
      {"", R"({"celular":"  11 99999-0000 "})", "11 99999-0000"},
      {"", R"({"telefone":11999990000,"whatsapp":"21 8888"})", "21 8888"},  // a number is skipped
      {"", R"({"phone":"   ","mobile":"31 7777"})", "31 7777"},            // a blank text is skipped
      {"", R"({"Phone":"1"})", ""},                                          // keys are exact
      {"", R"(["phone"])", ""},
      {"0800", R"({"celular":"11"})", "0800"},                               // `phone` wins
      {"", "", ""},
  };
  // The cases cover numbers and blank texts being skipped, keys matched exactly, a JSON array
  // yielding nothing, and an explicit phone beating every custom field.
  for (const auto& c : cases) {
    auto r = ToRecord("ev1", Participant(c.phone, c.custom));
    EXPECT_EQ(r.Phone, c.want) << c.custom;
  }
}

TEST(ToRecord, CopiesTheRestAndUsesThePulledEvent) {
  // "null" custom fields become "{}", and the check-in time keeps its .25 seconds through parsing
  // and formatting.
  ManifestParticipant p = Participant("", "null");
  p.checked_in = 1;
  p.checkin_at = "2024-05-01T12:00:00.25Z";
  p.aliases = {"ALT-1"};
  auto r = ToRecord("ev1", std::move(p));
  EXPECT_EQ(r.EventID, "ev1");
  EXPECT_EQ(r.CustomFields, "{}");
  EXPECT_TRUE(r.CheckedIn);
  ASSERT_TRUE(r.CheckinAt);
  EXPECT_EQ(common::RFC3339Nano(*r.CheckinAt), "2024-05-01T12:00:00.25Z");
  EXPECT_EQ(r.Aliases, std::vector<std::string>{"ALT-1"});

  ManifestParticipant q = Participant("", R"({"a":1})");
  // checked_in 2 is not 1, so not checked in; "logo mais" is no time, so CheckinAt stays empty;
  // non-empty custom fields are kept as given.
  q.checked_in = 2;
  q.checkin_at = "logo mais";
  auto s = ToRecord("ev1", std::move(q));
  EXPECT_FALSE(s.CheckedIn);
  EXPECT_FALSE(s.CheckinAt);
  EXPECT_EQ(s.CustomFields, R"({"a":1})");
}

}  // namespace
}  // namespace cloud
