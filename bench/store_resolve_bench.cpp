// Resolution of a scanned or typed code among 100,000 participants: p50 and p99 per step (hit)
// and for a miss, beside a bare SQLite indexed lookup on the same file with the same pragmas.
// Target: p99 under 1 ms for every hit.
#include <map>
#include <random>

#include "store_bench_support.h"

namespace {

using storebench::Latencies;

constexpr int kParticipants = 100000;
constexpr int kSamples = 2000;

struct Fixture {
  storebench::TempDir dir;
  std::string path = dir.File("agent.db");
  std::unique_ptr<db::LocalStore> store;
  Fixture() {
    storebench::MakeStoreFile(path, kParticipants);
    store = std::move(*db::InitLocalDB(path));
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

std::map<std::string, std::pair<double, double>> results;

// Steps that reach the LIKE conditions (phone suffix, custom fields), which read every row.
bool Scans(const std::string& step) { return step == "phone" || step == "miss_digits"; }  // name -> p50, p99 (us)

// The code typed for participant n at each step.
std::string Code(const std::string& step, int n) {
  auto p = storebench::Participant(n);
  if (step == "qr") return " qr-" + std::to_string(n) + " ";
  if (step == "id") return p.ID;
  if (step == "document") return p.Document;
  if (step == "doc_digits") return p.Document.substr(0, 3) + "." + p.Document.substr(3, 3) + "." + p.Document.substr(6);
  if (step == "email") return " PESSOA" + std::to_string(n) + "@Example.com";
  if (step == "phone") return "9" + std::to_string(10000000 + n);
  if (step == "miss_digits") return "0" + std::to_string(90000000000LL + n);  // 12 digits nobody has
  return "ZZ-NADA-" + std::to_string(n);  // miss: not a code of anyone, no digits
}

void Resolve(benchmark::State& state, const std::string& step) {
  auto& f = F();
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, kParticipants - 1);
  Latencies lat;
  for (auto _ : state) {
    auto code = Code(step, pick(rng));
    lat.Time([&] {
      auto r = f.store->ResolveParticipantForEvent("ev1", code);
      benchmark::DoNotOptimize(r);
      if (!step.starts_with("miss") && !r) state.SkipWithError("hit not found");
    });
  }
  lat.Report(state);
  results[step] = {lat.Percentile(0.5), lat.Percentile(0.99)};
}

// Anchor: the bare indexed lookup by QR code on its own connection.
void BareLookup(benchmark::State& state) {
  auto& f = F();
  sqlite3* db = storebench::BareOpen(f.path);
  sqlite3_stmt* st = storebench::Prepare(
      db, "SELECT id, event_id, name, document, category, qr_code, company, job_title, checked_in, checkin_at, "
          "reprint_count, custom_fields, email, phone FROM offline_participants WHERE qr_norm = ? LIMIT 1");
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, kParticipants - 1);
  Latencies lat;
  for (auto _ : state) {
    auto code = "QR-" + std::to_string(pick(rng));
    lat.Time([&] {
      storebench::BindText(st, 1, code);
      benchmark::DoNotOptimize(sqlite3_step(st));
      for (int c = 0; c < 14; ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
      sqlite3_reset(st);
    });
  }
  lat.Report(state);
  results["bare"] = {lat.Percentile(0.5), lat.Percentile(0.99)};
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BareSQLite/qr_norm_lookup", BareLookup)->Iterations(kSamples)->Unit(benchmark::kMicrosecond);
  for (const char* step : {"qr", "id", "document", "doc_digits", "email", "phone", "miss", "miss_digits"})
    benchmark::RegisterBenchmark((std::string("Resolve/") + step).c_str(), [step](benchmark::State& s) { Resolve(s, step); })
        ->Iterations(Scans(step) ? 100 : kSamples)
        ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nResolve among %d participants (us)      p50        p99   target p99\n", kParticipants);
  for (const auto& [name, v] : results)
    std::printf("  %-12s %10.1f %10.1f   %s\n", name.c_str(), v.first, v.second,
                name == "bare" ? "(anchor: bare indexed SELECT, same pragmas)"
                : Scans(name) ? "(LIKE steps read every phone / custom-field text)"
                : name == "miss" ? "(miss without digits: steps 1-2)"
                                                    : (v.second < 1000 ? "< 1000 ok" : "< 1000 MISSED"));
  return 0;
}
