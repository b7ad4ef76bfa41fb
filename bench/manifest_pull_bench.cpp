// Manifest pull of a 100,000-participant event from the fake cloud on loopback, with random ids,
// documents, e-mails and phones as a real event has: into an empty store alone, then again as an
// update of every row, and into an empty store while four kiosks check in the people that the
// pull's earlier pages brought. Anchor: a plain SQLite insert of the same rows into the same
// schema, in one transaction with a 64 MB cache, plus fetching and decoding the pages alone.
// Targets: the first pull within 1.2x of (fetch alone + anchor); check-ins during the first
// pull, from 4 threads, p99 under 100 ms; the agent's peak memory under 300 MB and its resident
// memory 60 s after the pull (MANIFEST_BENCH_IDLE_SECONDS) under 40 MB.
// Then an idle event: 20,000 participants written at once, 10 minutes before the cloud's clock,
// and the agent cycling every 2 s: the rows the cloud serves per idle minute after the first
// pull (target 0), and how long a change takes to arrive, made now (target: within one cycle) or
// dated 5 s before the cloud's clock, a write the cloud made visible late (target: within the
// next recheck, 10 s, plus a cycle).
//
// The in-process figures share the process with the fake cloud serving the pages (their
// "peak_MB" counters are this whole process's). The memory targets are read from the real agent
// binary in a process of its own, pulling from the fake-cloud program, beside the same binary
// restarted on the pulled database (the store's working set without a pull behind it).
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cloud/client.h"
#include "cloud/cloud_trust.h"
#include "cloud/manifest_pull.h"
#include "cloud/http_transfer.h"
#include "cloud/manifest_page.h"
#include "cloud/manifest_record.h"
#include "common/heap.h"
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
    cloud::NameCloudURL(cloud.URL(), cloud::NamedBy::kSettings);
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

// Every page the fake serves now, fetched and decoded in the pull's order; `page(p)` for each.
// An error text, or "".
template <class F>
std::string FetchAll(F page) {
  auto& c = C();
  cloud::ManifestPageReader reader;
  std::stop_source stop;
  std::string since, after;
  for (;;) {
    std::string path = "/api/v1/events/ev-1/manifest?" + (after.empty() ? "" : "after_id=" + after + "&") +
                       "limit=2000" + (since.empty() ? "" : "&since=" + cloud::EscapeQueryValue(since));
    auto body = c.client.Do(stop.get_token(), "GET", path, c.token, std::nullopt, std::chrono::seconds(60));
    if (!body) return body.error().Text();
    auto read = reader.Read(*body);
    if (!read) return read.error().Text();
    page(*read);
    if (!read->has_more || read->cursor_ts.empty()) return "";
    since = read->cursor_ts;
    after = read->cursor_id;
  }
}

// Four kiosks check people in while `during` runs: the event's participants in the order the
// pull stores them (the order the fake serves them now, which an earlier update of every row
// changes), from the moment its first page is in.
template <class F>
void WithCheckIns(benchmark::State& state, db::LocalStore& store, storebench::Latencies& lat, F during) {
  std::vector<db::ParticipantRecord> served;
  if (auto err = FetchAll([&](cloud::ManifestPage& page) {
        for (auto& p : page.participants) served.push_back(cloud::ToRecord("ev-1", std::move(p)));
      });
      !err.empty() || served.empty()) {
    state.SkipWithError(err.empty() ? "the fake served no participant" : err.c_str());
    return;
  }
  std::atomic<bool> stop{false};
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::vector<std::thread> kiosks;
  db::NewJob badge{"CHECKIN", "tcp://127.0.0.1:9100", std::string(900, 'Z')};
  for (int t = 0; t < 4; ++t)
    kiosks.emplace_back([&] {
      while (!stop && !store.GetParticipant(served[0].ID)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      while (!stop) {
        const auto& p = served[next++ % served.size()];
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

// A store without participants, and a pull of "ev-1" into it.
struct PullRig {
  storebench::TempDir dir;
  std::unique_ptr<db::LocalStore> store;
  std::unique_ptr<cloud::ManifestPull> pull;
  std::stop_source stop;
  explicit PullRig(benchmark::State& state) {
    storebench::MakeStoreFile(dir.File("agent.db"), 0);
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
    WithCheckIns(state, *rig.store, checkin_latency, [&] { s = rig.Pull(state); });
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
  for (auto _ : state) {
    int64_t rows = 0;
    ResetPeak();
    auto t0 = std::chrono::steady_clock::now();
    auto err = FetchAll([&](const cloud::ManifestPage& page) { rows += static_cast<int64_t>(page.participants.size()); });
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!err.empty()) state.SkipWithError(err.c_str());
    Report(state, "fetch_decode", s, rows);
  }
}

// ---- the agent binary in a process of its own ----

struct AgentFigures {
  double pull_s = 0, pull_peak_mb = 0, peak_mb = 0, after_mb = 0, idle_mb = 0, idle_low = 0, idle_high = 0,
         restarted_mb = 0, idle_s = 0;
  int64_t idle_rows = -1;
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
                              const std::string& log,
                              const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
  testsupport::SpawnOptions o;
  o.cwd = dir.path();
  o.stderrPath = dir / log;
  o.env = {{"AGENT_KEY", "chave-do-benchmark-0123456789"},
           {"ProgramData", dir / "ProgramData"},
           {"ProgramFiles", dir / "ProgramFiles"},
           {"QUILLORA_SIM_ROOT", dir / "sim"},
           {"QUILLORA_DISCOVERY", "off"}};
  o.env.insert(extra_env.begin(), extra_env.end());
  return testsupport::Child(QUILLORA_AGENT_BIN,
                            {"-port", std::to_string(testsupport::FreePort()), "-db", db, "-no-browser", "-central", central},
                            o);
}

// What the fake cloud has served of the manifest so far: rows and requests ({-1, -1} unknown).
std::pair<int64_t, int64_t> Served(const std::string& url) {
  using namespace std::chrono_literals;
  cloud::Client fake{url};
  std::stop_source stop;
  auto body = fake.Do(stop.get_token(), "GET", "/_fake/manifest", "", std::nullopt, 10s);
  if (!body) return {-1, -1};
  auto j = nlohmann::json::parse(*body, nullptr, false);
  if (!j.is_object()) return {-1, -1};
  return {j.value("rows_served", int64_t{-1}), j.value("requests", int64_t{-1})};
}

// The fake-cloud program serving event "ev-1" of `participants` (random looks), and a store
// file paired with it; the agent is not started.
struct AgentRig {
  testsupport::TempDir dir;
  std::optional<testsupport::Child> cloud;
  std::string url, db = dir / "agent.db";
  // An error text, or "".
  std::string Start(int participants, std::vector<std::string> more_args = {}) {
    using namespace std::chrono_literals;
    testsupport::SpawnOptions co;
    co.stdoutPath = dir / "cloud.out";
    std::vector<std::string> args{"-event-id", "ev-1", "-participants", std::to_string(participants),
                                  "-random-seed", std::to_string(kSeed)};
    args.insert(args.end(), more_args.begin(), more_args.end());
    cloud.emplace(QUILLORA_FAKE_CLOUD_BIN, args, co);
    if (!testsupport::WaitFor([&] { return !Printed(dir / "cloud.out", "FAKE_CLOUD_TOKEN").empty(); }, 60s))
      return "the fake-cloud program did not start";
    url = Printed(dir / "cloud.out", "FAKE_CLOUD_URL");
    auto store = db::InitLocalDB(db);
    if (!store) return store.error().Text();
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"token", Printed(dir / "cloud.out", "FAKE_CLOUD_TOKEN")},
             {"endpoint_id", "ep-1"},
             {"event_id", "ev-1"},
             {"tenant_id", "tn-1"}})
      (void)(*store)->SaveConfig(k, v);
    (*store)->Close();
    return "";
  }
  void StopCloud() {
    using namespace std::chrono_literals;
    if (!cloud) return;
    cloud->Signal(SIGTERM);
    (void)cloud->Wait(30s);
    cloud.reset();
  }
  ~AgentRig() { StopCloud(); }
};

void BM_AgentProcessPull(benchmark::State& state) {
  using namespace std::chrono_literals;
  for (auto _ : state) {
    AgentRig rig;
    // The event was last written 10 minutes before the cloud's clock: nothing changes in it, so
    // the agent's later cycles are the idle kiosk the memory target is about. (The fake's clock
    // moves only when it writes, so with the rows at its clock every 15 s cycle would be served
    // the whole event again inside the cursor's 5-minute overlap, as a real cloud does only in
    // the 5 minutes after the rows were written, and the resident figure would be read in or
    // beside such a pull of 100,000 rows.)
    if (auto err = rig.Start(kParticipants, {"-clock-ahead", "600"}); !err.empty()) {
      state.SkipWithError(err.c_str());
      break;
    }
    cloud::NameCloudURL(rig.url, cloud::NamedBy::kSettings);
    auto& dir = rig.dir;
    const std::string& url = rig.url;
    const std::string& db = rig.db;
    const std::string pulled = "Manifesto: " + std::to_string(kParticipants) + " participante(s)";
    auto t0 = std::chrono::steady_clock::now();
    testsupport::Child agent = StartAgent(dir, db, url, "agent-1.log");
    const std::string pid = std::to_string(agent.pid());
    if (!testsupport::WaitFor(
            [&] { return testsupport::ReadFile(dir / "agent-1.log").find(pulled) != std::string::npos; }, 300s)) {
      state.SkipWithError("the agent did not finish the pull");
      break;
    }
    agent_figures.pull_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The peak is the kernel's high-water mark of the agent's own image, read once it has logged
    // (so after its exec). Sampling from the fork on read the forked copy of this benchmark,
    // which holds the in-process fake's event, before the exec replaced it.
    agent_figures.pull_peak_mb = StatusMB("VmHWM", pid);
    agent_figures.after_mb = StatusMB("VmRSS", pid);
    const int64_t rows_before_idle = Served(url).first;
    // The idle time: the lowest and highest resident memory seen in it beside the last one, and
    // the rows the cloud served the agent's cycles meanwhile.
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
    agent_figures.peak_mb = StatusMB("VmHWM", pid);
    if (const int64_t rows = Served(url).first; rows >= 0 && rows_before_idle >= 0)
      agent_figures.idle_rows = rows - rows_before_idle;
    agent.Signal(SIGTERM);
    (void)agent.Wait(30s);
    rig.StopCloud();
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

// ---- an idle event, the agent cycling every 2 s ----

constexpr int kIdleParticipants = 20000;
constexpr int kIdleCycleMs = 2000;

struct IdleFigures {
  double idle_s = 0, rows_per_min = -1, requests_per_min = 0, change_s = -1, late_change_s = -1;
  int64_t first_rows = 0;
  bool ok = false;
} idle_figures;

// Occurrences of `what` in the file.
size_t Occurrences(const std::string& file, const std::string& what) {
  const std::string text = testsupport::ReadFile(file);
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

void BM_AgentIdleEvent(benchmark::State& state) {
  using namespace std::chrono_literals;
  for (auto _ : state) {
    AgentRig rig;
    // Generated one microsecond apart (well within a minute), 10 minutes before the cloud's clock.
    if (auto err = rig.Start(kIdleParticipants, {"-clock-ahead", "600"}); !err.empty()) {
      state.SkipWithError(err.c_str());
      break;
    }
    cloud::Client fake{rig.url};
    cloud::NameCloudURL(rig.url, cloud::NamedBy::kSettings);
    std::stop_source stop;
    auto manifest = [&] { return Served(rig.url); };
    const std::string log = rig.dir / "agent.log";
    testsupport::Child agent =
        StartAgent(rig.dir, rig.db, rig.url, "agent.log", {{"QUILLORA_SYNC_INTERVAL_MS", std::to_string(kIdleCycleMs)}});
    const std::string pulled = "Manifesto: " + std::to_string(kIdleParticipants) + " participante(s)";
    if (!testsupport::WaitFor([&] { return testsupport::ReadFile(log).find(pulled) != std::string::npos; }, 120s)) {
      state.SkipWithError("the agent did not finish the first pull");
      break;
    }
    idle_figures.first_rows = manifest().first;
    // One cycle to settle (a cycle may be on its way), then the idle time.
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleCycleMs));
    const auto [rows0, req0] = manifest();
    idle_figures.idle_s = IdleSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_figures.idle_s));
    const auto [rows1, req1] = manifest();
    idle_figures.rows_per_min = static_cast<double>(rows1 - rows0) * 60 / idle_figures.idle_s;
    idle_figures.requests_per_min = static_cast<double>(req1 - req0) * 60 / idle_figures.idle_s;
    // A change, then one the cloud dates 5 s before its clock: seconds until each is stored.
    auto arrives = [&](nlohmann::json participant, int64_t before_now_ms) -> double {
      const size_t lines = Occurrences(log, "Manifesto: 1 participante(s)");
      nlohmann::json body = {{"participant", std::move(participant)}, {"before_now_ms", before_now_ms}};
      const auto t0 = std::chrono::steady_clock::now();
      if (!fake.DoJSON(stop.get_token(), "POST", "/_fake/participants", "", body, 10s)) return -1;
      if (!testsupport::WaitFor([&] { return Occurrences(log, "Manifesto: 1 participante(s)") > lines; }, 60s))
        return -1;
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    auto changed = fake::ManifestCloud::Generated(7, 2, kSeed);
    idle_figures.change_s = arrives(changed, 0);
    auto late = fake::ManifestCloud::Generated(8, 2, kSeed);
    late["name"] = "Gravado com atraso";
    idle_figures.late_change_s = arrives(late, 5 * 1000);
    agent.Signal(SIGTERM);
    (void)agent.Wait(30s);
    idle_figures.ok = rows1 >= 0 && rows0 >= 0;
    state.SetIterationTime(idle_figures.idle_s);
    state.counters["rows_per_idle_min"] = idle_figures.rows_per_min;
  }
}

BENCHMARK(BM_PullEmptyThenUpdateAll)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BareBulkInsert)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StoreUpsertOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FetchAndDecodeOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PullEmptyWithCheckIns)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_AgentProcessPull)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_AgentIdleEvent)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  common::ReturnFreedMemoryPromptly();  // the in-process pulls allocate as the agent's do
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
  std::printf("check-in during the first pull, 4 kiosks, %zu check-ins: p50 %.2f ms  p90 %.2f ms  p99 %.2f ms  "
              "max %.2f ms (target p99 < 100 ms)\n",
              checkin_latency.Count(), checkin_latency.Percentile(0.5) / 1000, checkin_latency.Percentile(0.9) / 1000,
              checkin_latency.Percentile(0.99) / 1000, checkin_latency.Percentile(1.0) / 1000);
  std::printf("store alone  %7.2f s new, %.2f s every row changed (UpsertParticipants, same pages)\n",
              figures["store_new"].seconds, figures["store_update"].seconds);
  if (agent_figures.ok) {
    std::printf("agent process: pull done %.2f s after its start; peak %.1f MB by then, %.1f MB with the idle time "
                "after (the agent's own high-water mark; target < 300 MB)\n"
                "agent process: resident %.1f MB right after the pull, %.1f MB %.0f s after (target < 40 MB; "
                "%.1f to %.1f MB meanwhile, while its cycles were served %lld rows)\n"
                "agent process: the same binary restarted on the pulled database, cloud gone, as long idle: %.1f MB\n",
                agent_figures.pull_s, agent_figures.pull_peak_mb, agent_figures.peak_mb, agent_figures.after_mb,
                agent_figures.idle_mb, agent_figures.idle_s, agent_figures.idle_low, agent_figures.idle_high,
                static_cast<long long>(agent_figures.idle_rows), agent_figures.restarted_mb);
  }
  if (idle_figures.ok) {
    std::printf("idle event, %d participants written at once 10 min before the cloud's clock, a cycle every %.0f s:\n"
                "  first pull served %lld rows; afterwards %.0f rows served per idle minute over %.0f s "
                "(target 0; %.0f manifest requests per minute)\n"
                "  a change arrived after %.1f s (target: within one cycle, %.0f s, plus the pull), one dated 5 s "
                "before the cloud's clock after %.1f s (target: within the next recheck, 10 s, plus a cycle)\n",
                kIdleParticipants, kIdleCycleMs / 1000.0, static_cast<long long>(idle_figures.first_rows),
                idle_figures.rows_per_min, idle_figures.idle_s, idle_figures.requests_per_min, idle_figures.change_s,
                kIdleCycleMs / 1000.0, idle_figures.late_change_s);
  }
  std::ifstream load("/proc/loadavg");
  std::string la, lb, lc;
  load >> la >> lb >> lc;
  std::printf("load average %s %s %s\n", la.c_str(), lb.c_str(), lc.c_str());
  return 0;
}
