// The store under concurrent callers: operations committed together, reads beside a busy writer,
// a full disk at a shared commit, and Close while requests are in flight.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "db/store.h"
#include "faulty_vfs.h"
#include "process.h"
#include "store_fault_support.h"
#include "support/latch.h"

namespace {

using namespace std::chrono_literals;
using db::StoreTestAccess;
using storetest::Indexes;
using storetest::Query;

template <class T>
common::Status Status(const common::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Keeps the writer's thread busy inside an operation of its own until `Let`, so the operations
// submitted meanwhile all wait and are taken together.
class HeldWriter {
 public:
  explicit HeldWriter(db::LocalStore& s) {
    thread_ = std::jthread([this, &s] {
      (void)StoreTestAccess::OnWriter(s, [this](db::Conn&) -> common::Status {
        holding_ = true;
        release_.Wait();
        return {};
      });
    });
    EXPECT_TRUE(testsupport::WaitFor([&] { return holding_.load(); }, 30s));
  }
  ~HeldWriter() { Let(); }
  void Let() {
    if (thread_.joinable()) {
      release_.CountDown();
      thread_.join();
    }
  }

 private:
  std::atomic<bool> holding_{false};
  testsupport::Latch release_{1};
  std::jthread thread_;
};

// A SQL function `name()` on the writer's connection for the statements a test steers: it
// counts its calls and answers 1 until `Stop`; made to hold, its first call blocks until `Let`.
// It must outlive every statement of the store that calls it.
class SqlSwitch {
 public:
  SqlSwitch(db::LocalStore& s, const char* name, bool hold) : hold_(hold) {
    EXPECT_TRUE(StoreTestAccess::OnWriter(s, [&](db::Conn& c) -> common::Status {
      if (sqlite3_create_function_v2(c.Handle(), name, 0, SQLITE_UTF8, this, &Call, nullptr, nullptr, nullptr) !=
          SQLITE_OK)
        return common::Fail(sqlite3_errmsg(c.Handle()));
      return {};
    }));
  }
  ~SqlSwitch() { Let(); }
  int64_t Calls() const { return calls_; }
  void Let() { let_.CountDown(); }
  void Stop() { on_ = false; }

 private:
  static void Call(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* self = static_cast<SqlSwitch*>(sqlite3_user_data(ctx));
    if (self->calls_++ == 0 && self->hold_) self->let_.Wait();
    sqlite3_result_int(ctx, self->on_ ? 1 : 0);
  }

  const bool hold_;
  std::atomic<int64_t> calls_{0};
  std::atomic<bool> on_{true};
  testsupport::Latch let_{1};
};

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override { Open({}); }
  void Open(const db::Timing& timing) {
    if (store_) store_->Close();
    storetest::FaultyLog::Install();  // before the store opens its connections
    path_ = dir_ / "agent.db";
    auto s = db::InitLocalDB(path_, timing);
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
    std::vector<db::ParticipantRecord> page;
    for (int i = 0; i < 40; ++i) page.push_back(db::testing::Person("p" + std::to_string(i), "QR-" + std::to_string(i)));
    ASSERT_TRUE(store_->UpsertParticipants("ev1", page));
  }
  void TearDown() override {
    storetest::FaultyLog::Arm(false);
    if (store_) store_->Close();
  }
  db::LocalStore& S() { return *store_; }
  db::ParticipantRecord P(int i) { return S().GetParticipant("p" + std::to_string(i)).value(); }
  // Starts `n` callers of `call(i)` and waits until every one of them waits for the writer.
  template <class F>
  std::vector<std::jthread> Queue(int n, F call) {
    std::vector<std::jthread> callers;
    for (int i = 0; i < n; ++i) callers.emplace_back([call, i] { call(i); });
    EXPECT_TRUE(testsupport::WaitFor([&] { return StoreTestAccess::Queued(S()) == static_cast<size_t>(n); }, 30s));
    return callers;
  }

  testsupport::TempDir dir_;
  std::string path_;
  std::unique_ptr<db::LocalStore> store_;
  db::NewJob badge_{"CHECKIN", "lp", "^XA^FDx^FS^XZ"};
};

// Twenty kiosks check the same person in within one shared commit: one wins, nineteen hear
// "already checked in" with the winner's job, and one row, one pending check-in, one job remain.
TEST_F(Concurrency, TwentyCheckInsOfOneParticipantInOneCommit) {
  const auto p = P(7);
  std::vector<common::Result<db::CheckInResult>> results(20, common::Fail("not answered"));
  const auto commits = StoreTestAccess::Commits(S());
  {
    HeldWriter held(S());
    auto callers = Queue(20, [&](int i) { results[i] = S().CheckIn(p, "end-" + std::to_string(i), &badge_); });
    held.Let();
  }
  EXPECT_EQ(StoreTestAccess::Commits(S()), commits + 1);
  int won = 0;
  std::string jobID;
  for (const auto& r : results)
    if (r) {
      ++won;
      jobID = r->Job->ID;
    }
  ASSERT_EQ(won, 1);
  for (const auto& r : results) {
    if (r) continue;
    const auto* already = common::As<db::AlreadyCheckedInError>(r.error());
    ASSERT_NE(already, nullptr) << r.error().Text();
    EXPECT_TRUE(already->Participant.CheckedIn);
    ASSERT_TRUE(already->LastJob);
    EXPECT_EQ(already->LastJob->ID, jobID);
  }
  EXPECT_EQ(Query(path_, "SELECT count(*) FROM pending_checkins"), "1");
  EXPECT_EQ(Query(path_, "SELECT count(*) FROM print_jobs"), "1");
}

// An operation that fails inside a shared commit takes back only its own changes.
TEST_F(Concurrency, AFailedOperationRollsBackOnlyItself) {
  const auto commits = StoreTestAccess::Commits(S());
  common::Status failed, first, last;
  {
    HeldWriter held(S());
    std::vector<std::jthread> callers;
    const auto p1 = P(1);
    callers.emplace_back([&] { first = Status(S().CheckIn(p1, "end-1", &badge_)); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return StoreTestAccess::Queued(S()) == 1; }, 30s));
    callers.emplace_back([&] {
      failed = StoreTestAccess::InRound(S(), [](db::Conn& c) -> common::Status {
        if (auto r = c.Exec("INSERT INTO agent_config(key, value) VALUES('half', 'done')"); !r)
          return std::unexpected(r.error());
        return common::Fail("falhou depois de escrever");
      });
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return StoreTestAccess::Queued(S()) == 2; }, 30s));
    callers.emplace_back([&] { last = S().SaveConfig("after", "yes"); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return StoreTestAccess::Queued(S()) == 3; }, 30s));
    held.Let();
  }
  EXPECT_EQ(StoreTestAccess::Commits(S()), commits + 1);
  EXPECT_TRUE(first);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "falhou depois de escrever");
  EXPECT_TRUE(last);
  EXPECT_EQ(Query(path_, "SELECT count(*) FROM agent_config WHERE key = 'half'"), "0");
  EXPECT_EQ(S().GetConfig("after").value(), "yes");
  EXPECT_TRUE(P(1).CheckedIn);
}

// Reads never wait for the writer, and never see what it has not committed.
TEST_F(Concurrency, ReadsRunBesideTheWriterAndSeeOnlyCommittedData) {
  std::atomic<bool> written{false};
  testsupport::Latch finish{1};
  std::jthread writer([&] {
    (void)StoreTestAccess::InRound(S(), [&](db::Conn& c) -> common::Status {
      if (auto r = c.Exec("INSERT INTO agent_config(key, value) VALUES('event_id', 'ev-novo')"); !r)
        return std::unexpected(r.error());
      written = true;
      finish.Wait();
      return {};
    });
  });
  ASSERT_TRUE(testsupport::WaitFor([&] { return written.load(); }, 30s));
  // The writer is in the middle of its transaction: every read answers, from committed data.
  EXPECT_EQ(S().GetConfig("event_id").value(), "");
  EXPECT_EQ(S().ResolveParticipant("qr-3").value().ID, "p3");
  EXPECT_EQ(S().GetStats().value().TotalParticipants, 40);
  EXPECT_EQ(S().ListJobs({}, 10).value().size(), 0u);
  finish.CountDown();
  writer.join();
  EXPECT_EQ(S().GetConfig("event_id").value(), "ev-novo");  // a returned write is seen at once
}

// A full disk when the shared commit reaches the log fails every operation that shared it, and
// nothing of them is left; the store works again once there is room.
TEST_F(Concurrency, DiskFullAtASharedCommitFailsEveryOperationOfIt) {
  std::vector<common::Status> results(11);
  const auto commits = StoreTestAccess::Commits(S());
  {
    HeldWriter held(S());
    auto callers = Queue(11, [&](int i) {
      results[i] = i == 10 ? S().SaveConfig("k", "v") : Status(S().CheckIn(P(i), "end-1", &badge_));
    });
    storetest::FaultyLog::Arm(true);
    held.Let();
  }
  storetest::FaultyLog::Arm(false);
  EXPECT_GT(storetest::FaultyLog::Failures(), 0);
  EXPECT_EQ(StoreTestAccess::Commits(S()), commits);
  for (int i = 0; i < 10; ++i) {
    ASSERT_FALSE(results[i]) << i;
    EXPECT_EQ(results[i].error().Text(), "erro ao confirmar check-in: database or disk is full");
  }
  ASSERT_FALSE(results[10]);
  EXPECT_EQ(results[10].error().Text(), "database or disk is full");
  EXPECT_FALSE(StoreTestAccess::InTransaction(S()));
  for (const auto& table : {"pending_checkins", "print_jobs", "agent_config"})
    EXPECT_EQ(Query(path_, std::string("SELECT count(*) FROM ") + table), "0") << table;
  EXPECT_EQ(S().GetStats().value().TotalCheckedIn, 0);
  ASSERT_TRUE(S().CheckIn(P(0), "end-1", &badge_));
  EXPECT_EQ(Query(path_, "SELECT count(*) FROM pending_checkins"), "1");
  EXPECT_EQ(Query(path_, "PRAGMA integrity_check"), "ok");
}

std::vector<db::ParticipantRecord> PullPage(int page) {
  std::vector<db::ParticipantRecord> rows;
  for (int i = 0; i < 500; ++i)
    rows.push_back(db::testing::Person("pull-" + std::to_string(page) + "-" + std::to_string(i),
                                       "QR-PULL-" + std::to_string(page) + "-" + std::to_string(i)));
  return rows;
}

// A pull's pages wait for company: they are committed together, at the latest with the next
// operation of another writer, which does not wait for the pull to end.
TEST_F(Concurrency, PullPagesAreCommittedTogetherAndWithTheNextWriter) {
  Open(db::Timing{.pullCommit = std::chrono::hours(1)});
  ASSERT_TRUE(S().BeginPull());
  EXPECT_EQ(StoreTestAccess::One(S(), "PRAGMA cache_size"), "-65536");
  const auto commits = StoreTestAccess::Commits(S());
  for (int page = 0; page < 3; ++page) {
    auto r = S().UpsertPullPage("ev1", PullPage(page));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Applied, 500);
  }
  EXPECT_EQ(StoreTestAccess::Commits(S()), commits);
  EXPECT_EQ(S().GetStats().value().TotalParticipants, 40);  // not committed yet
  ASSERT_TRUE(S().CheckIn(P(0), "end-1", &badge_));
  EXPECT_EQ(StoreTestAccess::Commits(S()), commits + 1);
  EXPECT_EQ(S().GetStats().value().TotalParticipants, 40 + 1500);
  ASSERT_TRUE(S().UpsertPullPage("ev1", PullPage(3)));
  ASSERT_TRUE(S().FinishPull());
  EXPECT_EQ(S().GetStats().value().TotalParticipants, 40 + 2000);
  EXPECT_EQ(StoreTestAccess::One(S(), "PRAGMA cache_size"), "-2000");
}

// A caller that queued behind a pull page is run and committed before it: it never waits for
// a page that happened to arrive first, and its commit carries none of that page.
TEST_F(Concurrency, ACallerQueuedBehindAPullPageGoesFirst) {
  Open(db::Timing{.pullCommit = std::chrono::hours(1)});
  ASSERT_TRUE(S().BeginPull());
  std::jthread page, checkIn;
  {
    HeldWriter held(S());
    page = std::jthread([&] { EXPECT_TRUE(S().UpsertPullPage("ev1", PullPage(0))); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return StoreTestAccess::Queued(S()) == 1; }, 30s));
    checkIn = std::jthread([&] { EXPECT_TRUE(S().CheckIn(P(0), "end-1", &badge_)); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return StoreTestAccess::Queued(S()) == 2; }, 30s));
  }
  page.join();  // both answered
  checkIn.join();
  auto stats = S().GetStats().value();
  EXPECT_EQ(stats.TotalCheckedIn, 1);
  EXPECT_EQ(stats.TotalParticipants, 40);  // the page waits for the pull's next commit
  ASSERT_TRUE(S().FinishPull());
  EXPECT_EQ(S().GetStats().value().TotalParticipants, 40 + 500);
}

// A page that fails half way (here its alias statement cannot be prepared) is not kept in part:
// it goes with the pull's pages not yet committed, the pull's later pages and its end fail with
// the cause, and the next pull stores everything.
TEST_F(Concurrency, AFailedPullPageTakesTheUncommittedPagesWithIt) {
  Open(db::Timing{.pullCommit = std::chrono::hours(1)});
  ASSERT_TRUE(StoreTestAccess::Exec(
      S(), "CREATE TEMP TRIGGER boom BEFORE INSERT ON main.participant_aliases BEGIN INSERT INTO nowhere VALUES(1); END;"));
  auto withAlias = PullPage(1);
  withAlias[250].Aliases = {"OLD-CODE"};
  ASSERT_TRUE(S().BeginPull());
  ASSERT_TRUE(S().UpsertPullPage("ev1", PullPage(0)));
  auto failed = S().UpsertPullPage("ev1", withAlias);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Text().find("no such table: nowhere"), std::string::npos) << failed.error().Text();
  auto later = S().UpsertPullPage("ev1", PullPage(2));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(), failed.error().Text());
  auto end = S().FinishPull();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().Text(), failed.error().Text());
  EXPECT_EQ(Query(path_, "SELECT count(*) FROM offline_participants"), "40");

  ASSERT_TRUE(StoreTestAccess::Exec(S(), "DROP TRIGGER boom"));
  ASSERT_TRUE(S().BeginPull());
  for (const auto& page : {PullPage(0), withAlias, PullPage(2)}) ASSERT_TRUE(S().UpsertPullPage("ev1", page));
  ASSERT_TRUE(S().FinishPull());
  EXPECT_EQ(Query(path_, "SELECT count(*) FROM offline_participants"), "1540");
  EXPECT_EQ(Query(path_, "SELECT count(*) FROM participant_aliases"), "1");
  EXPECT_EQ(Query(path_, "PRAGMA integrity_check"), "ok");
}

// A page reaches the writer in parts: a check-in that comes while one is written commits once
// that part is in, with the page's rows so far (here the page's third part holds its writer
// until the check-in waits). Within the pull's share of the writer it waits for the page's
// end instead.
TEST_F(Concurrency, ACheckInThatComesDuringAPageCommitsWithThePartUnderWay) {
  struct Case {
    const char* name;
    std::chrono::milliseconds share;
    int committed;  // the page's rows committed with the check-in
  };
  int page = 0;
  for (const Case c : {Case{"past the pull's share", 0ms, 300}, Case{"within the pull's share", 1h, 500}}) {
    SCOPED_TRACE(c.name);
    Open(db::Timing{.pullCommit = 1h, .pullPartRows = 100, .pullShare = c.share});
    SqlSwitch hold(S(), "hold", true);
    ASSERT_TRUE(StoreTestAccess::Exec(S(), "CREATE TEMP TRIGGER held AFTER INSERT ON main.offline_participants WHEN "
                                           "new.id = 'pull-" + std::to_string(page) +
                                               "-250' BEGIN SELECT hold(); END;"));
    const int before = std::stoi(Query(path_, "SELECT count(*) FROM offline_participants"));
    ASSERT_TRUE(S().BeginPull());
    std::jthread pull([&] {
      auto r = S().UpsertPullPage("ev1", PullPage(page));
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->Applied, 500);
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return hold.Calls() > 0; }, 30s));
    const auto p = P(page);
    std::jthread checkIn([&] { EXPECT_TRUE(S().CheckIn(p, "end-1", &badge_)); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return StoreTestAccess::Queued(S()) == 1; }, 30s));
    hold.Let();
    checkIn.join();
    pull.join();
    EXPECT_EQ(Query(path_, "SELECT checked_in FROM offline_participants WHERE id = '" + p.ID + "'"), "1");
    EXPECT_EQ(Query(path_, "SELECT count(*) FROM offline_participants"), std::to_string(before + c.committed));
    ASSERT_TRUE(S().FinishPull());
    EXPECT_EQ(Query(path_, "SELECT count(*) FROM offline_participants"), std::to_string(before + 500));
    EXPECT_EQ(Query(path_, "PRAGMA integrity_check"), "ok");
    ++page;
  }
}

// A task of the writer's idle moments (an index's build) that may give way stops as soon as
// an operation comes, its transaction rolled back, and starts over once the writer is idle;
// out of patience it runs to its end while the operation waits. Here the task's statement runs
// until the test stops it.
TEST_F(Concurrency, AnIdleTaskGivesWayToACheckInUntilItsPatienceRunsOut) {
  struct Case {
    const char* name;
    std::chrono::milliseconds patience;
    bool givesWay;
  };
  int k = 0;
  for (const Case c : {Case{"patient", 1h, true}, Case{"out of patience", 0ms, false}}) {
    SCOPED_TRACE(c.name);
    Open(db::Timing{.indexPatience = c.patience});
    SqlSwitch go(S(), "go", false);
    const std::string table = "built" + std::to_string(k);
    std::atomic<int> attempts{0};
    std::jthread task([&] {
      StoreTestAccess::WhenIdle(S(), {{.run =
                                           [&](db::Conn& conn) {
                                             ++attempts;
                                             return conn.Script(("CREATE TABLE " + table +
                                                                 " AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL "
                                                                 "SELECT x + 1 FROM n WHERE go()) SELECT count(*) "
                                                                 "AS rows FROM n")
                                                                    .c_str());
                                           },
                                       .givesWay = true}});
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return go.Calls() > 0; }, 30s));
    const auto p = P(k);
    std::atomic<bool> checkedIn{false};
    std::jthread checkIn([&] {
      EXPECT_TRUE(S().CheckIn(p, "end-1", &badge_));
      checkedIn = true;
    });
    if (c.givesWay) {
      // Committed while the task would still run for ever; the task is started over.
      EXPECT_TRUE(testsupport::WaitFor([&] { return checkedIn.load(); }, 30s));
      EXPECT_TRUE(testsupport::WaitFor([&] { return attempts >= 2; }, 30s));
      task.join();  // told that its task gave way
      EXPECT_EQ(Query(path_, "SELECT count(*) FROM sqlite_schema WHERE name = '" + table + "'"), "0");
    } else {
      ASSERT_TRUE(testsupport::WaitFor([&] { return StoreTestAccess::Queued(S()) == 1; }, 30s));
      // Far past many of its progress checks with the check-in waiting, it still runs.
      const int64_t calls = go.Calls();
      EXPECT_TRUE(testsupport::WaitFor([&] { return go.Calls() > calls + 100000; }, 30s));
      EXPECT_FALSE(checkedIn);
    }
    go.Stop();
    checkIn.join();
    if (task.joinable()) task.join();
    EXPECT_TRUE(checkedIn);
    EXPECT_EQ(attempts >= 2, c.givesWay) << attempts;
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return Query(path_, "SELECT count(*) FROM sqlite_schema WHERE name = '" + table + "'") == "1"; }, 30s));
    EXPECT_EQ(Query(path_, "SELECT checked_in FROM offline_participants WHERE id = '" + p.ID + "'"), "1");
    EXPECT_EQ(Query(path_, "PRAGMA integrity_check"), "ok");
    ++k;
  }
}

// The end of a first pull met by a stream of check-ins: the pull ends, every check-in
// answered as done is stored, and every index the pull went without is back once the stream
// stops (the builds gave way to the check-ins meanwhile, or ran between them).
TEST_F(Concurrency, AFirstPullsIndexesAreBuiltAroundAStreamOfCheckIns) {
  testsupport::TempDir dir;
  const std::string path = dir / "first.db";
  auto opened = db::InitLocalDB(path, db::Timing{.pullPartRows = 100, .pullShare = 0ms});
  ASSERT_TRUE(opened) << opened.error().Text();
  db::LocalStore& s = **opened;
  const std::string all = Indexes(path);
  std::vector<db::ParticipantRecord> people;
  ASSERT_TRUE(s.BeginPull());
  EXPECT_NE(Indexes(path), all);
  for (int page = 0; page < 4; ++page) {
    auto rows = PullPage(page);
    ASSERT_TRUE(s.UpsertPullPage("ev1", rows));
    people.insert(people.end(), rows.begin(), rows.end());
  }
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::atomic<size_t> next{0};
  std::vector<std::jthread> kiosks;
  for (int k = 0; k < 2; ++k)
    kiosks.emplace_back([&] {
      for (size_t i; !stop && (i = next++) < people.size();)
        if (s.CheckIn(people[i], "end-1", &badge_)) ++done;
    });
  ASSERT_TRUE(testsupport::WaitFor([&] { return done >= 10; }, 30s));
  auto finished = s.FinishPull();
  EXPECT_TRUE(finished) << finished.error().Text();
  stop = true;
  kiosks.clear();
  EXPECT_TRUE(testsupport::WaitFor([&] { return Indexes(path) == all; }, 60s)) << Indexes(path);
  EXPECT_EQ(Query(path, "SELECT count(*) FROM offline_participants"), "2000");
  EXPECT_EQ(Query(path, "SELECT count(*) FROM pending_checkins"), std::to_string(done.load()));
  EXPECT_EQ(Query(path, "SELECT count(*) FROM offline_participants WHERE checked_in = 1"), std::to_string(done.load()));
  EXPECT_EQ(Query(path, "PRAGMA integrity_check"), "ok");
  s.Close();
}

// A full disk when a commit of pages reaches the log: the pages are gone, the pull hears of it
// at its next page and at its end, and nothing of it stays.
TEST_F(Concurrency, DiskFullAtACommitOfPagesFailsThePull) {
  Open(db::Timing{.pullCommit = std::chrono::hours(1)});
  struct Case {
    const char* name;
    bool anotherWriter;  // the failed commit is the one another writer's operation brought
  };
  for (const Case c : {Case{"at the end", false}, Case{"with another writer", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(S().BeginPull());
    ASSERT_TRUE(S().UpsertPullPage("ev1", PullPage(0)));
    ASSERT_TRUE(S().UpsertPullPage("ev1", PullPage(1)));
    storetest::FaultyLog::Arm(true);
    if (c.anotherWriter) {
      auto other = S().SaveConfig("k", "v");
      ASSERT_FALSE(other);
      EXPECT_EQ(other.error().Text(), "database or disk is full");
      storetest::FaultyLog::Arm(false);
      auto next = S().UpsertPullPage("ev1", PullPage(2));
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error().Text(), "database or disk is full");
    }
    auto end = S().FinishPull();
    storetest::FaultyLog::Arm(false);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().Text(), "database or disk is full");
    EXPECT_EQ(Query(path_, "SELECT count(*) FROM offline_participants"), "40");
    EXPECT_EQ(Query(path_, "SELECT count(*) FROM agent_config"), "0");
  }
  // The next pull starts clean and stores its pages.
  ASSERT_TRUE(S().BeginPull());
  ASSERT_TRUE(S().UpsertPullPage("ev1", PullPage(0)));
  ASSERT_TRUE(S().FinishPull());
  EXPECT_EQ(Query(path_, "SELECT count(*) FROM offline_participants"), "540");
  EXPECT_EQ(Query(path_, "PRAGMA integrity_check"), "ok");
}

// Close while sixteen callers check people in: every call is answered, either done or with
// ErrClosed, and every one answered as done is in the file after reopening.
TEST_F(Concurrency, CloseAnswersEveryRequestInFlight) {
  std::vector<db::ParticipantRecord> many;
  for (int i = 100; i < 4100; ++i) many.push_back(db::testing::Person("m" + std::to_string(i), "QR-M" + std::to_string(i)));
  ASSERT_TRUE(S().UpsertParticipants("ev1", many));
  std::atomic<int> next{0}, done{0};
  std::mutex mu;
  std::vector<std::string> answered;
  std::vector<std::string> otherErrors;
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 16; ++t)
      callers.emplace_back([&] {
        for (;;) {
          const int n = next++;
          if (n >= static_cast<int>(many.size())) return;
          auto r = S().CheckIn(many[n], "end-1", &badge_);
          std::lock_guard<std::mutex> lock(mu);
          if (r) {
            answered.push_back(many[n].ID);
            done++;
          } else {
            if (!common::Is(r.error(), db::ErrClosed)) otherErrors.push_back(r.error().Text());
            return;
          }
        }
      });
    ASSERT_TRUE(testsupport::WaitFor([&] { return done >= 50; }, 60s));
    S().Close();
  }
  EXPECT_TRUE(otherErrors.empty()) << otherErrors.front();
  EXPECT_LT(answered.size(), many.size()) << "Close came after every check-in";
  store_.reset();
  auto reopened = db::InitLocalDB(path_);
  ASSERT_TRUE(reopened);
  for (const auto& id : answered) {
    auto p = (*reopened)->GetParticipant(id);
    ASSERT_TRUE(p && p->CheckedIn) << id;
  }
  EXPECT_EQ(Query(path_, "SELECT count(*) FROM pending_checkins"), std::to_string(answered.size()));
  EXPECT_EQ(Query(path_, "SELECT count(*) FROM print_jobs"), std::to_string(answered.size()));
  EXPECT_EQ(Query(path_, "PRAGMA integrity_check"), "ok");
}

}  // namespace

namespace {

// An operation's undo that ends the shared transaction (here the operation itself leaves only a
// savepoint of its own, so undoing it closes the transaction) loses what ran before it: those
// fail, and what comes after it runs in a new transaction and is answered as it was written.
TEST_F(Concurrency, AnUndoThatEndsTheTransactionFailsOnlyWhatWasNotCommitted) {
  common::Status first, broken, last;
  {
    HeldWriter held(S());
    std::vector<std::jthread> callers;
    const auto p1 = P(1);
    callers.emplace_back([&] { first = Status(S().CheckIn(p1, "end-1", &badge_)); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return StoreTestAccess::Queued(S()) == 1; }, 30s));
    callers.emplace_back([&] {
      broken = StoreTestAccess::InRound(S(), [](db::Conn& c) -> common::Status {
        if (auto r = c.Script("RELEASE op; ROLLBACK; SAVEPOINT op;"); !r) return r;
        if (auto r = c.Exec("INSERT INTO agent_config(key, value) VALUES('half', 'done')"); !r)
          return std::unexpected(r.error());
        return common::Fail("falhou depois de escrever");
      });
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return StoreTestAccess::Queued(S()) == 2; }, 30s));
    callers.emplace_back([&] { last = S().SaveConfig("after", "yes"); });
    ASSERT_TRUE(testsupport::WaitFor([&] { return StoreTestAccess::Queued(S()) == 3; }, 30s));
    held.Let();
  }
  EXPECT_FALSE(first);
  EXPECT_FALSE(P(1).CheckedIn);
  ASSERT_FALSE(broken);
  EXPECT_EQ(Query(path_, "SELECT count(*) FROM agent_config WHERE key = 'half'"), "0");
  EXPECT_TRUE(last) << last.error().Text();
  EXPECT_EQ(S().GetConfig("after").value(), "yes");
  EXPECT_FALSE(StoreTestAccess::InTransaction(S()));
  EXPECT_TRUE(S().SaveConfig("later", "ok"));
}

}  // namespace
