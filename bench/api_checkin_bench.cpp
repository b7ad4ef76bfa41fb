// The local API under wrk on loopback, over a store file of 100,000 participants: check-in with
// unique codes at 1, 4, 32 and 128 connections, preview alone and beside 32 connections checking
// in, job GET, and the agent's resident memory over job lists of many lengths. The anchor is a bare
// three-statement SQLite transaction (claim, pending check-in, job) run back to back on one
// connection to a file of the same schema and size, in the same run.
// Targets: check-in at 32 connections at least twice the anchor's rate with p99 < 20 ms; preview beside
// check-ins p99 < 5 ms; resident memory back near its start after the job lists.
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "api_bench_support.h"

namespace {

using apibench::ResidentKiB;

constexpr int kParticipants = 100000;
constexpr int kWrkThreads = 4;
// Each check-in run (four alone, one beside the previews) takes its own fifth of the codes, each
// wrk thread its own slice of it.
constexpr int kCheckinRuns = 5;
constexpr int kCodesPerThread = kParticipants / kCheckinRuns / kWrkThreads;
constexpr int kCheckinSeconds = 3;

// Figures gathered for the summary printed after the runs.
std::map<std::string, std::string> summary;
double bareRate = 0, bareP50 = 0;

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The agent's API serving a store file, built once for every benchmark of the program, and a bare
// file of the same schema and size for the anchor.
apibench::ApiEnv& E() {
  static apibench::ApiEnv env(kParticipants, "tcp://127.0.0.1:9100", [](const std::string& file) {
    storebench::MakeStoreFile(file.substr(0, file.rfind('/')) + "/bare.db", kParticipants);
  });
  return env;
}

struct WrkResult {
  double rps = 0, p50_ms = 0, p99_ms = 0;
  long non2xx = 0;
};

double ToMs(double v, const std::string& unit) {
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;
}

WrkResult RunWrk(const std::string& script, const std::string& path, int conns, int seconds) {
  apibench::ApiEnv& env = E();
  static std::atomic<int> scripts{0};
  const std::string file = env.dir.File("script" + std::to_string(scripts++) + ".lua");
  std::ofstream(file) << script;
  const int threads = std::min(kWrkThreads, conns);
  const std::string cmd = "wrk -t" + std::to_string(threads) + " -c" + std::to_string(conns) + " -d" +
                          std::to_string(seconds) + "s --latency -s " + file + " http://127.0.0.1:" +
                          std::to_string(env.port) + path + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  WrkResult r;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) r.rps = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(50%\s+([0-9.]+)(us|ms|s))"))) r.p50_ms = ToMs(std::stod(m[1]), m[2]);
  if (std::regex_search(out, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) r.p99_ms = ToMs(std::stod(m[1]), m[2]);
  if (std::regex_search(out, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))"))) r.non2xx = std::stol(m[1]);
  if (r.rps == 0 || std::getenv("API_BENCH_VERBOSE")) std::fprintf(stderr, "wrk output:\n%s\n", out.c_str());
  return r;
}

std::string PostScript(const std::string& body_lua) {
  return "wrk.method = 'POST'\nwrk.headers['Content-Type'] = 'application/json'\nwrk.headers['X-Agent-Key'] = '" +
         E().key + "'\n" + body_lua;
}

void Report(benchmark::State& state, const WrkResult& r, const std::string& name = "") {
  state.counters["req_per_s"] = r.rps;
  state.counters["p50_ms"] = r.p50_ms;
  state.counters["p99_ms"] = r.p99_ms;
  state.counters["non_2xx"] = static_cast<double>(r.non2xx);
  if (!name.empty())
    summary[name] = fmt::format("{:8.0f} req/s  p50 {:6.2f} ms  p99 {:6.2f} ms  non-2xx {}", r.rps, r.p50_ms, r.p99_ms,
                                r.non2xx);
}

// Anchor: the bare transaction the check-in's store step amounts to, one connection, same pragmas.
void BareTransaction(benchmark::State& state) {
  sqlite3* db = storebench::BareOpen(E().dir.File("bare.db"));
  storebench::Latencies lat;
  int n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::string id = "p-" + std::to_string(n++ % kParticipants), now = common::Ts(common::Now());
    const std::string chk = common::NewID("chk"), job = common::NewID("job");
    const std::string sql =
        "BEGIN IMMEDIATE;"
        "UPDATE offline_participants SET checked_in = 1, checkin_at = '" + now + "' WHERE id = '" + id + "';"
        "INSERT INTO pending_checkins(id, event_id, participant_id, endpoint_id, checkin_time, print_status, synced, "
        "reprint_count, rev) VALUES('" + chk + "', 'ev1', '" + id + "', 'end-1', '" + now + "', 'PENDING', 0, 0, 0);"
        "INSERT INTO print_jobs(id, kind, participant_id, checkin_id, printer, zpl, status, attempts, next_attempt_at, "
        "created_at, updated_at) VALUES('" + job + "', 'CHECKIN', '" + id + "', '" + chk + "', 'tcp://127.0.0.1:9100', "
        "'^XA^FDx^FS^XZ', 'QUEUED', 0, '" + now + "', '" + now + "', '" + now + "');"
        "COMMIT;";
    lat.Time([&] { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); });
  }
  bareRate = n / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  lat.Report(state);
  bareP50 = lat.Percentile(0.5);
  state.counters["max_us"] = lat.Percentile(1.0);
  state.counters["tx_per_s"] = bareRate;
  summary["anchor: bare transaction, back to back"] =
      fmt::format("{:8.0f} tx/s   p50 {:6.2f} ms  p99 {:6.2f} ms", bareRate, bareP50 / 1000, lat.Percentile(0.99) / 1000);
  sqlite3_close(db);
}

// A check-in script where every request checks in someone new, from the codes of run `run`.
std::string CheckinScript(int run) {
  const int base = run * kParticipants / kCheckinRuns;
  return PostScript(
      "local slices = 0\n"
      "function setup(thread) thread:set('first', " + std::to_string(base) + " + slices * " +
      std::to_string(kCodesPerThread) + "); slices = slices + 1 end\n"
      "local n = 0\n"
      "function request()\n"
      "  n = n + 1\n"
      "  return wrk.format(nil, nil, nil, '{\"code\":\"QR-' .. (first + n) .. '\"}')\n"
      "end\n");
}

std::string PreviewScript() {
  return PostScript(
      "function request()\n"
      "  return wrk.format(nil, nil, nil, '{\"code\":\"QR-' .. math.random(0, " + std::to_string(kParticipants - 1) +
      ") .. '\"}')\nend\n");
}

void CheckinUniqueCodes(benchmark::State& state) {
  static int run = 0;
  const int conns = static_cast<int>(state.range(0));
  const std::string lua = CheckinScript(run++ % (kCheckinRuns - 1));
  for (auto _ : state) {
    const WrkResult r = RunWrk(lua, "/api/v1/checkin", conns, kCheckinSeconds);
    const std::string name = fmt::format("check-in, unique codes, {:3} connections", conns);
    Report(state, r, name);
    if (bareRate > 0) {  // the anchor ran first, in this same run
      state.counters["x_anchor"] = r.rps / bareRate;
      summary[name] += fmt::format("  {:4.1f} x anchor", r.rps / bareRate);
    }
  }
}

// Previews of one kiosk while 32 other connections check people in.
void PreviewBesideCheckins(benchmark::State& state) {
  for (auto _ : state) {
    WrkResult writes;
    std::thread checkins([&] { writes = RunWrk(CheckinScript(kCheckinRuns - 1), "/api/v1/checkin", 32, kCheckinSeconds); });
    auto reads = RunWrk(PreviewScript(), "/api/v1/checkin/preview", 32, kCheckinSeconds);
    checkins.join();
    Report(state, reads, "preview, 32 connections, beside 32 checking in");
    summary["  the 32 checking in meanwhile"] =
        fmt::format("{:8.0f} req/s  p50 {:6.2f} ms  p99 {:6.2f} ms", writes.rps, writes.p50_ms, writes.p99_ms);
  }
}

// Job lists with 21 to 420 statuses each (outside input: any local program holding the agent key
// can send them): the agent's resident memory must come back near where it started.
void JobListMemory(benchmark::State& state) {
  const std::string lua = "wrk.headers['X-Agent-Key'] = '" + E().key + "'\n"
                          "local n = 0\n"
                          "function request()\n"
                          "  n = n + 1\n"
                          "  local k = 21 + (n * 37) % 400\n"
                          "  local t = {}\n"
                          "  for i = 1, k do t[i] = 'S' .. i end\n"
                          "  return wrk.format('GET', '/api/v1/print/jobs?limit=5&status=' .. table.concat(t, ','))\n"
                          "end\n";
  for (auto _ : state) {
    const long before = ResidentKiB();
    auto r = RunWrk(lua, "/api/v1/print/jobs", 4, 3);
    const long after = ResidentKiB();
    Report(state, r);
    state.counters["rss_before_MiB"] = before / 1024.0;
    state.counters["rss_after_MiB"] = after / 1024.0;
    summary["job lists of 21-420 statuses, resident memory"] =
        fmt::format("{:.1f} MiB before, {:.1f} MiB after {:.0f} requests", before / 1024.0, after / 1024.0, r.rps * 3);
  }
}

void Preview(benchmark::State& state) {
  for (auto _ : state) Report(state, RunWrk(PreviewScript(), "/api/v1/checkin/preview", 32, 3), "preview, 32 connections, alone");
}

void JobGet(benchmark::State& state) {
  auto job = E().store->EnqueueJob(db::NewJob{"RAW", "tcp://127.0.0.1:9100", "^XA^FDx^FS^XZ"});
  const std::string lua = "wrk.headers['X-Agent-Key'] = '" + E().key + "'\n";
  for (auto _ : state) Report(state, RunWrk(lua, "/api/v1/print/jobs/" + job->ID, 32, 3), "job GET, 32 connections");
}

// The HTTP core alone: no store, no key.
void Health(benchmark::State& state) {
  for (auto _ : state) Report(state, RunWrk("", "/health", 32, 3));
}

BENCHMARK(BareTransaction)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CheckinUniqueCodes)->Arg(1)->Arg(4)->Arg(32)->Arg(128)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Preview)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(PreviewBesideCheckins)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(JobGet)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(JobListMemory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Health)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nLocal API over %d participants, load average %s\n", kParticipants, LoadAverage().c_str());
  for (const auto& [name, line] : summary) std::printf("  %-50s %s\n", name.c_str(), line.c_str());
  std::printf(
      "Targets: check-in at 32 connections >= 2 x anchor tx/s with p99 < 20 ms; preview beside check-ins p99 < 5 ms\n");
  return 0;
}
