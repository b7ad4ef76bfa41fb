/*
 * Tests walk-up registrations from upload queue to cloud confirmation. Each test starts with one
 * temporary participant, tmp-1 in ev1, registered for endpoint end-1 and checked in with a badge.
 * That leaves one pending registration, one pending check-in and one print job, all naming tmp-1.
 * The tests then check the queue, error recording, the move under a cloud id with its alias, the
 * merge with a manifest row, rejected acknowledgements, and the duplicate lookup by e-mail or
 * document.
 */
#include <gtest/gtest.h>

#include "db/store.h"
#include "db/store_testing.h"

namespace db {
namespace {

using testing::Person;

class Registrations : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto walkup = Person("tmp-1", "QL-OFF-1");
    walkup.Email = "novo@example.com";
    walkup.Document = "111.222.333-44";
    ASSERT_TRUE(S().CreateRegistration(walkup, "end-1", R"({"name":"Nome tmp-1"})"));
    NewJob badge{"CHECKIN", "lp", "^XA^XZ"};
    // Checking in with a badge creates the pending_checkins and print_jobs rows that confirmation
    // must re-point.
    auto r = S().CheckIn(S().GetParticipant("tmp-1").value(), "end-1", &badge);
    ASSERT_TRUE(r);
    checkin_ = *r;
  }
  // The registration as the cloud accepted it.
  ParticipantRecord Cloud(const std::string& id, const std::string& qr) {
    auto p = Person(id, qr);
    p.Email = "novo@example.com";
    return p;
  }
  CheckInResult checkin_;
};

TEST_F(Registrations, WaitForUploadWithTheirErrors) {
  auto pending = S().PendingRegistrations("ev1", "end-1", 100).value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].ID, "tmp-1");
  EXPECT_EQ(pending[0].Payload, R"({"name":"Nome tmp-1"})");
  EXPECT_TRUE(S().PendingRegistrations("ev1", "end-2", 100).value().empty());
  ASSERT_TRUE(S().RegistrationError("tmp-1", "HTTP 500"));
  EXPECT_EQ(S().GetStats()->RegistrationErrors, 1);
  // A second registration with the same temporary QR code keeps nothing.
  EXPECT_FALSE(S().CreateRegistration(Person("tmp-2", "QL-OFF-1"), "end-1", "{}"));
  EXPECT_FALSE(S().GetParticipant("tmp-2"));
  EXPECT_EQ(S().PendingRegistrations("ev1", "end-1", 100)->size(), 1u);
}

// The cloud assigned its own id and kept the offline QR code.
TEST_F(Registrations, ConfirmationUnderTheCloudIdKeepingTheOfflineCode) {
  ASSERT_TRUE(S().ConfirmRegistration("tmp-1", Cloud("cloud-9", "QL-OFF-1"))) ;
  // After the move, the temporary id is gone entirely; only the cloud id answers.
  EXPECT_TRUE(common::Is(S().GetParticipant("tmp-1").error(), ErrNotFound));
  auto p = S().GetParticipant("cloud-9").value();
  EXPECT_TRUE(p.CheckedIn);
  EXPECT_EQ(p.CheckinAt, checkin_.Participant.CheckinAt);
  EXPECT_EQ(R().One("SELECT participant_id FROM pending_checkins"), "cloud-9");
  EXPECT_EQ(R().One("SELECT participant_id FROM print_jobs"), "cloud-9");
  // A lower-case scan of the old badge code resolves through the alias to the cloud row.
  EXPECT_EQ(S().ResolveParticipantForEvent("ev1", "ql-off-1")->ID, "cloud-9");
  EXPECT_TRUE(S().PendingRegistrations("ev1", "end-1", 100)->empty());
  auto up = S().PendingCheckinsForEvent("ev1", 0).value();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].ParticipantID, "cloud-9");
}

// The manifest delivered cloud-9 with its own QR code before the acknowledgement. The merge keeps
// that code and adds the check-in, and both the badge code and the manifest code resolve.
TEST_F(Registrations, ConfirmationMergesWithARowTheManifestBrought) {
  ASSERT_TRUE(S().UpsertParticipants("ev1", {Cloud("cloud-9", "QR-CLOUD-9")}));
  ASSERT_TRUE(S().ConfirmRegistration("tmp-1", Cloud("cloud-9", "QR-CLOUD-9")));
  auto p = S().GetParticipant("cloud-9").value();
  EXPECT_TRUE(p.CheckedIn);
  EXPECT_EQ(p.QRCode, "QR-CLOUD-9");
  EXPECT_EQ(S().ResolveParticipantForEvent("ev1", "QL-OFF-1")->ID, "cloud-9");
  EXPECT_EQ(S().ResolveParticipantForEvent("ev1", "QR-CLOUD-9")->ID, "cloud-9");
}

TEST_F(Registrations, ConfirmationUnderTheSameIdOnlyMarksItSynced) {
  ASSERT_TRUE(S().ConfirmRegistration("tmp-1", Cloud("tmp-1", "QL-OFF-1")));
  EXPECT_TRUE(S().GetParticipant("tmp-1"));
  EXPECT_TRUE(S().PendingRegistrations("ev1", "end-1", 100)->empty());
  // The same id means no move, so no alias is written.
  EXPECT_EQ(R().Int("SELECT count(*) FROM participant_aliases"), 0);
}

TEST_F(Registrations, InvalidAcknowledgementsChangeNothing) {
  auto noID = Cloud("", "QL-OFF-1");
  auto otherEvent = Cloud("cloud-9", "QL-OFF-1");
  otherEvent.EventID = "ev2";
  for (const auto& p : {noID, otherEvent}) {
    auto s = S().ConfirmRegistration("tmp-1", p);
    ASSERT_FALSE(s);
    EXPECT_TRUE(common::Is(s.error(), ErrInvalidAck));
    EXPECT_EQ(s.error().Text(), "invalid registration acknowledgement");
  }
  EXPECT_EQ(S().PendingRegistrations("ev1", "end-1", 100)->size(), 1u);
  // An unknown temporary id surfaces ReadTemp's ErrNoRows.
  EXPECT_TRUE(common::Is(S().ConfirmRegistration("tmp-x", Cloud("c", "Q")).error(), ErrNoRows));
}

TEST_F(Registrations, Exists) {
  struct Case {
    const char* event;
    const char* email;
    const char* document;
    bool want;
  };
  const Case cases[] = {
      {"ev1", "novo@example.com", "", true},
      {"ev1", " NOVO@example.com ", "", true},
      {"ev1", "", "11122233344", true},
      {"ev1", "", "", false},
      {"ev1", "   ", "abc", false},  // nothing left after normalising: no match on empty columns
      {"ev1", "outro@example.com", "999", false},
      {"ev2", "novo@example.com", "11122233344", false},
  };
  // A participant with an empty e-mail shows that blank input never matches empty columns.
  ASSERT_TRUE(S().UpsertParticipants("ev1", {Person("blank", "QB")}));  // empty e-mail, doc "doc-blank"
  for (const auto& c : cases)
    EXPECT_EQ(S().RegistrationExists(c.event, c.email, c.document).value(), c.want)
        << c.event << " " << c.email << " " << c.document;
}

}  // namespace
}  // namespace db
