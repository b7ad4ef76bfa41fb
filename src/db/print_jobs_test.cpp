/*
 * Tests the print queue's store methods against a real store from `StoreTest`. The fixture's
 * `Enqueue` adds a job, and `InStatus` moves a fresh job to a given status using only the store's
 * own calls: claim, done, give up or cancel. The tests cover claim order and due times, a table of
 * status transitions, unknown ids, error marking, crash recovery and purging, status filters and
 * limits, prepared-statement reuse, cloud orders, jobs following the default printer, and a
 * database created with an older table layout.
 */
#include <gtest/gtest.h>

#include "db/store.h"
#include "db/store_testing.h"

namespace db {
namespace {

using namespace std::chrono_literals;

class PrintJobs : public testing::StoreTest {
 protected:
  // Every job gets the same ZPL payload. The printer and kind default to a TCP target and "TEST".
  PrintJob Enqueue(const std::string& printer = "tcp://127.0.0.1:9100", const std::string& kind = "TEST") {
    auto j = S().EnqueueJob(NewJob{kind, printer, "^XA^XZ"});
    EXPECT_TRUE(j) << j.error().Text();
    return *j;
  }
  std::string Status(const std::string& id) { return S().GetJob(id).value().Status; }
  // Puts a job into `status` through the store's own transitions.
  PrintJob InStatus(const std::string& status) {
    // Each status gets its own printer, "p-<status>", so `ClaimNextJob` below picks this job and
    // not one left from an earlier call.
    auto j = Enqueue("p-" + status);
    auto now = common::Now();
    // PRINTING and DONE both need a claim first, because `MarkJobDone` is applied to a claimed job
    // here.
    if (status == "PRINTING" || status == "DONE") {
      EXPECT_TRUE(S().ClaimNextJob(j.Printer, now).value());
    }
    if (status == "DONE") {
      EXPECT_TRUE(S().MarkJobDone(j.ID, ""));
    }
    if (status == "FAILED") {
      // With giveUp true the job goes to FAILED. The retry time does not matter then.
      EXPECT_TRUE(S().MarkJobAttemptFailed(j.ID, "sem papel", true, now));
    }
    if (status == "CANCELED") {
      EXPECT_TRUE(S().CancelJob(j.ID));
    }
    // Confirms the transitions above really reached the requested status before the caller relies
    // on it.
    EXPECT_EQ(Status(j.ID), status);
    return j;
  }
};

TEST_F(PrintJobs, EnqueueStoresAQueuedJobDueNow) {
  // An empty kind is stored as "RAW", and ids carry a "job-" prefix.
  auto j = Enqueue("lp0", "");
  EXPECT_EQ(j.Kind, "RAW");
  EXPECT_TRUE(j.ID.starts_with("job-"));
  auto got = S().GetJob(j.ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Status, "QUEUED");
  EXPECT_EQ(got->ZPL, "^XA^XZ");
  EXPECT_EQ(got->Attempts, 0);
  // A new job is due at its creation time, so it can be claimed at once.
  EXPECT_EQ(got->NextAttemptAt, j.CreatedAt);
  EXPECT_FALSE(got->PrintedAt);
  // `GetJob` reports an unknown id as `ErrJobNotFound`.
  EXPECT_TRUE(common::Is(S().GetJob("job-x").error(), ErrJobNotFound));
}

TEST_F(PrintJobs, ClaimsDueJobsInCreationOrderAndSkipsFutureOnes) {
  auto a = Enqueue("lp");
  auto b = Enqueue("lp");
  // This job is pushed an hour ahead by a failed attempt that does not give up. It stays QUEUED
  // but is not due.
  auto future = Enqueue("lp");
  auto later = common::Now() + 1h;
  ASSERT_TRUE(S().MarkJobAttemptFailed(future.ID, "offline", false, later));
  // A job on another printer must not be claimed for "lp".
  Enqueue("other");
  auto now = common::Now();
  // Claims follow creation order: a, then b.
  EXPECT_EQ(S().ClaimNextJob("lp", now).value()->ID, a.ID);
  auto second = S().ClaimNextJob("lp", now).value();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ID, b.ID);
  EXPECT_EQ(second->Status, "PRINTING");
  EXPECT_EQ(Status(b.ID), "PRINTING");
  // Only the future job is left on "lp", and it is not due yet, so the claim comes back empty.
  EXPECT_FALSE(S().ClaimNextJob("lp", now).value());
  EXPECT_FALSE(S().HasDueJob("lp", now).value());
  EXPECT_TRUE(S().HasDueJob("other", now).value());
  // `NextDueAt` gives the earliest next_attempt_at among the QUEUED jobs, here the hour-ahead
  // retry time.
  EXPECT_EQ(S().NextDueAt("lp").value(), later);
  // A printer with no queued jobs gets an empty optional, not an error.
  EXPECT_FALSE(S().NextDueAt("nobody").value());
  auto printers = S().QueuedPrinters().value();
  // `SELECT DISTINCT` does not fix an order, so the list is sorted before comparing. "lp" is
  // listed because the future job is still QUEUED.
  std::sort(printers.begin(), printers.end());
  EXPECT_EQ(printers, (std::vector<std::string>{"lp", "other"}));
}

TEST_F(PrintJobs, Transitions) {
  struct Case {
    const char* from;
    const char* op;
    const char* to;   // status afterwards
    const char* err;  // "", "state", "notfound"
  };
  // Each row gives the start status, the operation, the expected status afterwards, and whether
  // the call must fail with `ErrJobState`. Releasing a DONE job succeeds and changes nothing.
  // Marking a QUEUED or FAILED job done succeeds, because `MarkJobDone` checks no status.
  const Case cases[] = {
      {"QUEUED", "cancel", "CANCELED", ""},     {"FAILED", "cancel", "CANCELED", ""},
      {"PRINTING", "cancel", "PRINTING", "state"}, {"DONE", "cancel", "DONE", "state"},
      {"FAILED", "retry", "QUEUED", ""},        {"CANCELED", "retry", "QUEUED", ""},
      {"QUEUED", "retry", "QUEUED", "state"},   {"DONE", "retry", "DONE", "state"},
      {"PRINTING", "release", "QUEUED", ""},    {"DONE", "release", "DONE", ""},
      {"QUEUED", "done", "DONE", ""},           {"FAILED", "done", "DONE", ""},
      {"PRINTING", "fail", "QUEUED", ""},       {"PRINTING", "giveup", "FAILED", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.op);
    auto j = InStatus(c.from);
    auto before = S().GetJob(j.ID).value();
    common::Status s;
    // The retry time is 5s ahead, so a job put back in the queue is not due right away.
    auto retryAt = common::Now() + 5s;
    std::string op = c.op;
    if (op == "cancel") s = S().CancelJob(j.ID);
    if (op == "retry") s = S().RetryJob(j.ID);
    if (op == "release") s = S().ReleaseJob(j.ID, "impressora ocupada", retryAt);
    if (op == "done") s = S().MarkJobDone(j.ID, "pouca fita");
    if (op == "fail" || op == "giveup") s = S().MarkJobAttemptFailed(j.ID, "sem papel", op == "giveup", retryAt);
    if (std::string(c.err) == "state") {
      ASSERT_FALSE(s);
      EXPECT_TRUE(common::Is(s.error(), ErrJobState)) << s.error().Text();
    } else {
      EXPECT_TRUE(s) << s.error().Text();
    }
    auto after = S().GetJob(j.ID).value();
    EXPECT_EQ(after.Status, c.to);
    // A successful retry resets the attempt count and clears the error.
    if (op == "retry" && s) {
      EXPECT_EQ(after.Attempts, 0);
      EXPECT_EQ(after.LastError, "");
    }
    // Marking done counts one more attempt, stores the warning and sets PrintedAt.
    if (op == "done") {
      EXPECT_EQ(after.Attempts, before.Attempts + 1);
      EXPECT_EQ(after.Warning, "pouca fita");
      EXPECT_TRUE(after.PrintedAt);
    }
    if (op == "fail" || op == "giveup") {
      EXPECT_EQ(after.Attempts, before.Attempts + 1);
      EXPECT_EQ(after.LastError, "sem papel");
      EXPECT_EQ(after.NextAttemptAt, retryAt);
    }
    // Only a release from PRINTING changes the row, so only then does next_attempt_at take the
    // retry time.
    if (op == "release" && std::string(c.from) == "PRINTING") {
      EXPECT_EQ(after.NextAttemptAt, retryAt);
    }
  }
}

TEST_F(PrintJobs, UnknownIdsChangeNothing) {
  // Cancel and retry report `ErrJobNotFound` through the lookup in `Guarded`. Done and fail report
  // `ErrNoRows`, because `CheckinOf` runs before any update.
  EXPECT_TRUE(common::Is(S().CancelJob("job-none").error(), ErrJobNotFound));
  EXPECT_TRUE(common::Is(S().RetryJob("job-none").error(), ErrJobNotFound));
  EXPECT_TRUE(common::Is(S().MarkJobDone("job-none", "").error(), ErrNoRows));
  EXPECT_TRUE(common::Is(S().MarkJobAttemptFailed("job-none", "x", true, common::Now()).error(), ErrNoRows));
  // None of the four calls created a row.
  EXPECT_EQ(R().Int("SELECT count(*) FROM print_jobs"), 0);
}

TEST_F(PrintJobs, QueuedErrorRecoveryAndPurge) {
  auto a = Enqueue("lp");
  // Every QUEUED job on "lp" whose last_error differs from the reason gets the reason.
  ASSERT_TRUE(S().SetQueuedError("lp", "impressora desligada"));
  EXPECT_EQ(S().GetJob(a.ID)->LastError, "impressora desligada");
  auto b = InStatus("PRINTING");
  // Only b is PRINTING (a is QUEUED), so exactly one row is recovered.
  EXPECT_EQ(S().RecoverInterruptedJobs().value(), 1);
  auto rb = S().GetJob(b.ID).value();
  EXPECT_EQ(rb.Status, "QUEUED");
  EXPECT_EQ(rb.LastError, "retomado após reinício do agente");

  auto done = InStatus("DONE");
  auto canceled = InStatus("CANCELED");
  auto failed = InStatus("FAILED");
  // Every row is backdated so that all of them fall before the one-week cutoff.
  R().Exec("UPDATE print_jobs SET updated_at = '2020-01-01T00:00:00.000000000Z'");
  // Only DONE and CANCELED rows are purged, so the count is 2. The FAILED job and the two QUEUED
  // jobs stay.
  EXPECT_EQ(S().PurgeOldJobs(24h * 7).value(), 2);
  EXPECT_TRUE(common::Is(S().GetJob(done.ID).error(), ErrJobNotFound));
  EXPECT_TRUE(common::Is(S().GetJob(canceled.ID).error(), ErrJobNotFound));
  EXPECT_EQ(Status(failed.ID), "FAILED");
}

TEST_F(PrintJobs, ListFiltersByUpperCasedStatusAndLimits) {
  // 120 queued jobs plus the failed one below make 121 rows.
  for (int i = 0; i < 120; ++i) Enqueue("lp");
  auto f = InStatus("FAILED");
  // Lower-case "failed" matches, because `ListJobs` upper-cases each status.
  auto failed = S().ListJobs({"failed"}, 10).value();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].ID, f.ID);
  // A limit outside 1 to 500 becomes 100: both 0 and 501 give 100 rows, while 500 returns all 121.
  EXPECT_EQ(S().ListJobs({}, 0).value().size(), 100u);
  EXPECT_EQ(S().ListJobs({}, 501).value().size(), 100u);
  EXPECT_EQ(S().ListJobs({}, 500).value().size(), 121u);
  auto all = S().ListJobs({"queued", "FAILED"}, 500).value();
  ASSERT_EQ(all.size(), 121u);
  // The failed job was created last, and the list is ordered newest first.
  EXPECT_EQ(all[0].ID, f.ID);  // newest first
  EXPECT_EQ(S().ListJobs({"DONE", "CANCELED"}, 500).value().size(), 0u);
  // Duplicates, an entry that matches no status, and a lower-case copy still yield the one FAILED
  // job.
  EXPECT_EQ(S().ListJobs({"FAILED", "FAILED", "x\xff\"'", "failed"}, 500).value().size(), 1u);
}

// Any local program holding the agent key chooses the status list: lists of every length must
// not leave a prepared statement behind each.
TEST_F(PrintJobs, ListsOfAnyLengthKeepNoStatementEach) {
  InStatus("FAILED");
  ASSERT_TRUE(S().ListJobs({"QUEUED"}, 10));
  ASSERT_TRUE(S().ListJobs({}, 10));
  // Both statement shapes have already run once above, so this count is the baseline.
  const int before = StoreTestAccess::Statements(S());
  for (int i = 0; i < 1000; ++i) {
    // The lengths cycle through 1 to 50. Only the last entry is FAILED, so each call matches the
    // single failed job.
    std::vector<std::string> statuses(static_cast<size_t>(1 + i % 50), "QUEUED");
    statuses.back() = "FAILED";
    auto jobs = S().ListJobs(statuses, 10);
    ASSERT_TRUE(jobs) << jobs.error().Text();
    ASSERT_EQ(jobs->size(), 1u);
  }
  // The number of prepared statements stays the same after a thousand lists of different lengths.
  EXPECT_EQ(StoreTestAccess::Statements(S()), before);
}

TEST_F(PrintJobs, RemoteOrders) {
  auto first = S().AcceptRemoteJob("r1", "", NewJob{"BADGE", "lp", "^XA^XZ"});
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(first->IsNew);
  ASSERT_TRUE(first->Job);
  // Accepting the same remote id again makes no new job and reports it as seen before.
  auto again = S().AcceptRemoteJob("r1", "", NewJob{"BADGE", "lp", "^XA^XZ"});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->IsNew);
  EXPECT_FALSE(again->Job);
  EXPECT_EQ(R().Int("SELECT count(*) FROM print_jobs"), 1);

  ASSERT_TRUE(S().RejectRemoteJob("r2", "weird", "tipo desconhecido"));
  // Rejecting r1 after it was accepted leaves r1 unchanged: its result stays empty, as checked
  // below.
  ASSERT_TRUE(S().RejectRemoteJob("r1", "weird", "ignorado"));
  auto pending = S().PendingRemoteJobs().value();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].RemoteID, "r1");
  EXPECT_EQ(pending[0].LocalID, first->Job->ID);
  EXPECT_EQ(pending[0].Result, "");
  // A rejected order records FAILED with its message, without any local job.
  EXPECT_EQ(pending[1].Result, "FAILED");
  EXPECT_EQ(pending[1].Error, "tipo desconhecido");
  // No progress time is set until `TouchRemoteProgress` runs.
  EXPECT_FALSE(pending[0].ProgressAt);

  ASSERT_TRUE(S().TouchRemoteProgress("r1"));
  ASSERT_TRUE(S().SetRemoteResult("r1", "DONE", ""));
  ASSERT_TRUE(S().MarkRemoteReported("r1"));
  // Once r1 is reported, a later result does not overwrite the DONE stored before.
  ASSERT_TRUE(S().SetRemoteResult("r1", "FAILED", "tarde demais"));
  EXPECT_EQ(R().One("SELECT result FROM remote_jobs WHERE remote_id = 'r1'"), "DONE");
  // Only r2 is still pending, since r1 was reported.
  ASSERT_EQ(S().PendingRemoteJobs().value().size(), 1u);
  R().Exec("UPDATE remote_jobs SET created_at = '2020-01-01T00:00:00.000000000Z'");
  // Both rows are backdated, but only r1 was reported, so only it is purged.
  EXPECT_EQ(S().PurgeRemoteJobs(24h * 7).value(), 1);  // only the reported one
}

// A printed cloud order whose result the cloud has not taken yet outlives the purge of old jobs,
// so its report still reads DONE; once reported it goes like any other.
TEST_F(PrintJobs, PurgeKeepsTheJobOfAnUnreportedCloudOrder) {
  auto remote = S().AcceptRemoteJob("r1", "", NewJob{"BADGE", "lp", "^XA^XZ"});
  ASSERT_TRUE(remote && remote->Job);
  ASSERT_TRUE(S().MarkJobDone(remote->Job->ID, ""));
  auto local = InStatus("DONE");
  R().Exec("UPDATE print_jobs SET updated_at = '2020-01-01T00:00:00.000000000Z'");
  // Only the local job goes. The cloud order's job stays because r1 is not yet reported.
  EXPECT_EQ(S().PurgeOldJobs(24h * 7).value(), 1);
  EXPECT_TRUE(common::Is(S().GetJob(local.ID).error(), ErrJobNotFound));
  EXPECT_EQ(Status(remote->Job->ID), "DONE");
  ASSERT_TRUE(S().MarkRemoteReported("r1"));
  // After r1 is reported, the same purge now removes its job.
  EXPECT_EQ(S().PurgeOldJobs(24h * 7).value(), 1);
  EXPECT_TRUE(common::Is(S().GetJob(remote->Job->ID).error(), ErrJobNotFound));
}

}  // namespace
}  // namespace db

namespace db {
namespace {

TEST_F(PrintJobs, WaitingJobsForTheDefaultFollowItAndNamedOnesStay) {
  auto forDefault = [&](const std::string& printer) {
    // The fourth field sets ForDefault, so the job follows the default printer while it waits.
    auto j = S().EnqueueJob(NewJob{"CHECKIN", printer, "^XA^XZ", true});
    EXPECT_TRUE(j && j->ForDefault);
    return *j;
  };
  PrintJob waiting = forDefault("10.0.0.9:9100");
  PrintJob backedOff = forDefault("10.0.0.9:9100");
  PrintJob named = Enqueue("10.0.0.9:9100");
  PrintJob printing = forDefault("lp-out");
  PrintJob failed = forDefault("lp-failed");
  PrintJob already = forDefault("192.168.1.150:9100");
  const auto later = common::Now() + 1h;
  ASSERT_TRUE(S().MarkJobAttemptFailed(backedOff.ID, "erro ao enviar ZPL", false, later));
  // Two failed attempts leave backedOff QUEUED with 2 attempts and due an hour from now.
  ASSERT_TRUE(S().MarkJobAttemptFailed(backedOff.ID, "erro ao enviar ZPL", false, later));
  ASSERT_TRUE(S().ClaimNextJob("lp-out", common::Now()).value());
  ASSERT_TRUE(S().MarkJobAttemptFailed(failed.ID, "sem papel", true, common::Now()));
  EXPECT_FALSE(S().GetJob(named.ID)->ForDefault);

  const auto before = common::Now();
  auto moved = S().FollowDefault("192.168.1.150:9100");
  ASSERT_TRUE(moved) << moved.error().Text();
  // Only waiting and backedOff move. The others are excluded: named lacks ForDefault, printing is
  // PRINTING, failed is FAILED, and already sits on the target printer.
  EXPECT_EQ(*moved, 2);
  for (const auto& id : {waiting.ID, backedOff.ID}) {
    PrintJob j = S().GetJob(id).value();
    EXPECT_EQ(j.Printer, "192.168.1.150:9100");
    EXPECT_EQ(j.Status, "QUEUED");
    EXPECT_EQ(j.Attempts, 0);  // spent at another address
    EXPECT_EQ(j.LastError, "");
    // The move makes the job due now, within the window around the call, whatever its earlier
    // backoff.
    EXPECT_GE(j.NextAttemptAt, before);
    EXPECT_LE(j.NextAttemptAt, common::Now());
  }
  EXPECT_TRUE(S().HasDueJob("192.168.1.150:9100", common::Now()).value());
  EXPECT_EQ(S().GetJob(named.ID)->Printer, "10.0.0.9:9100");
  EXPECT_EQ(S().GetJob(printing.ID)->Printer, "lp-out");  // its delivery is under way
  EXPECT_EQ(S().GetJob(failed.ID)->Printer, "lp-failed");
  // A job already on the target printer is not rewritten: its updated_at is unchanged.
  EXPECT_EQ(S().GetJob(already.ID)->UpdatedAt, already.UpdatedAt);
  // Nothing is left to move, so a repeated call changes no row.
  EXPECT_EQ(S().FollowDefault("192.168.1.150:9100").value(), 0);
}

TEST(PrintJobsFile, JobsOfAnEarlierLayoutKeepTheirPrinter) {
  testsupport::TempDir dir;
  const std::string path = dir / "agent.db";
  {
    testing::Raw raw(path);
    // The table is built without a for_default column, as in the older layout.
    ASSERT_EQ(raw.Exec("CREATE TABLE print_jobs (id TEXT PRIMARY KEY, kind TEXT NOT NULL, "
                       "participant_id TEXT NOT NULL DEFAULT '', checkin_id TEXT NOT NULL DEFAULT '', "
                       "printer TEXT NOT NULL DEFAULT '', zpl TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'QUEUED', "
                       "attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT NOT NULL DEFAULT '', "
                       "warning TEXT NOT NULL DEFAULT '', next_attempt_at TEXT NOT NULL, created_at TEXT NOT NULL, "
                       "updated_at TEXT NOT NULL, printed_at TEXT NOT NULL DEFAULT '');"
                       "INSERT INTO print_jobs(id, kind, printer, zpl, attempts, next_attempt_at, created_at, updated_at) "
                       "VALUES('job-old', 'CHECKIN', 'Zebra', '^XA^XZ', 3, '2026-01-01T00:00:00Z', "
                       "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');"),
              "");
  }
  // `InitLocalDB` opens the older file. The old row then reads ForDefault false, so it keeps its
  // printer and its 3 attempts.
  auto s = InitLocalDB(path);
  ASSERT_TRUE(s) << s.error().Text();
  PrintJob old = (*s)->GetJob("job-old").value();
  EXPECT_FALSE(old.ForDefault);
  EXPECT_EQ((*s)->FollowDefault("192.168.1.150:9100").value(), 0);
  EXPECT_EQ((*s)->GetJob("job-old")->Printer, "Zebra");
  EXPECT_EQ((*s)->GetJob("job-old")->Attempts, 3);
  auto fresh = (*s)->EnqueueJob(NewJob{"CHECKIN", "Zebra", "^XA^XZ", true});
  ASSERT_TRUE(fresh);
  // Only the job enqueued with ForDefault moves, so the count is 1.
  EXPECT_EQ((*s)->FollowDefault("192.168.1.150:9100").value(), 1);
  (*s)->Close();
}

}  // namespace
}  // namespace db
