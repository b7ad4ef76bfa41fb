// Upsert of 100,000 participants in manifest pages of 2000 (new rows, then the same pages
// unchanged), in rows per second, beside a bare SQLite insert of the same rows into the same
// schema with the same pragmas, one transaction per page. Target: at least 50% of the bare rate.
#include <map>

#include "db/normalize.h"
#include "store_bench_support.h"

namespace {

// Times the store's participant upsert against a raw SQLite insert of the same rows and prints
// each rate beside the bare one. Pages() cuts the participants into pages. Upsert writes every
// page twice into a fresh database, first as new rows and then unchanged. BareInsert inserts the
// same rows with one prepared statement and one transaction per page. Both benchmarks fill the
// shared rates map, which main reads only after all benchmarks have run.
constexpr int kParticipants = 100000;
constexpr int kPage = 2000;

std::map<std::string, double> rates;  // rows per second

std::vector<std::vector<db::ParticipantRecord>> Pages() {
  std::vector<std::vector<db::ParticipantRecord>> pages;
  // With these numbers, first takes the values 0, 2000, … 98000, which gives 50 full pages.
  for (int first = 0; first < kParticipants; first += kPage) pages.push_back(storebench::Page(first, kPage));
  return pages;
}

void Upsert(benchmark::State& state) {
  auto pages = Pages();
  double fresh = 0, unchanged = 0;
  for (auto _ : state) {
    // A new directory and database each iteration, so the first pass always meets an empty table.
    storebench::TempDir dir;
    auto s = std::move(*db::InitLocalDB(dir.File("agent.db")));
    for (int pass = 0; pass < 2; ++pass) {
      auto t0 = std::chrono::steady_clock::now();
      for (const auto& page : pages) {
        auto r = s->UpsertParticipants("ev1", page);
        // The first pass must apply all 2000 rows of each page; the second pass, with identical
        // rows, must apply none.
        if (!r || r->Applied != (pass == 0 ? kPage : 0)) state.SkipWithError("upsert failed");
      }
      // The time covers all 50 pages of one pass, so 2 s gives 100000 / 2 = 50,000 rows per
      // second.
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      (pass == 0 ? fresh : unchanged) = kParticipants / secs;
    }
    s->Close();
  }
  state.counters["new_rows_per_s"] = rates["store new"] = fresh;
  state.counters["unchanged_rows_per_s"] = rates["store unchanged"] = unchanged;
}

// Anchor: the same rows with their lookup columns, plain INSERTs, one transaction per page.
void BareInsert(benchmark::State& state) {
  auto pages = Pages();
  for (auto _ : state) {
    storebench::TempDir dir;
    const std::string path = dir.File("bare.db");
    storebench::MakeStoreFile(path, 0);
    sqlite3* db = storebench::BareOpen(path);
    sqlite3_stmt* st = storebench::Prepare(
        db, "INSERT INTO offline_participants(id, event_id, name, document, category, qr_code, company, job_title, "
            "checked_in, checkin_at, custom_fields, qr_norm, doc_digits, email, phone, email_norm, phone_digits, "
            "updated_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, 0, NULL, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)");
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& page : pages) {
      // One transaction per page keeps the anchor to the same commit count as the upsert.
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      for (const auto& p : page) {
        // The order follows the placeholders; checked_in, checkin_at and updated_at come from
        // literals in the SQL.
        const std::string vals[] = {p.ID,       p.EventID,      p.Name,         p.Document,
                                    p.Category, p.QRCode,       p.Company,      p.JobTitle,
                                    p.CustomFields, db::normQR(p.QRCode), db::digitsOnly(p.Document), p.Email,
                                    p.Phone,    db::normEmail(p.Email), db::digitsOnly(p.Phone)};
        for (int i = 0; i < 15; ++i) storebench::BindText(st, i + 1, vals[i]);
        if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
        // Reset lets the next row reuse the statement, and its bindings are overwritten.
        sqlite3_reset(st);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["rows_per_s"] = rates["bare insert"] = kParticipants / secs;
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Each benchmark runs one iteration, so each rate comes from a single timed run.
  benchmark::RegisterBenchmark("BareSQLite/insert_pages", BareInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Store/UpsertParticipants", Upsert)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With no bare rate recorded, every percentage prints as 0.
  const double bare = rates["bare insert"];
  std::printf("\nUpsert of %d participants in pages of %d   rows/s   vs bare   target\n", kParticipants, kPage);
  // The map is ordered by key, so "bare insert" prints first.
  for (const auto& [name, rate] : rates)
    std::printf("  %-18s %12.0f   %5.0f%%   %s\n", name.c_str(), rate, bare > 0 ? 100 * rate / bare : 0,
                name == "bare insert" ? "(anchor)" : (rate >= bare / 2 ? ">= 50% ok" : ">= 50% MISSED"));
  return 0;
}
