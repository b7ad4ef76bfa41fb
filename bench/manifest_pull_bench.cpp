// Manifest pull of a 100,000-participant event from the fake cloud on loopback, with random ids,
// documents, e-mails and phones as a real event has: into an empty store alone, then again as an
// update of every row, and into an empty store while four kiosks check people in. Anchor: a
// plain SQLite insert of the same rows into the same schema, in one transaction with a 64 MB
// cache, plus fetching and decoding the pages alone.
// Targets: the first pull within 1.2x of (fetch alone + anchor); check-ins during the first
// pull, from 4 threads, p99 under 100 ms; the agent's peak memory under 300 MB and its resident
// memory 60 s after the pull (MANIFEST_BENCH_IDLE_SECONDS) under 40 MB.
//
// The in-process figures share the process with the fake cloud serving the pages. The memory
// targets are read from the real agent binary in a process of its own, pulling from the
// fake-cloud program, beside the same binary restarted on the pulled database (the store's
// working set without a pull behind it).
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "cloud/client.h"
#include "cloud/manifest_pull.h"
#include "cloud/http_transfer.h"
#include "cloud/manifest_page.h"
#include "cloud/manifest_record.h"
#include "db/normalize.h"
#include "fake_cloud.h"
#include "fake_cloud_manifest.h"
#include "process.h"
#include "store_bench_support.h"

namespace {

constexpr int kParticipants = 100000;
constexpr uint64_t kSeed = 20261216;

// Resets the resident high-water mark (Linux "clear_refs" 5).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A line of /proc/<pid>/status ("VmHWM", "VmRSS") in MB.
double StatusMB(const std::string& key, const std::string& pid = "self") {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}
double PeakMB() { return StatusMB("VmHWM"); }
double IdleSeconds() {
  const char* idle = std::getenv("MANIFEST_BENCH_IDLE_SECONDS");
  return idle != nullptr ? std::atof(idle) : 60;
}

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

// A store with the kiosks' 20,000 people of event "ev1", and a pull of "ev-1" into it.
struct PullRig {
  storebench::TempDir dir;
  std::unique_ptr<db::LocalStore> store;
  std::unique_ptr<cloud::ManifestPull> pull;
  std::stop_source stop;
  explicit PullRig(benchmark::State& state) {
    storebench::MakeStoreFile(dir.File("agent.db"), 20000);
    auto s = db::InitLocalDB(dir.File("agent.db"));
    if (!s) {
      state.SkipWithError(s.error().Text().c_str());
      return;
    }
    store = std::move(*s);
    pull = std::make_unique<cloud::ManifestPull>(*store, C().client, cloud::ManifestOptions{}, cloud::ManifestHooks{});
  }
  // Seconds one pull takes; an error when it did not bring every participant.
  double Pull(benchmark::State& state) {
    auto t0 = std::chrono::steady_clock::now();
    auto n = pull->Pull(stop.get_token(), false, "ev-1", C().token);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!n || *n != kParticipants) state.SkipWithError("the pull did not bring every participant");
    return s;
  }
  ~PullRig() {
    pull.reset();
    if (store) store->Close();
  }
};

void BM_PullEmptyThenUpdateAll(benchmark::State& state) {
  for (auto _ : state) {
    PullRig rig(state);
    if (!rig.store) break;
    ResetPeak();
    figures["pull_empty"] = {rig.Pull(state), PeakMB()};
    C().event.TouchAll();
    ResetPeak();
    double second = rig.Pull(state);
    Report(state, "pull_update", second, kParticipants);
    state.counters["empty_s"] = figures["pull_empty"].seconds;
  }
}

void BM_PullEmptyWithCheckIns(benchmark::State& state) {
  for (auto _ : state) {
    PullRig rig(state);
    if (!rig.store) break;
    ResetPeak();
    double s = 0;
    WithCheckIns(*rig.store, checkin_latency, [&] { s = rig.Pull(state); });
    Report(state, "pull_empty_checkins", s, kParticipants);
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

// ---- the agent binary in a process of its own ----

struct AgentFigures {
  double pull_s = 0, peak_mb = 0, after_mb = 0, idle_mb = 0, idle_low = 0, idle_high = 0, restarted_mb = 0, idle_s = 0;
  bool ok = false;
} agent_figures;

// A value the fake-cloud program printed ("FAKE_CLOUD_URL=..."), or "".
std::string Printed(const std::string& file, const std::string& name) {
  std::string out = testsupport::ReadFile(file);
  size_t at = out.find(name + "=");
  if (at == std::string::npos) return {};
  size_t end = out.find('\n', at);
  return end == std::string::npos ? std::string() : out.substr(at + name.size() + 1, end - at - name.size() - 1);
}

testsupport::Child StartAgent(const testsupport::TempDir& dir, const std::string& db, const std::string& central,
                              const std::string& log) {
  testsupport::SpawnOptions o;
  o.cwd = dir.path();
  o.stderrPath = dir / log;
  o.env = {{"AGENT_KEY", "chave-do-benchmark-0123456789"},
           {"ProgramData", dir / "ProgramData"},
           {"ProgramFiles", dir / "ProgramFiles"},
           {"QUILLORA_SIM_ROOT", dir / "sim"},
           {"QUILLORA_DISCOVERY", "off"}};
  return testsupport::Child(QUILLORA_AGENT_BIN,
                            {"-port", std::to_string(testsupport::FreePort()), "-db", db, "-no-browser", "-central", central},
                            o);
}

// The agent's resident memory, sampled every 20 ms until `done` (or the time-out); the highest.
template <class F>
double WatchUntil(pid_t pid, F done, std::chrono::seconds timeout) {
  double high = 0;
  testsupport::WaitFor(
      [&] {
        high = std::max(high, StatusMB("VmHWM", std::to_string(pid)));
        return done();
      },
      timeout);
  return high;
}

void BM_AgentProcessPull(benchmark::State& state) {
  using namespace std::chrono_literals;
  for (auto _ : state) {
    testsupport::TempDir dir;
    testsupport::SpawnOptions co;
    co.stdoutPath = dir / "cloud.out";
    testsupport::Child cloud(QUILLORA_FAKE_CLOUD_BIN,
                             {"-event-id", "ev-1", "-participants", std::to_string(kParticipants), "-random-seed",
                              std::to_string(kSeed)},
                             co);
    if (!testsupport::WaitFor([&] { return !Printed(dir / "cloud.out", "FAKE_CLOUD_TOKEN").empty(); }, 60s)) {
      state.SkipWithError("the fake-cloud program did not start");
      break;
    }
    const std::string url = Printed(dir / "cloud.out", "FAKE_CLOUD_URL");
    const std::string db = dir / "agent.db";
    {
      auto store = db::InitLocalDB(db);
      if (!store) {
        state.SkipWithError(store.error().Text().c_str());
        break;
      }
      for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
               {"token", Printed(dir / "cloud.out", "FAKE_CLOUD_TOKEN")},
               {"endpoint_id", "ep-1"},
               {"event_id", "ev-1"},
               {"tenant_id", "tn-1"}})
        (void)(*store)->SaveConfig(k, v);
      (*store)->Close();
    }
    const std::string pulled = "Manifesto: " + std::to_string(kParticipants) + " participante(s)";
    auto t0 = std::chrono::steady_clock::now();
    testsupport::Child agent = StartAgent(dir, db, url, "agent-1.log");
    const std::string pid = std::to_string(agent.pid());
    auto done = [&] { return testsupport::ReadFile(dir / "agent-1.log").find(pulled) != std::string::npos; };
    agent_figures.peak_mb = WatchUntil(agent.pid(), done, 300s);
    if (!done()) {
      state.SkipWithError("the agent did not finish the pull");
      break;
    }
    agent_figures.pull_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    agent_figures.after_mb = StatusMB("VmRSS", pid);
    // The agent's later sync cycles re-read the cloud's last minutes of changes (here: the whole
    // event, written at once), so the idle time holds pulls of updates: the lowest and highest
    // resident memory seen in it are shown beside the last one.
    agent_figures.idle_s = IdleSeconds();
    agent_figures.idle_low = 1e9;
    const auto idle_end = std::chrono::steady_clock::now() + std::chrono::duration<double>(agent_figures.idle_s);
    while (std::chrono::steady_clock::now() < idle_end) {
      const double rss = StatusMB("VmRSS", pid);
      agent_figures.idle_low = std::min(agent_figures.idle_low, rss);
      agent_figures.idle_high = std::max(agent_figures.idle_high, rss);
      std::this_thread::sleep_for(100ms);
    }
    agent_figures.idle_mb = StatusMB("VmRSS", pid);
    agent_figures.peak_mb = std::max(agent_figures.peak_mb, StatusMB("VmHWM", pid));
    agent.Signal(SIGTERM);
    (void)agent.Wait(30s);
    cloud.Signal(SIGTERM);
    (void)cloud.Wait(30s);
    // The anchor: the same binary on the pulled database with the cloud gone, idle as long (no
    // pull behind it: only the store's and the program's own working set).
    testsupport::Child again = StartAgent(dir, db, url, "agent-2.log");
    testsupport::WaitFor([&] { return testsupport::ReadFile(dir / "agent-2.log").find("[Sync]") != std::string::npos; },
                         60s);
    std::this_thread::sleep_for(std::chrono::duration<double>(agent_figures.idle_s));
    agent_figures.restarted_mb = StatusMB("VmRSS", std::to_string(again.pid()));
    again.Signal(SIGTERM);
    (void)again.Wait(30s);
    agent_figures.ok = true;
    state.SetIterationTime(agent_figures.pull_s);
    state.counters["idle_MB"] = agent_figures.idle_mb;
    state.counters["peak_MB"] = agent_figures.peak_mb;
  }
}

BENCHMARK(BM_PullEmptyThenUpdateAll)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BareBulkInsert)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StoreUpsertOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FetchAndDecodeOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PullEmptyWithCheckIns)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_AgentProcessPull)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto bare = figures["bare_insert"];
  auto fetch = figures["fetch_decode"];
  const double anchor = bare.seconds + fetch.seconds;
  for (const char* name : {"pull_empty", "pull_update", "pull_empty_checkins"}) {
    auto f = figures[name];
    std::printf("%-20s %6.2f s  %5.2fx (fetch alone + one-transaction insert = %.2f s)\n", name, f.seconds,
                anchor > 0 ? f.seconds / anchor : 0.0, anchor);
  }
  std::printf("bare_insert          %6.2f s  (one transaction, 64 MB cache)\n", bare.seconds);
  std::printf("fetch_decode         %6.2f s  (every page fetched and decoded, nothing stored)\n", fetch.seconds);
  std::printf("check-in during the first pull, 4 kiosks: p50 %.2f ms  p90 %.2f ms  p99 %.2f ms  max %.2f ms "
              "(target p99 < 100 ms)\n",
              checkin_latency.Percentile(0.5) / 1000, checkin_latency.Percentile(0.9) / 1000,
              checkin_latency.Percentile(0.99) / 1000, checkin_latency.Percentile(1.0) / 1000);
  std::printf("store alone  %7.2f s new, %.2f s every row changed (UpsertParticipants, same pages)\n",
              figures["store_new"].seconds, figures["store_update"].seconds);
  if (agent_figures.ok) {
    std::printf("agent process: pull done %.2f s after its start; peak %.1f MB (target < 300 MB)\n"
                "agent process: resident %.1f MB right after the pull, %.1f MB %.0f s after (target < 40 MB; "
                "%.1f to %.1f MB meanwhile, with the cycles' pulls of updates)\n"
                "agent process: the same binary restarted on the pulled database, cloud gone, as long idle: %.1f MB\n",
                agent_figures.pull_s, agent_figures.peak_mb, agent_figures.after_mb, agent_figures.idle_mb,
                agent_figures.idle_s, agent_figures.idle_low, agent_figures.idle_high, agent_figures.restarted_mb);
  }
  std::ifstream load("/proc/loadavg");
  std::string la, lb, lc;
  load >> la >> lb >> lc;
  std::printf("load average %s %s %s\n", la.c_str(), lb.c_str(), lc.c_str());
  return 0;
}
