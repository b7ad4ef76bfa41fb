// GET /api/v1/status (what every kiosk page asks every 5 s) over a store file of 100,000
// participants, a third of them checked in with their check-ins sent, one client on a keep-alive
// loopback connection; beside the bare statistics query on a second connection to the same file,
// measured in the same run. Target: status p99 under 5 ms.
#include <sqlite3.h>

#include "api_bench_support.h"
#include "fake_printer.h"
#include "http/test_client.h"

namespace {

constexpr int kParticipants = 100000;

// The store's statistics, word for word.
constexpr const char* kStatsSQL =
    "SELECT (SELECT count(*) FROM offline_participants), "
    "(SELECT count(*) FROM offline_participants WHERE checked_in = 1), "
    "(SELECT count(*) FROM pending_registrations WHERE synced = 0), "
    "(SELECT count(*) FROM pending_registrations WHERE synced = 0 AND sync_error <> ''), "
    "(SELECT count(*) FROM pending_checkins WHERE synced = 0), "
    "(SELECT count(*) FROM pending_checkins WHERE synced = 2), "
    "(SELECT count(*) FROM print_jobs WHERE status = 'QUEUED'), "
    "(SELECT count(*) FROM print_jobs WHERE status = 'PRINTING'), "
    "(SELECT count(*) FROM print_jobs WHERE status = 'FAILED')";

// A third of the participants checked in, their check-ins already sent to the cloud.
void CheckInAThird(const std::string& path) {
  sqlite3* db = storebench::BareOpen(path);
  sqlite3_exec(db,
               "BEGIN;"
               "UPDATE offline_participants SET checked_in = 1, checkin_at = '2026-03-10T12:00:00.000000000Z' "
               "WHERE rowid % 3 = 0;"
               "INSERT INTO pending_checkins(id, event_id, participant_id, endpoint_id, checkin_time, print_status, "
               "synced) SELECT 'chk-' || id, 'ev1', id, 'end-1', '2026-03-10T12:00:00.000000000Z', 'SUCCESS', 1 "
               "FROM offline_participants WHERE checked_in = 1;"
               "COMMIT;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The printer answers every probe; the store has a third of its participants checked in.
struct Env {
  fakes::FakePrinter printer{fakes::FakePrinter::Options{std::chrono::minutes(30), std::chrono::minutes(30)}};
  apibench::ApiEnv api{kParticipants, printer.Target(), CheckInAThird};
  Env() { (void)api.store->SaveConfigs({{"endpoint_id", "end-1"}, {"onboarding_completed", "true"}}); }
};

Env& E() {
  static Env env;
  return env;
}

// Anchor: the statistics query alone on a connection of its own to the same file.
void BareStatsQuery(benchmark::State& state) {
  sqlite3* db = storebench::BareOpen(E().api.dir.File("agent.db"));
  sqlite3_stmt* st = storebench::Prepare(db, kStatsSQL);
  storebench::Latencies lat;
  for (auto _ : state) {
    lat.Time([&] {
      sqlite3_step(st);
      benchmark::DoNotOptimize(sqlite3_column_int64(st, 1));
      sqlite3_reset(st);
    });
  }
  lat.Report(state);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void Status(benchmark::State& state) {
  apibench::ApiEnv& env = E().api;
  http::testing::RawClient c(env.port);
  const std::string req = "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Agent-Key: " + env.key + "\r\n\r\n";
  c.Send(req);
  (void)c.ReadAnswer();  // the first answer probes the printer; later ones reuse its state
  storebench::Latencies lat;
  size_t bytes = 0;
  for (auto _ : state) {
    lat.Time([&] {
      c.Send(req);
      bytes = c.ReadAnswer().size();
    });
  }
  lat.Report(state);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BareStatsQuery)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Status)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
