// Manifest pull of a 100,000-participant event from the fake cloud on loopback, with random ids,
// documents, e-mails and phones as a real event has: into an empty store, then again as an update
// of every row. Anchor: a plain SQLite insert of the same rows into the same schema, in one
// transaction with a 64 MB cache, plus fetching and decoding the pages alone.
// Targets: the first pull within 1.2x of (fetch alone + anchor); peak memory under 300 MB;
// resident memory 60 s after the pull (MANIFEST_BENCH_IDLE_SECONDS) under 40 MB; check-ins
// during the first pull, from 4 threads, p99 under 100 ms.
//
// Peak memory is the process's resident high-water mark during each run (reset before it), so it
// includes the fake cloud serving the pages from the same process.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <fstream>
#include <map>
#include <string>

#include "cloud/client.h"
#include "cloud/manifest_pull.h"
#include "cloud/http_transfer.h"
#include "cloud/manifest_page.h"
#include "cloud/manifest_record.h"
#include "db/normalize.h"
#include "fake_cloud.h"
#include "fake_cloud_manifest.h"
#include "store_bench_support.h"

namespace {

constexpr int kParticipants = 100000;
constexpr uint64_t kSeed = 20261216;

// Resets the resident high-water mark (Linux "clear_refs" 5).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A line of /proc/self/status ("VmHWM", "VmRSS") in MB.
double StatusMB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}
double PeakMB() { return StatusMB("VmHWM"); }
double rss_before_pull = 0;

struct Figures {
  double seconds = 0;
  double peak_mb = 0;
};
std::map<std::string, Figures> figures;

struct Cloud {
  fake::FakeCloud cloud;
  fake::ManifestCloud event{cloud, "ev-1"};
  cloud::Client client{cloud.URL()};
  std::string token = cloud.IssueToken(std::chrono::hours(2));
  Cloud() {
    event.UseRandomLooks(kSeed);
    event.Generate(kParticipants);
  }
};

Cloud& C() {
  static Cloud c;
  return c;
}

void Report(benchmark::State& state, const std::string& name, double seconds, int64_t rows) {
  state.SetIterationTime(seconds);
  Figures f{seconds, PeakMB()};
  figures[name] = f;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] = static_cast<double>(rows) / seconds;
  state.counters["peak_MB"] = f.peak_mb;
}

double idle_rss = 0, idle_seconds = 0;
storebench::Latencies checkin_latency;

// Four kiosks check people in (of another event, already stored) while `during` runs.
template <class F>
void WithCheckIns(db::LocalStore& store, storebench::Latencies& lat, F during) {
  std::atomic<bool> stop{false};
  std::atomic<int> next{0};
  std::mutex mu;
  std::vector<std::thread> kiosks;
  db::NewJob badge{"CHECKIN", "tcp://127.0.0.1:9100", std::string(900, 'Z')};
  for (int t = 0; t < 4; ++t)
    kiosks.emplace_back([&] {
      while (!stop) {
        auto p = storebench::Participant(next++ % 20000);
        auto t0 = std::chrono::steady_clock::now();
        (void)store.CheckIn(p, "end-1", &badge);
        auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        {
          std::lock_guard<std::mutex> lock(mu);
          lat.Add(us);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the next person steps up
      }
    });
  during();
  stop = true;
  for (auto& k : kiosks) k.join();
}

void BM_PullEmptyThenUpdateAll(benchmark::State& state) {
  auto& c = C();
  for (auto _ : state) {
    storebench::TempDir dir;
    storebench::MakeStoreFile(dir.File("agent.db"), 20000);  // event "ev1": the kiosks' people
    auto store = db::InitLocalDB(dir.File("agent.db"));
    if (!store) state.SkipWithError(store.error().Text().c_str());
    cloud::ManifestPull pull(**store, c.client, {}, {});
    std::stop_source stop;
    rss_before_pull = StatusMB("VmRSS");
    ResetPeak();
    double first = 0;
    common::Result<int64_t> n = 0;
    WithCheckIns(**store, checkin_latency, [&] {
      auto t0 = std::chrono::steady_clock::now();
      n = pull.Pull(stop.get_token(), false, "ev-1", c.token);
      first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    if (!n || *n != kParticipants) state.SkipWithError("pull into the empty store failed");
    figures["pull_empty"] = {first, PeakMB()};
    const char* idle = std::getenv("MANIFEST_BENCH_IDLE_SECONDS");
    idle_seconds = idle != nullptr ? std::atof(idle) : 60;
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    idle_rss = StatusMB("VmRSS");
    c.event.TouchAll();
    ResetPeak();
    auto t0 = std::chrono::steady_clock::now();
    auto m = pull.Pull(stop.get_token(), false, "ev-1", c.token);
    double second = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!m || *m != kParticipants) state.SkipWithError("pull updating every row failed");
    Report(state, "pull_update", second, kParticipants);
    state.counters["empty_s"] = first;
    state.counters["empty_peak_MB"] = figures["pull_empty"].peak_mb;
    (*store)->Close();
  }
}

// The rows as the pull stores them, built once outside every measurement.
const std::vector<std::vector<db::ParticipantRecord>>& Pages() {
  static const auto pages = [] {
    std::vector<std::vector<db::ParticipantRecord>> out;
    for (int first = 1; first <= kParticipants; first += 2000) {
      auto& page = out.emplace_back();
      for (int i = first; i < first + 2000 && i <= kParticipants; ++i) {
        auto j = fake::ManifestCloud::Generated(i, 1, kSeed);
        cloud::ManifestParticipant mp;
        mp.id = j["id"];
        mp.name = j["name"];
        mp.document = j["document"];
        mp.email = j["email"];
        mp.phone = j["phone"];
        mp.category = j["category"];
        mp.qr_code = j["qr_code"];
        mp.company = j["company"];
        mp.job_title = j["job_title"];
        mp.custom_fields = j["custom_fields"].dump();
        page.push_back(cloud::ToRecord("ev-1", std::move(mp)));
      }
    }
    return out;
  }();
  return pages;
}

// The anchor: the same rows with their lookup columns, plain INSERTs, all in one transaction.
void BM_BareBulkInsert(benchmark::State& state) {
  const auto& pages = Pages();
  for (auto _ : state) {
    storebench::TempDir dir;
    std::string path = dir.File("bare.db");
    storebench::MakeStoreFile(path, 0);
    sqlite3* db = storebench::BareOpen(path);
    sqlite3_exec(db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = storebench::Prepare(
        db, "INSERT INTO offline_participants(id, event_id, name, document, category, qr_code, company, job_title, "
            "checked_in, checkin_at, custom_fields, qr_norm, doc_digits, email, phone, email_norm, phone_digits, "
            "updated_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, 0, NULL, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)");
    ResetPeak();
    auto t0 = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const auto& page : pages) {
      for (const auto& p : page) {
        const std::string vals[] = {p.ID,       p.EventID,           p.Name,
                                    p.Document, p.Category,          p.QRCode,
                                    p.Company,  p.JobTitle,          p.CustomFields,
                                    db::normQR(p.QRCode), db::digitsOnly(p.Document), p.Email,
                                    p.Phone,    db::normEmail(p.Email), db::digitsOnly(p.Phone)};
        for (int k = 0; k < 15; ++k) storebench::BindText(ins, k + 1, vals[k]);
        if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_reset(ins);
      }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Report(state, "bare_insert", s, kParticipants);
    sqlite3_finalize(ins);
    sqlite3_close(db);
  }
}

// The store's own share: the same pages upserted straight into a store, new, then every row changed.
void BM_StoreUpsertOnly(benchmark::State& state) {
  auto pages = Pages();
  for (auto _ : state) {
    storebench::TempDir dir;
    auto store = std::move(*db::InitLocalDB(dir.File("agent.db")));
    double secs[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        for (auto& page : pages)
          for (auto& p : page) p.JobTitle += " (alterado)";
      }
      auto t0 = std::chrono::steady_clock::now();
      for (const auto& page : pages) {
        auto r = store->UpsertParticipants("ev-1", page);
        if (!r) state.SkipWithError(r.error().Text().c_str());
      }
      secs[pass] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    figures["store_new"] = {secs[0], 0};
    figures["store_update"] = {secs[1], 0};
    state.SetIterationTime(secs[0] + secs[1]);
    state.counters["new_s"] = secs[0];
    state.counters["update_s"] = secs[1];
    store->Close();
  }
}

// What the pull costs besides the store: every page fetched from the fake and decoded.
void BM_FetchAndDecodeOnly(benchmark::State& state) {
  auto& c = C();
  for (auto _ : state) {
    cloud::ManifestPageReader reader;
    std::stop_source stop;
    std::string since, after;
    int64_t rows = 0;
    ResetPeak();
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
      std::string path = "/api/v1/events/ev-1/manifest?" + (after.empty() ? "" : "after_id=" + after + "&") +
                         "limit=2000" + (since.empty() ? "" : "&since=" + cloud::EscapeQueryValue(since));
      auto body = c.client.Do(stop.get_token(), "GET", path, c.token, std::nullopt, std::chrono::seconds(60));
      if (!body) {
        state.SkipWithError(body.error().Text().c_str());
        break;
      }
      auto page = reader.Read(*body);
      if (!page) {
        state.SkipWithError(page.error().Text().c_str());
        break;
      }
      rows += static_cast<int64_t>(page->participants.size());
      if (!page->has_more || page->cursor_ts.empty()) break;
      since = page->cursor_ts;
      after = page->cursor_id;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Report(state, "fetch_decode", s, rows);
  }
}

BENCHMARK(BM_PullEmptyThenUpdateAll)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BareBulkInsert)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StoreUpsertOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FetchAndDecodeOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto bare = figures["bare_insert"];
  auto fetch = figures["fetch_decode"];
  const double anchor = bare.seconds + fetch.seconds;
  for (const char* name : {"pull_empty", "pull_update"}) {
    auto f = figures[name];
    std::printf("%-12s %7.2f s  %5.2fx (fetch alone + one-transaction insert = %.2f s)  peak %6.1f MB\n", name,
                f.seconds, anchor > 0 ? f.seconds / anchor : 0.0, anchor, f.peak_mb);
  }
  std::printf("bare_insert  %7.2f s  (one transaction, 64 MB cache)  peak %6.1f MB\n", bare.seconds, bare.peak_mb);
  std::printf("fetch_decode %7.2f s  (every page fetched and decoded, nothing stored)\n", fetch.seconds);
  std::printf("resident before the pulls: %.1f MB (the fake cloud's 100,000-row event and its threads)\n",
              rss_before_pull);
  std::printf("resident %.0f s after the first pull: %.1f MB (target under 40 MB; the fake cloud included)\n",
              idle_seconds, idle_rss);
  std::printf("check-in during the first pull, 4 kiosks: p50 %.2f ms  p99 %.2f ms (target p99 < 100 ms)\n",
              checkin_latency.Percentile(0.5) / 1000, checkin_latency.Percentile(0.99) / 1000);
  std::printf("store alone  %7.2f s new, %.2f s every row changed (UpsertParticipants, same pages)\n",
              figures["store_new"].seconds, figures["store_update"].seconds);
  std::ifstream load("/proc/loadavg");
  std::string la, lb, lc;
  load >> la >> lb >> lc;
  std::printf("load average %s %s %s\n", la.c_str(), lb.c_str(), lc.c_str());
  return 0;
}
