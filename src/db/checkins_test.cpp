/*
 * Tests the check-in path of the local store: one winner among concurrent claims and a typed
 * refusal for the rest, full rollback when the badge job fails, reprint counts with the first
 * check-in time, the revision rule between uploads and prints, and the pending list's filtering
 * and limit. Each test starts with participants p1 and p2 in event ev1.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/store.h"
#include "db/store_testing.h"

namespace db {
namespace {

using testing::Person;
using namespace std::chrono_literals;

class CheckIns : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(S().UpsertParticipants("ev1", {Person("p1", "Q1"), Person("p2", "Q2")}));
  }
  ParticipantRecord P(const std::string& id) { return S().GetParticipant(id).value(); }
  CheckInResult CheckInWithJob(const std::string& id) {
    NewJob badge{"CHECKIN", "lp", "^XA^XZ"};
    auto r = S().CheckIn(P(id), "end-1", &badge);
    EXPECT_TRUE(r) << r.error().Text();
    return *r;
  }
  Time ReadAt(const std::string& chk) {
    auto text = R().One("SELECT checkin_time FROM pending_checkins WHERE id = '" + chk + "'");
    return common::ParseTS(text).value_or(Time{});
  }
  std::string Row(const std::string& chk) {
    // Renders a pending row as print_status|synced|rev, for example PENDING|0|0 for a fresh
    // check-in.
    return R().One("SELECT print_status || '|' || synced || '|' || rev FROM pending_checkins WHERE id = '" + chk + "'");
  }
};

TEST_F(CheckIns, SecondCheckInReturnsTheStoredParticipantAndFirstJob) {
  auto first = CheckInWithJob("p1");
  EXPECT_TRUE(first.Participant.CheckedIn);
  ASSERT_TRUE(first.Participant.CheckinAt);
  ASSERT_TRUE(first.Job);
  EXPECT_EQ(first.Job->CheckinID, first.CheckinID);
  EXPECT_EQ(first.Job->ParticipantID, "p1");
  EXPECT_EQ(Row(first.CheckinID), "PENDING|0|0");

  NewJob badge{"CHECKIN", "lp", "^XA^XZ"};
  auto second = S().CheckIn(P("p1"), "end-1", &badge);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "participante já realizou check-in");
  // The typed payload must be present; null here would mean some other failure.
  const auto* already = common::As<AlreadyCheckedInError>(second.error());
  ASSERT_NE(already, nullptr);
  EXPECT_TRUE(already->Participant.CheckedIn);
  EXPECT_EQ(already->Participant.CheckinAt, first.Participant.CheckinAt);
  ASSERT_TRUE(already->LastJob);
  EXPECT_EQ(already->LastJob->ID, first.Job->ID);
  // The refused attempt added neither a pending row nor a job.
  EXPECT_EQ(R().Int("SELECT count(*) FROM pending_checkins"), 1);
  EXPECT_EQ(R().Int("SELECT count(*) FROM print_jobs"), 1);

  auto unknown = S().CheckIn(Person("ghost", "QG"), "end-1", nullptr);
  EXPECT_TRUE(common::Is(unknown.error(), ErrNotFound));
}

TEST_F(CheckIns, WithoutJobTheCheckInStaysPending) {
  auto r = S().CheckIn(P("p2"), "end-1", nullptr);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Job);
  EXPECT_EQ(Row(r->CheckinID), "PENDING|0|0");
  EXPECT_EQ(R().Int("SELECT count(*) FROM print_jobs"), 0);
}

TEST_F(CheckIns, AFailingBadgeLeavesNothingBehind) {
  // The trigger aborts every job insert, so the check-in fails after its claim and pending row
  // were written, and both must be undone.
  R().Exec("CREATE TRIGGER no_jobs BEFORE INSERT ON print_jobs BEGIN SELECT RAISE(ABORT, 'falha simulada'); END");
  NewJob badge{"CHECKIN", "lp", "^XA^XZ"};
  auto r = S().CheckIn(P("p1"), "end-1", &badge);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("falha simulada"), std::string::npos);
  EXPECT_FALSE(P("p1").CheckedIn);
  EXPECT_EQ(R().Int("SELECT count(*) FROM pending_checkins"), 0);
  // Because the claim was rolled back, the participant is still not checked in and the reprint is
  // refused.
  auto rp = S().Reprint(P("p1"), "end-1", badge);
  EXPECT_TRUE(common::Is(rp.error(), ErrNotCheckedIn));
}

TEST_F(CheckIns, ExactlyOneOfManyConcurrentCheckInsWins) {
  auto p = P("p1");
  std::atomic<int> ok{0}, already{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      NewJob badge{"CHECKIN", "lp", "^XA^XZ"};
      auto r = S().CheckIn(p, "end-1", &badge);
      if (r) ++ok;
      else if (common::As<AlreadyCheckedInError>(r.error())) ++already;
    });
  // Destroying the jthreads joins them, so every attempt has finished before the counts are read.
  threads.clear();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(already, 7);
  EXPECT_EQ(R().Int("SELECT count(*) FROM pending_checkins"), 1);
  EXPECT_EQ(R().Int("SELECT count(*) FROM print_jobs"), 1);
}

TEST_F(CheckIns, ReprintsReportTheFirstTimeAndCount) {
  ASSERT_TRUE(S().CheckIn(P("p1"), "end-1", nullptr));
  // A fixed first time lets the test compare the exact text copied into each reprint row.
  R().Exec("UPDATE offline_participants SET checkin_at = '2024-05-01T10:00:00.000000000Z' WHERE id = 'p1'");
  for (int n = 1; n <= 2; ++n) {
    auto j = S().Reprint(P("p1"), "end-1", NewJob{"REPRINT", "lp", "^XA^XZ"});
    ASSERT_TRUE(j) << j.error().Text();
    EXPECT_EQ(R().One("SELECT checkin_time || '|' || reprint_count FROM pending_checkins WHERE id = '" + j->CheckinID +
                      "'"),
              "2024-05-01T10:00:00.000000000Z|" + std::to_string(n));
  }
  EXPECT_EQ(P("p1").ReprintCount, 2);
  // A missing first time reports the reprint's own time.
  R().Exec("UPDATE offline_participants SET checkin_at = NULL WHERE id = 'p1'");
  auto before = common::Now();
  auto j = S().Reprint(P("p1"), "end-1", NewJob{"REPRINT", "lp", "x"});
  ASSERT_TRUE(j);
  auto at = ReadAt(j->CheckinID);
  // With checkin_at NULL the row falls back to the reprint's own time, so it cannot be earlier
  // than before.
  EXPECT_GE(at, before);
  EXPECT_TRUE(common::Is(S().Reprint(Person("ghost", "QG"), "e", {}).error(), ErrNotFound));
}

TEST_F(CheckIns, RevisionRule) {
  auto a = CheckInWithJob("p1");
  auto rows = S().PendingCheckinsForEvent("ev1", 0).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Rev, 0);
  // The badge prints while the upload of revision 0 is in flight: the verdict is ignored.
  ASSERT_TRUE(S().MarkJobDone(a.Job->ID, ""));
  ASSERT_TRUE(S().ApplySyncAcks({SyncAck{a.CheckinID, 0, 1, ""}}));
  rows = S().PendingCheckinsForEvent("ev1", 0).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PrintStatus, "SUCCESS");
  EXPECT_EQ(rows[0].Rev, 1);
  ASSERT_TRUE(S().ApplySyncAcks({SyncAck{a.CheckinID, 1, 1, ""}}));
  EXPECT_EQ(Row(a.CheckinID), "SUCCESS|1|1");

  // An accepted row whose job is retried and prints again goes up again.
  ASSERT_TRUE(S().MarkJobAttemptFailed(a.Job->ID, "sem papel", false, common::Now()));
  EXPECT_EQ(Row(a.CheckinID), "SUCCESS|1|1");  // a failed attempt without giving up changes nothing
  // Giving up sets ERROR, clears synced and raises rev, so the already accepted row is queued
  // again.
  ASSERT_TRUE(S().MarkJobAttemptFailed(a.Job->ID, "sem papel", true, common::Now()));
  EXPECT_EQ(Row(a.CheckinID), "ERROR|0|2");
  ASSERT_TRUE(S().RetryJob(a.Job->ID));
  ASSERT_TRUE(S().MarkJobDone(a.Job->ID, ""));
  // The retried print is another change: rev 3, still unsynced.
  EXPECT_EQ(Row(a.CheckinID), "SUCCESS|0|3");

  // A rejected row stays rejected until reset.
  auto b = CheckInWithJob("p2");
  ASSERT_TRUE(S().ApplySyncAcks({SyncAck{b.CheckinID, 0, 2, "  evento encerrado \n"}}));
  ASSERT_TRUE(S().MarkJobDone(b.Job->ID, ""));
  // A print after rejection raises rev but leaves synced at 2, so the row is not listed again.
  EXPECT_EQ(Row(b.CheckinID), "SUCCESS|2|1");
  EXPECT_EQ(R().One("SELECT sync_error FROM pending_checkins WHERE id = '" + b.CheckinID + "'"), "evento encerrado");
  // Only the one rejected row is reset, and its rev goes from 1 to 2.
  EXPECT_EQ(S().ResetRejectedCheckins().value(), 1);
  EXPECT_EQ(Row(b.CheckinID), "SUCCESS|0|2");
  EXPECT_EQ(R().One("SELECT sync_error FROM pending_checkins WHERE id = '" + b.CheckinID + "'"), "");
}

TEST_F(CheckIns, PendingListSkipsWaitingWalkUpsAndLimits) {
  std::vector<ParticipantRecord> many;
  for (int i = 0; i < 105; ++i) many.push_back(Person("m" + std::to_string(i), "QM" + std::to_string(i)));
  ASSERT_TRUE(S().UpsertParticipants("ev1", many));
  for (const auto& p : many) ASSERT_TRUE(S().CheckIn(p, "end-1", nullptr));
  ASSERT_TRUE(S().CreateRegistration(Person("tmp-1", "QL-OFF-1"), "end-1", "{}"));
  ASSERT_TRUE(S().CheckIn(P("tmp-1"), "end-1", nullptr));
  // A registration with a NULL id must not hide the other check-ins; the full list below still
  // holds all 105.
  R().Exec("INSERT INTO pending_registrations(id, event_id, endpoint_id, payload) VALUES(NULL, 'ev1', 'e', '{}')");
  // Limit 0 falls back to 100 of the 105 eligible rows, and the empty event id matches every
  // event.
  auto rows = S().PendingCheckinsForEvent("", 0).value();
  EXPECT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[0].ParticipantID, "m0");
  auto all = S().PendingCheckinsForEvent("ev1", 500).value();
  EXPECT_EQ(all.size(), 105u);
  // tmp-1's registration is still unsynced, so its check-in is held back.
  for (const auto& r : all) EXPECT_NE(r.ParticipantID, "tmp-1");
  EXPECT_TRUE(S().PendingCheckinsForEvent("ev2", 0).value().empty());
}

}  // namespace
}  // namespace db
