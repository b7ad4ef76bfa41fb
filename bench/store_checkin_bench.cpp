// CheckIn commit latency (participant claim + pending check-in + badge job, one transaction,
// synchronous FULL) beside a bare three-statement transaction of the same rows on a file of the
// same schema and size. Target: p50 and p99 within 1.3x of the bare transaction.
// Then the write-ahead log's largest size during a long run of check-ins from 32 threads (60 s, or
// STORE_BENCH_WAL_SECONDS): it must stay bounded.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "store_bench_support.h"

namespace {

using storebench::Latencies;

constexpr int kParticipants = 100000;
constexpr int kCheckIns = 2000;

// Percentiles for each row of the final table, p50 and p99 in microseconds; main looks up the bare
// transaction entry as the ratios' denominator.
std::map<std::string, std::pair<double, double>> results;

// The bare three-statement transaction on its own connection and file.
class Bare {
 public:
  // The three statements are prepared once and reused by every CheckIn, so the timing covers only
  // binding, stepping and the commit.
  explicit Bare(const std::string& path) : db_(storebench::BareOpen(path)) {
    claim_ = storebench::Prepare(
        db_, "UPDATE offline_participants SET checked_in = 1, checkin_at = ?, updated_at = CURRENT_TIMESTAMP "
             "WHERE id = ? AND checked_in = 0");
    pending_ = storebench::Prepare(
        db_, "INSERT INTO pending_checkins(id, event_id, participant_id, endpoint_id, checkin_time, print_status, "
             "synced, reprint_count, rev) VALUES(?, 'ev1', ?, 'end-1', ?, 'PENDING', 0, 0, 0)");
    job_ = storebench::Prepare(
        db_, "INSERT INTO print_jobs(id, kind, participant_id, checkin_id, printer, zpl, status, attempts, "
             "next_attempt_at, created_at, updated_at) VALUES(?, 'CHECKIN', ?, ?, 'tcp://127.0.0.1:9100', ?, "
             "'QUEUED', 0, ?, ?, ?)");
  }
  ~Bare() {
    // Statements are finalized before the connection is closed, since sqlite3_close will not close
    // a connection that still has unfinalized statements.
    for (auto* st : {claim_, pending_, job_}) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  // BEGIN IMMEDIATE takes the write lock before the first statement; the result reports only
  // whether COMMIT succeeded.
  bool CheckIn(const std::string& id, const std::string& zpl) {
    const std::string now = common::Ts(common::Now());
    const std::string chk = common::NewID("chk"), jid = common::NewID("job");
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    Run(claim_, {&now, &id});
    Run(pending_, {&chk, &id, &now});
    Run(job_, {&jid, &id, &chk, &zpl, &now, &now, &now});
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  // Binds the values to parameters 1, 2, ... in list order, steps once and resets the statement
  // for the next call.
  static void Run(sqlite3_stmt* st, std::initializer_list<const std::string*> vals) {
    int i = 0;
    for (const auto* v : vals) storebench::BindText(st, ++i, *v);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3* db_;
  sqlite3_stmt *claim_, *pending_, *job_;
};

// Store and bare transactions alternate, so both meet the same disk and the same load.
void CheckInVsBare(benchmark::State& state) {
  storebench::TempDir dir;
  const std::string storePath = dir.File("agent.db"), barePath = dir.File("bare.db");
  // Both files get the same 100,000 participants, so the store and the bare transaction update
  // rows of equal tables.
  storebench::MakeStoreFile(storePath, kParticipants);
  storebench::MakeStoreFile(barePath, kParticipants);
  auto s = std::move(*db::InitLocalDB(storePath));
  Bare bare(barePath);
  // The badge job carries 900 bytes of ZPL, and both sides write the same text.
  db::NewJob badge{"CHECKIN", "tcp://127.0.0.1:9100", std::string(900, 'Z')};
  Latencies storeLat, bareLat;
  // n advances once per iteration and both sides use the same participant; with 2,000 iterations
  // among 100,000 participants, no participant is checked in twice on either file.
  int n = 0;
  for (auto _ : state) {
    auto p = storebench::Participant(n++);
    storeLat.Time([&] {
      auto r = s->CheckIn(p, "end-1", &badge);
      if (!r) state.SkipWithError(r.error().Text().c_str());
    });
    bareLat.Time([&] {
      if (!bare.CheckIn(p.ID, badge.ZPL)) state.SkipWithError("bare commit failed");
    });
  }
  storeLat.Report(state);
  state.counters["bare_p50_us"] = bareLat.Percentile(0.5);
  state.counters["bare_p99_us"] = bareLat.Percentile(0.99);
  results["store CheckIn"] = {storeLat.Percentile(0.5), storeLat.Percentile(0.99)};
  results["bare transaction"] = {bareLat.Percentile(0.5), bareLat.Percentile(0.99)};
  s->Close();
}

// Filled by the single WAL iteration and printed by main after the benchmarks have run.
struct WalFigures {
  double seconds = 0, maxMiB = 0, writesPerSec = 0;
  int failures = 0;
} wal;

// 32 threads write without pause: each check-in of a participant not yet seen, and once every
// participant is checked in, reprints (the same three rows per call).
void WalDuringCheckins(benchmark::State& state) {
  const char* env = std::getenv("STORE_BENCH_WAL_SECONDS");
  // Without the variable the run lasts 60 seconds.
  const int seconds = env != nullptr ? std::atoi(env) : 60;
  storebench::TempDir dir;
  const std::string path = dir.File("agent.db");
  storebench::MakeStoreFile(path, kParticipants);
  auto s = std::move(*db::InitLocalDB(path));
  db::NewJob badge{"CHECKIN", "tcp://127.0.0.1:9100", std::string(900, 'Z')};
  for (auto _ : state) {
    std::atomic<int> next{0}, failures{0};
    std::atomic<bool> stop{false};
    std::atomic<long long> writes{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 32; ++t)
      writers.emplace_back([&] {
        while (!stop) {
          // A shared counter hands out numbers: below 100,000 a number checks in that participant,
          // past it the number wraps, so n = 100,003 reprints participant 3.
          const int n = next++;
          auto p = storebench::Participant(n % kParticipants);
          const bool ok = n < kParticipants ? static_cast<bool>(s->CheckIn(p, "end-1", &badge))
                                            : static_cast<bool>(s->Reprint(p, "end-1", badge));
          if (!ok) failures++;
          // Writes counts every call, whether it failed or not.
          writes++;
        }
      });
    uintmax_t largest = 0;
    const auto start = std::chrono::steady_clock::now();
    // The main thread samples the size of the -wal file beside the database every 10 ms and keeps
    // the largest value seen.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
      std::error_code ec;
      largest = std::max<uintmax_t>(largest, std::filesystem::file_size(path + "-wal", ec));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Writers stop only after the sampling window ends, and they are joined before the counters
    // are read.
    stop = true;
    for (auto& w : writers) w.join();
    wal.seconds = seconds;
    wal.maxMiB = static_cast<double>(largest) / (1 << 20);
    wal.writesPerSec = static_cast<double>(writes) / seconds;
    wal.failures = failures;
  }
  state.counters["wal_max_MiB"] = wal.maxMiB;
  state.counters["writes_per_s"] = wal.writesPerSec;
  s->Close();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("Store/CheckIn_vs_BareSQLite", CheckInVsBare)
      ->Iterations(kCheckIns)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Store/WalDuringCheckins", WalDuringCheckins)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Ratios divide each row by the bare transaction's percentiles, and a zero anchor gives 0; the
  // map prints the anchor first, since "bare transaction" sorts before "store CheckIn".
  auto bare = results["bare transaction"];
  std::printf("\nCheck-in commit, %d participants (us)       p50        p99   ratio p50/p99   target\n", kParticipants);
  for (const auto& [name, v] : results) {
    double r50 = bare.first > 0 ? v.first / bare.first : 0, r99 = bare.second > 0 ? v.second / bare.second : 0;
    std::printf("  %-18s %14.1f %10.1f   %5.2fx/%5.2fx   %s\n", name.c_str(), v.first, v.second, r50, r99,
                name == "bare transaction" ? "(anchor)" : (r50 <= 1.3 && r99 <= 1.3 ? "<= 1.3x ok" : "<= 1.3x MISSED"));
  }
  std::printf("Write-ahead log during %.0f s of check-ins and reprints from 32 threads: largest %.1f MiB, "
              "%.0f writes/s, %d failed\n", wal.seconds, wal.maxMiB, wal.writesPerSec, wal.failures);
  // The load average is printed beside the figures so that runs on a busy machine can be told
  // apart.
  std::ifstream load("/proc/loadavg");
  std::string a, b, c;
  load >> a >> b >> c;
  std::printf("load average %s %s %s\n", a.c_str(), b.c_str(), c.c_str());
  return 0;
}
