// The local API under wrk on loopback, over a store file of 100,000 participants: check-in with
// unique codes (32 connections), preview and job GET, each beside a bare three-statement SQLite
// transaction (claim, pending check-in, job) on a file of the same schema and size, measured in
// the same run. Targets: check-in >= 1,000 req/s with p99 < 20 ms; preview and job GET p99 < 5 ms.
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "api_bench_support.h"

namespace {

constexpr int kParticipants = 100000;
constexpr int kWrkThreads = 4;
// Each run of the check-in benchmark takes its own half of the codes, each wrk thread its own slice.
constexpr int kCodesPerThread = kParticipants / 2 / kWrkThreads;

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
  const std::string file = env.dir.File("script.lua");
  std::ofstream(file) << script;
  const std::string cmd = "wrk -t" + std::to_string(kWrkThreads) + " -c" + std::to_string(conns) + " -d" +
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

void Report(benchmark::State& state, const WrkResult& r) {
  state.counters["req_per_s"] = r.rps;
  state.counters["p50_ms"] = r.p50_ms;
  state.counters["p99_ms"] = r.p99_ms;
  state.counters["non_2xx"] = static_cast<double>(r.non2xx);
}

// Anchor: the bare transaction the check-in's store step amounts to, one connection, same pragmas.
void BareTransaction(benchmark::State& state) {
  sqlite3* db = storebench::BareOpen(E().dir.File("bare.db"));
  storebench::Latencies lat;
  int n = 0;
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
  lat.Report(state);
  state.counters["max_us"] = lat.Percentile(1.0);
  sqlite3_close(db);
}

void CheckinUniqueCodes(benchmark::State& state) {
  // Every request checks in someone new.
  static int run = 0;
  const int base = (run++ % 2) * kParticipants / 2;
  const std::string lua = PostScript(
      "local slices = 0\n"
      "function setup(thread) thread:set('first', " + std::to_string(base) + " + slices * " +
      std::to_string(kCodesPerThread) + "); slices = slices + 1 end\n"
      "local n = 0\n"
      "function request()\n"
      "  n = n + 1\n"
      "  return wrk.format(nil, nil, nil, '{\"code\":\"QR-' .. (first + n) .. '\"}')\n"
      "end\n");
  for (auto _ : state) Report(state, RunWrk(lua, "/api/v1/checkin", static_cast<int>(state.range(0)), 5));
}

void Preview(benchmark::State& state) {
  const std::string lua = PostScript(
      "function request()\n"
      "  return wrk.format(nil, nil, nil, '{\"code\":\"QR-' .. math.random(0, " + std::to_string(kParticipants - 1) +
      ") .. '\"}')\nend\n");
  for (auto _ : state) Report(state, RunWrk(lua, "/api/v1/checkin/preview", 32, 3));
}

void JobGet(benchmark::State& state) {
  auto job = E().store->EnqueueJob(db::NewJob{"RAW", "tcp://127.0.0.1:9100", "^XA^FDx^FS^XZ"});
  const std::string lua = "wrk.headers['X-Agent-Key'] = '" + E().key + "'\n";
  for (auto _ : state) Report(state, RunWrk(lua, "/api/v1/print/jobs/" + job->ID, 32, 3));
}

// The HTTP core alone: no store, no key.
void Health(benchmark::State& state) {
  for (auto _ : state) Report(state, RunWrk("", "/health", 32, 3));
}

BENCHMARK(BareTransaction)->Iterations(10000)->Unit(benchmark::kMicrosecond);
// 32 connections (the target) and 4 (one kiosk's page and a few tabs).
BENCHMARK(CheckinUniqueCodes)->Arg(32)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Preview)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(JobGet)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Health)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
