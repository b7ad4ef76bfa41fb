/*
 * Benchmarks build their fixtures from these helpers: a TempDir gives each run its own folder
 * under /tmp, removed with everything in it when the object is destroyed; Participant and Page
 * give the same records for the same numbers, so two files filled by MakeStoreFile hold identical
 * rows; BareOpen and Prepare give the hand-written SQLite side its connection and statements;
 * Latencies keeps per-call timings for the percentile counters.
 */
#pragma once
// Shared pieces of the store benchmarks: a temporary folder, generated participants, a bare
// SQLite connection with the store's pragmas (the anchor), and latency percentiles.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/store.h"

namespace storebench {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quillora_bench_XXXXXX";
    // mkdtemp replaces the six X's in the buffer and creates the folder, so each TempDir gets a
    // distinct path.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Every field follows from n alone: n = 5 gives ID p-5, QR code QR-5, document 10000000005 and
// company Empresa 5, with company names repeating every 97 participants.
inline db::ParticipantRecord Participant(int n) {
  db::ParticipantRecord p;
  p.ID = "p-" + std::to_string(n);
  p.EventID = "ev1";
  p.Name = "Participante Número " + std::to_string(n);
  p.Document = std::to_string(10000000000LL + n);
  p.Category = "geral";
  p.QRCode = "QR-" + std::to_string(n);
  p.Email = "pessoa" + std::to_string(n) + "@example.com";
  p.Phone = "+55 11 9" + std::to_string(10000000 + n);
  p.Company = "Empresa " + std::to_string(n % 97);
  p.CustomFields = "{\"cracha\":\"C" + std::to_string(n) + "\"}";
  return p;
}

inline std::vector<db::ParticipantRecord> Page(int first, int n) {
  std::vector<db::ParticipantRecord> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(Participant(first + i));
  return out;
}

// A store file with the full schema and `count` participants, closed again.
inline void MakeStoreFile(const std::string& path, int count) {
  auto s = db::InitLocalDB(path);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().Text().c_str());
    std::exit(1);
  }
  // Participants go in pages of at most 2,000 per upsert: a count of 4,500 makes pages of 2,000,
  // 2,000 and 500.
  for (int first = 0; first < count; first += 2000) (void)(*s)->UpsertParticipants("ev1", Page(first, std::min(2000, count - first)));
  (*s)->Close();
}

// A bare connection with the store's four pragmas, in the same order.
inline sqlite3* BareOpen(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA busy_timeout = 10000; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
               "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
  return db;
}

inline sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    std::exit(1);
  }
  return st;
}

inline void BindText(sqlite3_stmt* st, int i, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so temporaries may be bound.
  sqlite3_bind_text(st, i, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Latencies of single operations, in microseconds.
class Latencies {
 public:
  template <class F>
  void Time(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    samples_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  void Add(double us) { samples_.push_back(us); }
  size_t Count() const { return samples_.size(); }
  // Sorts the samples in place and takes index q times the count, capped at the last one: with
  // 2,000 samples, q 0.99 picks index 1,980; an empty set gives 0.
  double Percentile(double q) {
    if (samples_.empty()) return 0;
    std::sort(samples_.begin(), samples_.end());
    size_t i = std::min(samples_.size() - 1, static_cast<size_t>(q * static_cast<double>(samples_.size())));
    return samples_[i];
  }
  void Report(benchmark::State& state) {
    state.counters["p50_us"] = Percentile(0.50);
    state.counters["p99_us"] = Percentile(0.99);
  }

 private:
  std::vector<double> samples_;
};

}  // namespace storebench
