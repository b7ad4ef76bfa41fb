#include "db/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "common/log.h"
#include "db/store_testing.h"
#include "support/process.h"

namespace db {
namespace {

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::TempDir;

TEST(LocalStore, OpensMemoryWithFullSchemaAndConfigRoundTrip) {
  auto s = InitLocalDB(":memory:");
  ASSERT_TRUE(s) << s.error().Text();
  auto v = (*s)->GetConfig("never_saved");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "");
  ASSERT_TRUE((*s)->SaveConfig("event_id", "ev-1"));
  ASSERT_TRUE((*s)->SaveConfig("event_id", "ev-2"));
  EXPECT_EQ((*s)->GetConfig("event_id").value(), "ev-2");
  // An empty view (null data pointer) is stored as "", never as NULL.
  ASSERT_TRUE((*s)->SaveConfig("empty", std::string_view()));
  EXPECT_EQ((*s)->GetConfig("empty").value(), "");
  EXPECT_EQ((*s)->PurgeOldJobs(std::chrono::hours(24 * 7)).value(), 0);
}

TEST(LocalStore, EveryCallAfterCloseFailsWithErrClosed) {
  auto s = InitLocalDB(":memory:");
  ASSERT_TRUE(s);
  (*s)->Close();
  (*s)->Close();  // a second close does nothing
  auto v = (*s)->GetConfig("k");
  ASSERT_FALSE(v);
  EXPECT_TRUE(common::Is(v.error(), ErrClosed));
  EXPECT_TRUE(common::Is((*s)->SaveConfig("k", "v").error(), ErrClosed));
  EXPECT_TRUE(common::Is((*s)->PurgeOldJobs(std::chrono::hours(1)).error(), ErrClosed));
  (*s)->SetConfig("k", "v");  // ignored, no crash
}

TEST(LocalStore, FileSurvivesReopenAndCloseTruncatesTheLog) {
  TempDir dir;
  auto path = dir / "agent.db";
  {
    common::LogCapture logs;
    auto s = InitLocalDB(path);
    ASSERT_TRUE(s) << s.error().Text();
    ASSERT_TRUE((*s)->SaveConfig("agent_key", "0123456789abcdef0123"));
    (*s)->Close();
    EXPECT_TRUE(logs.Contains("[LocalDB] Inicializando banco SQLite local: " + path));
    EXPECT_TRUE(logs.Contains("[LocalDB] Storage SQLite local montado com sucesso."));
    EXPECT_TRUE(logs.Contains("[LocalDB] Conexão com SQLite local encerrada."));
  }
  EXPECT_TRUE(!fs::exists(path + "-wal") || fs::file_size(path + "-wal") == 0);
  auto s = InitLocalDB(path);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->GetConfig("agent_key").value(), "0123456789abcdef0123");
}

TEST(LocalStore, PragmasAreApplied) {
  TempDir dir;
  auto path = dir / "p.db";
  auto s = InitLocalDB(path, Timing{.busyTimeout = std::chrono::milliseconds(4321)});
  ASSERT_TRUE(s);
  struct Case {
    const char* pragma;
    const char* want;
  };
  const Case cases[] = {
      {"PRAGMA journal_mode", "wal"},
      {"PRAGMA synchronous", "2"},  // FULL: a commit is on the disk before it is answered
      {"PRAGMA foreign_keys", "1"},
      {"PRAGMA journal_size_limit", "16777216"},  // a restarted log is cut back to this
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoreTestAccess::One(**s, c.pragma), c.want) << c.pragma;
    for (const auto& got : StoreTestAccess::OnReaders(**s, c.pragma)) EXPECT_EQ(got, c.want) << "reader " << c.pragma;
  }
  // The writer never checkpoints inside a commit; the readers refuse to write.
  EXPECT_EQ(StoreTestAccess::One(**s, "PRAGMA wal_autocheckpoint"), "0");
  EXPECT_EQ(StoreTestAccess::One(**s, "PRAGMA query_only"), "0");
  auto readers = StoreTestAccess::OnReaders(**s, "PRAGMA query_only");
  EXPECT_EQ(readers, std::vector<std::string>(4, "1"));
  for (const auto& got : StoreTestAccess::OnReaders(**s, "INSERT INTO agent_config VALUES('x', 'y')"))
    EXPECT_EQ(got, "attempt to write a readonly database");
  // A second connection sees the persistent journal mode.
  testing::Raw raw(path);
  EXPECT_EQ(raw.One("PRAGMA journal_mode"), "wal");
}

// A file that is not a usable database makes the opening fail with a clear message and is left
// exactly as it was.
TEST(LocalStore, BadFileFailsAndKeepsItsBytes) {
  TempDir dir;
  std::string good;
  {
    auto path = dir / "good.db";
    auto s = InitLocalDB(path);
    ASSERT_TRUE(s);
    (*s)->Close();
    good = ReadFile(path);
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string garbage(8192, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  std::string badHeader = good;
  badHeader.replace(0, 16, "SQLite format 9\0", 16);
  std::string badSchema = good;  // page 1 body overwritten: the schema cannot be read
  for (size_t i = 100; i < 4096 && i < badSchema.size(); ++i) badSchema[i] = '\x5a';
  const Case cases[] = {
      {"random", garbage},
      {"text", "isto não é um banco de dados\n"},
      {"bad_header", badHeader},
      {"bad_schema", badSchema},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / (std::string(c.name) + ".db");
    testsupport::WriteFile(path, c.bytes);
    auto s = InitLocalDB(path);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Text().starts_with("banco local inacessível: ")) << s.error().Text();
    EXPECT_EQ(ReadFile(path), c.bytes);
  }
}

TEST(LocalStore, MissingFolderFailsToOpen) {
  auto s = InitLocalDB("/nonexistent-folder-xyz/agent.db");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Text().starts_with("falha ao abrir banco local: ")) << s.error().Text();
}

}  // namespace
}  // namespace db

namespace db {
namespace {

// Finished reads leave no snapshot open: another connection can checkpoint and truncate the
// write-ahead log at once, however many cached statements the store holds.
TEST(LocalStore, FinishedReadsKeepNoSnapshotOpen) {
  TempDir dir;
  auto path = dir / "agent.db";
  // The store's own idle checkpoint stays out of the way of the one tried here.
  auto s = InitLocalDB(path, Timing{.checkpointIdle = std::chrono::hours(1)});
  ASSERT_TRUE(s);
  auto& store = **s;
  ParticipantRecord p;
  p.ID = "p1";
  p.EventID = "ev1";
  p.QRCode = "Q1";
  ASSERT_TRUE(store.UpsertParticipants("ev1", {p, ParticipantRecord{.ID = "p2", .EventID = "ev1", .QRCode = "Q2"}}));
  ASSERT_TRUE(store.SaveConfig("event_id", "ev1"));
  ASSERT_TRUE(store.EnqueueJob(NewJob{"TEST", "lp", "x"}));
  EXPECT_TRUE(store.ResolveParticipant("q1"));
  EXPECT_FALSE(store.ResolveParticipant("nobody"));
  EXPECT_EQ(store.ListJobs({}, 10)->size(), 1u);  // a read that stops before its last row
  EXPECT_TRUE(store.GetConfig("event_id"));
  EXPECT_TRUE(store.GetStats());

  testing::Raw raw(path);
  sqlite3_busy_timeout(raw.Handle(), 0);
  EXPECT_EQ(raw.One("PRAGMA wal_checkpoint(TRUNCATE)"), "0");  // not busy
  EXPECT_EQ(fs::file_size(path + "-wal"), 0u);
}

// Another process reading the live file (the diagnostics mode) keeps an old snapshot: no
// checkpoint may pass it, so the log grows while it reads. Past the hard bound the writer waits
// for it when idle, and once it lets go the log starts over and the file is cut back.
TEST(LocalStore, LogPastTheHardBoundStartsOverOnceTheLongReaderLetsGo) {
  TempDir dir;
  auto path = dir / "agent.db";
  const auto wal = path + "-wal";
  const int64_t hard = int64_t{1} << 20;
  common::LogCapture logs;
  auto s = InitLocalDB(path, Timing{.checkpointPages = 20,
                                    .logHardBytes = hard,
                                    .logRestartWait = std::chrono::milliseconds(20),
                                    .logKeepBytes = 64 << 10});
  ASSERT_TRUE(s) << s.error().Text();
  auto& store = **s;
  const std::string value(32 << 10, 'v');
  int written = 0;
  auto write = [&] {
    const int n = written++;
    return store.SaveConfig("k" + std::to_string(n % 8), value + std::to_string(n));
  };

  // The reader's snapshot ends inside the log, so no checkpoint may copy past it.
  ASSERT_TRUE(write());
  testing::Raw reader(path);
  ASSERT_EQ(reader.Exec("BEGIN"), "");
  ASSERT_EQ(reader.One("SELECT count(*) FROM agent_config WHERE key = 'k0'"), "1");
  while (fs::file_size(wal) < 3 * hard && written < 2000) ASSERT_TRUE(write()) << "write " << written;
  ASSERT_GE(fs::file_size(wal), 3 * hard) << "the log did not grow under the reader";
  ASSERT_EQ(reader.Exec("COMMIT"), "");

  // The writer retries at its next idle moment after a short pause: write until it has.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::file_size(wal) >= hard && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(write()) << "write " << written;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(fs::file_size(wal), hard);
  // It stays bounded under the writes that follow.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(write()) << "write " << written;
  EXPECT_LT(fs::file_size(wal), hard);
  const std::string line = "[LocalDB] Aviso: o WAL passou de";
  const auto text = logs.Text();
  const auto first = text.find(line);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "logged more than once";
  EXPECT_TRUE(store.GetConfig("k0").value().starts_with(value));
}

}  // namespace
}  // namespace db

namespace db {
namespace {

// A store on a file whose write lock another program holds.
class LockHeldElsewhere : public ::testing::Test {
 protected:
  void Open(std::chrono::milliseconds busyTimeout) {
    auto s = InitLocalDB(path_, Timing{.busyTimeout = busyTimeout});
    ASSERT_TRUE(s);
    store_ = std::move(*s);
    other_.emplace(path_);
    ASSERT_EQ(other_->Exec("BEGIN IMMEDIATE"), "");
  }
  // Lets the lock go; nothing the store tried to write is there.
  void ExpectNothingWritten() {
    ASSERT_EQ(other_->Exec("COMMIT"), "");
    EXPECT_EQ(other_->One("SELECT count(*) FROM agent_config WHERE key = 'chave'"), "0");
  }
  testsupport::TempDir dir_;
  const std::string path_ = dir_ / "agent.db";
  std::unique_ptr<LocalStore> store_;
  std::optional<testing::Raw> other_;
};

// Once a stop has ended the waits, a write that meets the lock another program holds fails at
// once instead of after the busy timeout, and so does Close's checkpoint; nothing is written.
TEST_F(LockHeldElsewhere, EndedWaitsGiveUpAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Open(std::chrono::seconds(30)));
  const auto start = std::chrono::steady_clock::now();
  store_->EndWaitsAt(start);
  auto saved = store_->SaveConfig("chave", "valor");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().Text().find("locked"), std::string::npos) << saved.error().Text();
  EXPECT_TRUE(store_->GetConfig("agent_key"));  // reads go on beside the held lock
  store_->Close();
  // Half the busy timeout: far from what a wait would take, far above a busy machine's delays.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  ExpectNothingWritten();
}

// A write that meets the lock waits for it as long as the store's busy timeout, and fails after it.
TEST_F(LockHeldElsewhere, AWriteWaitsTheBusyTimeout) {
  ASSERT_NO_FATAL_FAILURE(Open(std::chrono::milliseconds(300)));
  const auto start = std::chrono::steady_clock::now();
  auto saved = store_->SaveConfig("chave", "valor");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(saved);
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(10));
  ExpectNothingWritten();
  EXPECT_TRUE(store_->SaveConfig("chave", "valor"));
}

// The stop's bound also ends a wait that began before it: a write already waiting for the lock
// gives up by the bound, long before its busy timeout, and so does the checkpoint of Close.
TEST_F(LockHeldElsewhere, AWaitUnderWayEndsAtABoundSetAfterItBegan) {
  ASSERT_NO_FATAL_FAILURE(Open(std::chrono::seconds(60)));
  auto saving = std::async(std::launch::async, [&] { return store_->SaveConfig("chave", "valor"); });
  // Still waiting for the lock: nothing answers the write.
  ASSERT_EQ(saving.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

  const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  store_->EndWaitsAt(bound);
  // A quarter of the busy timeout: far from what the wait would take, far above a busy machine's delays.
  ASSERT_EQ(saving.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_FALSE(saving.get());
  EXPECT_GE(std::chrono::steady_clock::now(), bound);
  store_->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - bound, std::chrono::seconds(15));
  ExpectNothingWritten();
}

}  // namespace
}  // namespace db
