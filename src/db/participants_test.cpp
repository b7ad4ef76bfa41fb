/*
 * Exercises the participant operations of the local store end to end: manifest upserts and the
 * lookup columns they derive, the rules that keep a local check-in and skip unchanged rows, QR
 * codes moving between holders, blank-code refusal, deletion in runs of ids, pruning that spares
 * rows waiting for upload, and the counters. Each test builds records with Person from an id, a QR
 * code and, when given, an event id, writes them through the store, then reads the raw tables to
 * check what was actually stored.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/log.h"
#include "db/store.h"
#include "db/store_testing.h"

namespace db {
namespace {

using testing::Person;
using namespace std::chrono_literals;

class Participants : public testing::StoreTest {
 protected:
  // Fails the test when the upsert returns an error, yet still hands back a zeroed result so the
  // caller's own checks run and report too.
  UpsertResult Upsert(const std::vector<ParticipantRecord>& page, const std::string& event = "ev1") {
    auto r = S().UpsertParticipants(event, page);
    EXPECT_TRUE(r) << r.error().Text();
    return r.value_or(UpsertResult{});
  }
  // Any error from GetParticipant, not found or otherwise, reads as absent.
  bool Exists(const std::string& id) { return static_cast<bool>(S().GetParticipant(id)); }
};

TEST_F(Participants, UpsertStoresEveryFieldAndTheLookupColumns) {
  auto p = Person("p1", " qr-ab ");
  p.Email = " Ana@Example.COM ";
  p.Phone = "+55 (11) 98765-4321";
  p.Document = "123.456.789-01";
  p.Company = "ACME";
  p.JobTitle = "Diretora";
  p.Aliases = {"old-1"};
  auto r = Upsert({p});
  EXPECT_EQ(r.Applied, 1);
  EXPECT_EQ(r.Failed, 0);
  auto got = S().GetParticipant("p1").value();
  // The padded lower-case code is stored exactly as given; only qr_norm is trimmed and
  // upper-cased.
  EXPECT_EQ(got.QRCode, " qr-ab ");
  EXPECT_EQ(got.Company, "ACME");
  // An empty CustomFields is stored as "{}".
  EXPECT_EQ(got.CustomFields, "{}");
  EXPECT_FALSE(got.CheckedIn);
  EXPECT_FALSE(got.CheckinAt);
  // Each lookup column comes from its source: " qr-ab " gives QR-AB, "123.456.789-01" keeps its 11
  // digits, the e-mail is trimmed and lower-cased, and the phone keeps its 13 digits.
  EXPECT_EQ(R().One("SELECT qr_norm || '|' || doc_digits || '|' || email_norm || '|' || phone_digits "
                    "FROM offline_participants"),
            "QR-AB|12345678901|ana@example.com|5511987654321");
  // Aliases are normalised like QR codes, so old-1 is stored as OLD-1.
  EXPECT_EQ(R().One("SELECT code || '>' || participant_id FROM participant_aliases"), "OLD-1>p1");
  EXPECT_TRUE(common::Is(S().GetParticipant("nobody").error(), ErrNotFound));
}

TEST_F(Participants, CloudNeverUndoesALocalCheckIn) {
  Upsert({Person("here", "Q1"), Person("cloud", "Q2")});
  ASSERT_TRUE(S().CheckIn(S().GetParticipant("here").value(), "end-1", nullptr));
  auto localAt = S().GetParticipant("here")->CheckinAt;
  // The cloud's own check-in time, an hour back, must be stored as sent.
  auto cloudAt = common::Now() - 1h;
  auto here = Person("here", "Q1");  // the cloud still says "not checked in"
  auto cloud = Person("cloud", "Q2");
  cloud.CheckedIn = true;
  cloud.CheckinAt = cloudAt;
  // Both rows come again in one page: the local check-in keeps its first time, while the other row
  // takes the cloud's check-in with its time.
  Upsert({here, cloud});
  auto h = S().GetParticipant("here").value();
  EXPECT_TRUE(h.CheckedIn);
  EXPECT_EQ(h.CheckinAt, localAt);
  auto c = S().GetParticipant("cloud").value();
  EXPECT_TRUE(c.CheckedIn);
  EXPECT_EQ(c.CheckinAt, cloudAt);
}

// A row that comes again as stored is not written (its update time stays) and not counted;
// any one field that differs, a cloud check-in or a new alias makes it a write.
TEST_F(Participants, RowReceivedAsStoredIsNotWritten) {
  auto base = [] {
    auto p = Person("p1", "Q1");
    p.Email = "ana@example.com";
    p.Phone = "+55 11 98765-4321";
    p.Aliases = {"A1"};
    return p;
  };
  struct Case {
    const char* name;
    std::function<void(ParticipantRecord&)> edit;
    int64_t applied;
    // Defaults to whether the case counts as applied; the new-alias case overrides it because only
    // the alias table changes, not the participant row.
    bool rowWritten = applied > 0;
  } cases[] = {
      {"as stored", [](ParticipantRecord&) {}, 0},
      {"name", [](ParticipantRecord& p) { p.Name += "!"; }, 1},
      {"document", [](ParticipantRecord& p) { p.Document = "999"; }, 1},
      {"category", [](ParticipantRecord& p) { p.Category = "VIP"; }, 1},
      {"qr code case", [](ParticipantRecord& p) { p.QRCode = "q1"; }, 1},
      {"company", [](ParticipantRecord& p) { p.Company = "ACME"; }, 1},
      {"job title", [](ParticipantRecord& p) { p.JobTitle = "Diretora"; }, 1},
      {"custom fields", [](ParticipantRecord& p) { p.CustomFields = R"({"a":1})"; }, 1},
      {"email", [](ParticipantRecord& p) { p.Email = "Ana@example.com"; }, 1},
      {"phone", [](ParticipantRecord& p) { p.Phone = "+55 11 98765-4320"; }, 1},
      {"checked in by the cloud", [](ParticipantRecord& p) {
         p.CheckedIn = true;
         p.CheckinAt = common::Now();
       }, 1},
      {"new alias", [](ParticipantRecord& p) { p.Aliases.push_back("A2"); }, 1, false},
      {"alias dropped", [](ParticipantRecord& p) { p.Aliases.clear(); }, 0},  // aliases are only added
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are emptied so each case starts from one fresh row and one fresh alias.
    R().Exec("DELETE FROM offline_participants; DELETE FROM participant_aliases");
    ASSERT_EQ(Upsert({base()}).Applied, 1);
    // The update time is set back to a fixed past value, so any write, which stamps
    // CURRENT_TIMESTAMP, shows as a different value.
    R().Exec("UPDATE offline_participants SET updated_at = '2000-01-01 00:00:00'");
    auto p = base();
    c.edit(p);
    EXPECT_EQ(Upsert({p}).Applied, c.applied);
    EXPECT_EQ(R().One("SELECT updated_at <> '2000-01-01 00:00:00' FROM offline_participants"),
              c.rowWritten ? "1" : "0");
  }
  // Checked in here and sent again by the cloud as not checked in: nothing to write either.
  R().Exec("DELETE FROM offline_participants; DELETE FROM participant_aliases");
  Upsert({base()});
  ASSERT_TRUE(S().CheckIn(S().GetParticipant("p1").value(), "end-1", nullptr));
  R().Exec("UPDATE offline_participants SET updated_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(Upsert({base()}).Applied, 0);
  EXPECT_TRUE(S().GetParticipant("p1")->CheckedIn);
  // The untouched update time shows the row was skipped, not rewritten with equal values.
  EXPECT_EQ(R().One("SELECT updated_at FROM offline_participants"), "2000-01-01 00:00:00");
}

TEST_F(Participants, UpsertKeepsEventReprintCountAndStorageOrder) {
  Upsert({Person("a", "QA"), Person("b", "QB")});
  // reprint_count is not among the upsert's columns, so a later upsert must leave it as set here.
  R().Exec("UPDATE offline_participants SET reprint_count = 3 WHERE id = 'a'");
  // The rowid is read so the later update can be shown to happen in place rather than as a delete
  // and an insert.
  auto rowid = R().One("SELECT rowid FROM offline_participants WHERE id = 'a'");
  // The same id arriving for another event keeps its stored event, since the conflict update never
  // sets event_id.
  auto moved = Person("a", "QA", "other-event");
  moved.Name = "Novo Nome";
  Upsert({moved});
  auto a = S().GetParticipant("a").value();
  EXPECT_EQ(a.Name, "Novo Nome");
  EXPECT_EQ(a.EventID, "ev1");
  EXPECT_EQ(a.ReprintCount, 3);
  EXPECT_EQ(R().One("SELECT rowid FROM offline_participants WHERE id = 'a'"), rowid);
  // A record with an empty event id takes the event passed to the call.
  auto noEvent = Person("c", "QC", "");
  Upsert({noEvent}, "ev9");
  EXPECT_EQ(S().GetParticipant("c")->EventID, "ev9");
}

TEST_F(Participants, QRCodeHolders) {
  // The old holder neither in the page nor waiting for upload gives the code up with its aliases.
  auto a = Person("a", "SHARED");
  a.Aliases = {"A-OLD"};
  Upsert({a});
  // b takes SHARED from a, which is neither in b's page nor a walk-up waiting for upload, so a and
  // its alias are deleted before b's upsert is retried.
  auto r = Upsert({Person("b", "SHARED")});
  EXPECT_EQ(r.Applied, 1);
  EXPECT_FALSE(Exists("a"));
  EXPECT_EQ(R().Int("SELECT count(*) FROM participant_aliases"), 0);

  // A holder in the same page keeps it; the newcomer is refused, the rest of the page kept.
  auto page = Upsert({Person("c", "SHARED"), Person("b", "SHARED"), Person("d", "QD")});
  EXPECT_EQ(page.Applied, 1);  // d (b comes as stored)
  EXPECT_EQ(page.Failed, 1);
  ASSERT_TRUE(page.FirstErr);
  // c comes first and finds the holder b in the same page, so c is refused and its constraint
  // error is wrapped with its id and name.
  EXPECT_TRUE(page.FirstErr->Text().starts_with("participante c (Nome c): UNIQUE constraint failed"))
      << page.FirstErr->Text();
  EXPECT_TRUE(Exists("b"));
  EXPECT_TRUE(Exists("d"));
  EXPECT_FALSE(Exists("c"));

  // A walk-up registration waiting for upload keeps its code.
  auto walkup = Person("tmp-1", "QL-OFF-1");
  ASSERT_TRUE(S().CreateRegistration(walkup, "end-1", "{}"));
  // e is refused because QRHolder skips tmp-1, a registration still waiting for upload, so the
  // constraint error stands.
  auto w = Upsert({Person("e", "QL-OFF-1")});
  EXPECT_EQ(w.Failed, 1);
  EXPECT_TRUE(Exists("tmp-1"));
}

TEST_F(Participants, BlankQRCodesAreRefusedAndLogged) {
  // Even this first blank code is refused, so a is never stored.
  Upsert({Person("a", "")});
  // Logs are captured only from here, for the page holding b and c.
  common::LogCapture logs;
  auto r = Upsert({Person("b", "  "), Person("c", "QC")});
  EXPECT_EQ(r.Applied, 1);
  EXPECT_EQ(r.Failed, 1);
  ASSERT_TRUE(r.FirstErr);
  // Two spaces count as blank once trimmed, so b gets the same refusal as an empty code.
  EXPECT_EQ(r.FirstErr->Text(), "participante b (Nome b): código QR vazio");
  EXPECT_TRUE(logs.Contains("[LocalDB] Participante b (Nome b) recusado: código QR vazio."));
  EXPECT_FALSE(Exists("a"));
  EXPECT_FALSE(Exists("b"));
}

TEST_F(Participants, DeleteInRunsOfFiveHundred) {
  // An empty id list returns 0 before any write is made.
  EXPECT_EQ(S().DeleteParticipants("ev1", {}).value(), 0);
  std::vector<ParticipantRecord> page;
  std::vector<std::string> ids;
  // 1001 ids are deleted in runs of 500, 500 and 1, so both run boundaries and the short last run
  // are exercised.
  for (int i = 0; i < 1001; ++i) {
    auto p = Person("p" + std::to_string(i), "Q" + std::to_string(i));
    p.Aliases = {"A" + std::to_string(i)};
    page.push_back(p);
    ids.push_back(p.ID);
  }
  page.push_back(Person("keep", "QK"));
  // p0x belongs to ev2, so passing its id along with ev1 must leave it in place.
  page.push_back(Person("p0x", "QX", "ev2"));
  Upsert(page);
  ids.push_back("p0x");  // another event: untouched
  // Only the 1001 ev1 participants count; deleted aliases are not counted.
  EXPECT_EQ(S().DeleteParticipants("ev1", ids).value(), 1001);
  EXPECT_EQ(R().Int("SELECT count(*) FROM offline_participants"), 2);
  // Every alias went with its participant; keep and p0x had none.
  EXPECT_EQ(R().Int("SELECT count(*) FROM participant_aliases"), 0);
}

TEST_F(Participants, PruneKeepsWaitingUploads) {
  Upsert({Person("listed", "Q1"), Person("gone", "Q2"), Person("checked", "Q3"), Person("other", "Q4", "ev2")});
  ASSERT_TRUE(S().CreateRegistration(Person("walkup", "Q5"), "end-1", "{}"));
  // checked gets an unsynced check-in and walkup an unsynced registration, and both protect them
  // from pruning.
  ASSERT_TRUE(S().CheckIn(S().GetParticipant("checked").value(), "end-1", nullptr));
  // A NULL id among the registrations must not hide anything.
  R().Exec("INSERT INTO pending_registrations(id, event_id, endpoint_id, payload) VALUES(NULL, 'ev1', 'e', '{}')");
  // Only gone is unlisted, in ev1 and unprotected; other is unlisted too but belongs to ev2.
  EXPECT_EQ(S().PruneParticipantsExcept("ev1", {"listed"}).value(), 1);
  EXPECT_FALSE(Exists("gone"));
  for (const char* id : {"listed", "checked", "walkup", "other"}) EXPECT_TRUE(Exists(id)) << id;
}

TEST_F(Participants, PruneRemovesEveryUnlistedParticipantInRuns) {
  // More unlisted participants than one run of ids holds, one of them with a check-in waiting,
  // and other events' participants that are not listed either.
  std::vector<ParticipantRecord> page;
  // The 1100 gone ids and 600 ev2 ids make 1699 unlisted ids, checked in four runs of at most 500.
  for (int i = 0; i < 1100; ++i) page.push_back(Person("gone-" + std::to_string(i), "QG" + std::to_string(i)));
  page.push_back(Person("listed", "QL"));
  for (int i = 0; i < 600; ++i) page.push_back(Person("other-" + std::to_string(i), "QO" + std::to_string(i), "ev2"));
  Upsert(page);
  // A pending check-in protects gone-700, so 1099 of the 1100 are removed.
  ASSERT_TRUE(S().CheckIn(S().GetParticipant("gone-700").value(), "end-1", nullptr));
  EXPECT_EQ(S().PruneParticipantsExcept("ev1", {"listed"}).value(), 1099);
  EXPECT_EQ(R().Int("SELECT count(*) FROM offline_participants WHERE event_id = 'ev1'"), 2);
  EXPECT_TRUE(Exists("gone-700"));
  // ev2 rows are among the unlisted ids, but the event filter keeps every one of them.
  EXPECT_EQ(R().Int("SELECT count(*) FROM offline_participants WHERE event_id = 'ev2'"), 600);
  // Only ev2 ids are unlisted now and none of them is in ev1, so nothing is deleted.
  EXPECT_EQ(S().PruneParticipantsExcept("ev1", {"listed", "gone-700"}).value(), 0);
}

TEST_F(Participants, Stats) {
  Upsert({Person("a", "Q1"), Person("b", "Q2"), Person("c", "Q3", "ev2")});
  ASSERT_TRUE(S().CheckIn(S().GetParticipant("a").value(), "end-1", nullptr));
  // Walk-up registrations also add participant rows, which is why the total below is five.
  ASSERT_TRUE(S().CreateRegistration(Person("w1", "Q4"), "end-1", "{}"));
  ASSERT_TRUE(S().CreateRegistration(Person("w2", "Q5"), "end-1", "{}"));
  ASSERT_TRUE(S().RegistrationError("w2", "falhou"));
  auto j = S().EnqueueJob(NewJob{"TEST", "lp", "x"}).value();
  S().EnqueueJob(NewJob{"TEST", "lp", "x"});
  // One of the two jobs ends failed while the other stays queued.
  ASSERT_TRUE(S().MarkJobAttemptFailed(j.ID, "sem papel", true, common::Now()));
  auto s = S().GetStats().value();
  // Counts span every event: a, b, c and the two walk-ups.
  EXPECT_EQ(s.TotalParticipants, 5);
  EXPECT_EQ(s.TotalCheckedIn, 1);
  EXPECT_EQ(s.PendingRegistrations, 2);
  EXPECT_EQ(s.RegistrationErrors, 1);
  // The check-in of a is the one waiting for sync.
  EXPECT_EQ(s.PendingSync, 1);
  EXPECT_EQ(s.SyncRejected, 0);
  EXPECT_EQ(s.JobsQueued, 1);
  EXPECT_EQ(s.JobsPrinting, 0);
  EXPECT_EQ(s.JobsFailed, 1);
}

}  // namespace
}  // namespace db
