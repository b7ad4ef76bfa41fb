// Kill -9 at random moments: whatever the store reported as done is there, whole, and the file
// passes SQLite's integrity check.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <thread>

#include "db/store.h"
#include "process.h"
#include "store_fault_support.h"

namespace {

using namespace std::chrono_literals;
using storetest::Indexes;
using storetest::Query;

// Complete lines of the helper's output so far.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::string text = testsupport::ReadFile(path);
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

testsupport::Child Helper(const std::string& db, const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> all{db};
  all.insert(all.end(), args.begin(), args.end());
  testsupport::SpawnOptions opts;
  opts.stdoutPath = out;
  return testsupport::Child(QUILLORA_STORE_HELPER, all, opts);
}

// A first pull by the helper in `mode` into a new file, "<name><round>.db", printing to
// "<name><round>".
struct FirstPull {
  FirstPull(const testsupport::TempDir& dir, const std::string& name, int round, const std::string& mode)
      : db(dir / (name + std::to_string(round) + ".db")),
        out(dir / (name + std::to_string(round))),
        child(Helper(db, {mode}, out)) {}
  // Kills it after a random pause of at most 60 ms.
  void Kill(std::mt19937& rng) {
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(rng)));
    child.Signal(SIGKILL);
    child.Wait(10s);
  }
  const std::string db, out;
  testsupport::Child child;
};

// The indexes of a new store's file.
std::string SchemaIndexes(const testsupport::TempDir& dir) {
  const std::string db = dir / "schema.db";
  if (auto fresh = db::InitLocalDB(db)) (*fresh)->Close();
  return Indexes(db);
}

// The pull commits several pages at a time: a kill loses at most the pages since the last
// commit, never part of one, and a later pull completes the work.
TEST(Crash, KilledImportKeepsEveryCommittedPageWhole) {
  testsupport::TempDir dir;
  const std::string db = dir / "agent.db";
  const std::string all = SchemaIndexes(dir);
  std::mt19937 rng(std::random_device{}());
  constexpr int kRounds = 5;
  int highest = -1;  // highest page ever reported applied
  // Pages are whole (2000 rows each) and form an unbroken run from page 0.
  auto checkPages = [&] {
    ASSERT_EQ(Query(db, "PRAGMA integrity_check"), "ok");
    auto pages = storetest::Rows(db, "SELECT category, count(*) FROM offline_participants GROUP BY category");
    for (const auto& [page, count] : pages) EXPECT_EQ(count, "2000") << page;
    for (size_t i = 0; i < pages.size(); ++i)
      EXPECT_EQ(Query(db, "SELECT count(*) FROM offline_participants WHERE category = 'page-" + std::to_string(i) + "'"),
                "2000");
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string out = dir / ("out" + std::to_string(round));
    auto child = Helper(db, {"import"}, out);
    ASSERT_TRUE(child.ok());
    // Each round re-imports from page 0 (unchanged pages are quick) and dies a little further in.
    const size_t target = std::uniform_int_distribution<size_t>(1, 12)(rng) + round * 8;
    ASSERT_TRUE(testsupport::WaitFor([&] { return Lines(out).size() >= target || !child.Running(); }, 60s));
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
    child.Signal(SIGKILL);
    child.Wait(10s);
    auto lines = Lines(out);
    if (!lines.empty() && lines.back().starts_with("page ")) highest = std::max(highest, std::stoi(lines.back().substr(5)));
    checkPages();
    EXPECT_EQ(std::stoll(Query(db, "SELECT count(*) FROM offline_participants")) % 2000, 0);
    // The store opens the file again after the crash, with every index (the first round is a
    // first pull, which goes without most of them until its end).
    auto s = db::InitLocalDB(db);
    ASSERT_TRUE(s) << s.error().Text();
    (*s)->Close();
    EXPECT_EQ(Indexes(db), all);
  }
  EXPECT_GE(highest, 0);
  // A pull left to finish stores every page once.
  const std::string out = dir / "out-last";
  auto child = Helper(db, {"import"}, out);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(testsupport::WaitFor([&] { return !child.Running(); }, 120s));
  auto lines = Lines(out);
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "done");
  checkPages();
  EXPECT_EQ(Query(db, "SELECT count(*) FROM offline_participants"), "100000");
  EXPECT_EQ(Query(db, "SELECT count(DISTINCT category) FROM offline_participants"), "50");
}

// A first pull goes without most lookup indexes until its last transaction. Killed at any
// moment, it leaves a file that passes the integrity check and opens with every index again,
// holding whole pages only.
TEST(Crash, KilledFirstPullOpensWithEveryIndex) {
  testsupport::TempDir dir;
  const std::string all = SchemaIndexes(dir);
  ASSERT_NE(all.find("idx_part_doc"), std::string::npos);
  std::mt19937 rng(std::random_device{}());
  constexpr int kRounds = 4;
  int without = 0;  // rounds killed while the indexes were missing
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FirstPull pull(dir, "first", round, "import");
    const std::string& db = pull.db;
    ASSERT_TRUE(pull.child.ok());
    // Anywhere from the first page to the last transaction (the indexes' build) and past it.
    const size_t target = std::uniform_int_distribution<size_t>(1, 50)(rng);
    ASSERT_TRUE(testsupport::WaitFor([&] { return Lines(pull.out).size() >= target || !pull.child.Running(); }, 60s));
    pull.Kill(rng);
    ASSERT_EQ(Query(db, "PRAGMA integrity_check"), "ok");
    if (Indexes(db) != all) ++without;
    auto s = db::InitLocalDB(db);
    ASSERT_TRUE(s) << s.error().Text();
    (*s)->Close();
    EXPECT_EQ(Indexes(db), all);
    EXPECT_EQ(Query(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(std::stoll(Query(db, "SELECT count(*) FROM offline_participants")) % 2000, 0);
  }
  // A kill before the last page always finds them missing: the test reached that state.
  EXPECT_GE(without, 1);
}

// The answered check-ins among `lines` ("chk <participant> <check-in>") are all in the store,
// whole: the participant checked in, its pending check-in and its job.
void ExpectCheckIns(db::LocalStore& s, const std::string& db, const std::vector<std::string>& lines, int& answered) {
  for (const auto& line : lines) {
    if (!line.starts_with("chk ")) continue;
    std::istringstream in(line.substr(4));
    std::string participant, checkin;
    in >> participant >> checkin;
    ++answered;
    auto p = s.GetParticipant(participant);
    ASSERT_TRUE(p) << participant;
    EXPECT_TRUE(p->CheckedIn) << participant;
    auto job = s.LastJobForParticipant(participant);
    ASSERT_TRUE(job && *job) << participant;
    EXPECT_EQ((*job)->CheckinID, checkin);
    EXPECT_EQ(Query(db, "SELECT count(*) FROM pending_checkins WHERE id = '" + checkin + "'"), "1");
  }
}

// A first pull met by a kiosk's check-ins commits parts of pages with them, and builds the
// indexes it went without while no check-in waits. Killed at any moment, it leaves a file that
// passes the integrity check and opens with every index again, holding every answered check-in.
TEST(Crash, KilledFirstPullWithCheckInsKeepsEveryIndexAndCheckIn) {
  testsupport::TempDir dir;
  const std::string all = SchemaIndexes(dir);
  std::mt19937 rng(std::random_device{}());
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FirstPull pull(dir, "busy", round, "import-checkins");
    const std::string& db = pull.db;
    const std::string& out = pull.out;
    ASSERT_TRUE(pull.child.ok());
    // Anywhere from the first page to the indexes' builds and past them (past the last page:
    // once the pull has ended).
    const int target = std::uniform_int_distribution<int>(1, 54)(rng);
    auto reached = [&] {
      auto lines = Lines(out);
      const auto pages =
          std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("page "); });
      return pages >= target || std::ranges::find(lines, "done") != lines.end();
    };
    ASSERT_TRUE(testsupport::WaitFor([&] { return reached() || !pull.child.Running(); }, 60s));
    pull.Kill(rng);
    ASSERT_EQ(Query(db, "PRAGMA integrity_check"), "ok");
    auto s = db::InitLocalDB(db);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(Indexes(db), all);
    EXPECT_EQ(Query(db, "PRAGMA integrity_check"), "ok");
    int answered = 0;
    ExpectCheckIns(**s, db, Lines(out), answered);
    EXPECT_EQ(Query(db, "SELECT count(*) FROM offline_participants WHERE checked_in = 1"),
              Query(db, "SELECT count(*) FROM pending_checkins"));
    (*s)->Close();
  }
}

TEST(Crash, EveryAnsweredCheckInSurvives) {
  testsupport::TempDir dir;
  const std::string db = dir / "agent.db";
  const std::string out = dir / "out";
  auto child = Helper(db, {"checkin", "400"}, out);
  ASSERT_TRUE(child.ok());
  std::mt19937 rng(std::random_device{}());
  const size_t target = std::uniform_int_distribution<size_t>(20, 200)(rng);
  // Counts only the answered check-ins: the helper's "ready" line is no check-in (counting it let
  // a kill land one answer short of the target on a busy machine).
  auto answers = [&] {
    auto lines = Lines(out);
    auto is_answer = [](const std::string& l) { return l.starts_with("chk "); };
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), is_answer));
  };
  ASSERT_TRUE(testsupport::WaitFor([&] { return answers() >= target || !child.Running(); }, 60s));
  child.Signal(SIGKILL);
  child.Wait(10s);
  ASSERT_EQ(Query(db, "PRAGMA integrity_check"), "ok");
  auto s = db::InitLocalDB(db);
  ASSERT_TRUE(s) << s.error().Text();
  int answered = 0;
  ExpectCheckIns(**s, db, Lines(out), answered);
  EXPECT_GE(answered, static_cast<int>(target));
  // A check-in is never half made: the three rows exist together or not at all.
  EXPECT_EQ(Query(db, "SELECT count(*) FROM offline_participants WHERE checked_in = 1"),
            Query(db, "SELECT count(*) FROM pending_checkins"));
  EXPECT_EQ(Query(db, "SELECT count(*) FROM print_jobs"), Query(db, "SELECT count(*) FROM pending_checkins"));
  (*s)->Close();
}

}  // namespace
