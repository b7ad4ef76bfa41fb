// CheckIn commit latency (participant claim + pending check-in + badge job, one transaction,
// synchronous FULL) beside a bare three-statement transaction of the same rows on a file of the
// same schema and size. Target: p50 and p99 within 1.3x of the bare transaction.
#include <map>

#include "store_bench_support.h"

namespace {

using storebench::Latencies;

constexpr int kParticipants = 100000;
constexpr int kCheckIns = 2000;

std::map<std::string, std::pair<double, double>> results;

// The bare three-statement transaction on its own connection and file.
class Bare {
 public:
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
    for (auto* st : {claim_, pending_, job_}) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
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
  storebench::MakeStoreFile(storePath, kParticipants);
  storebench::MakeStoreFile(barePath, kParticipants);
  auto s = std::move(*db::InitLocalDB(storePath));
  Bare bare(barePath);
  db::NewJob badge{"CHECKIN", "tcp://127.0.0.1:9100", std::string(900, 'Z')};
  Latencies storeLat, bareLat;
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("Store/CheckIn_vs_BareSQLite", CheckInVsBare)
      ->Iterations(kCheckIns)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto bare = results["bare transaction"];
  std::printf("\nCheck-in commit, %d participants (us)       p50        p99   ratio p50/p99   target\n", kParticipants);
  for (const auto& [name, v] : results) {
    double r50 = bare.first > 0 ? v.first / bare.first : 0, r99 = bare.second > 0 ? v.second / bare.second : 0;
    std::printf("  %-18s %14.1f %10.1f   %5.2fx/%5.2fx   %s\n", name.c_str(), v.first, v.second, r50, r99,
                name == "bare transaction" ? "(anchor)" : (r50 <= 1.3 && r99 <= 1.3 ? "<= 1.3x ok" : "<= 1.3x MISSED"));
  }
  return 0;
}
