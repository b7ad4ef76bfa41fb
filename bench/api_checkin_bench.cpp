// The local API under wrk on loopback, over a store file of 100,000 participants: check-in with
// unique codes (32 connections), preview and job GET, each beside a bare three-statement SQLite
// transaction (claim, pending check-in, job) on a file of the same schema and size, measured in
// the same run. Targets: check-in >= 1,000 req/s with p99 < 20 ms; preview and job GET p99 < 5 ms.
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "api/server.h"
#include "common/log.h"
#include "printer/print_queue.h"
#include "printer/printer_manager.h"
#include "printer/tcp_sender.h"
#include "store_bench_support.h"

namespace {

constexpr int kParticipants = 100000;
constexpr int kWrkThreads = 4;
// Each run of the check-in benchmark takes its own half of the codes, each wrk thread its own slice.
constexpr int kCodesPerThread = kParticipants / 2 / kWrkThreads;

// The agent's API serving a store file, built once for every benchmark of the program.
struct Env {
  storebench::TempDir dir;
  std::unique_ptr<db::LocalStore> store;
  printer::TCPSender sender;  // never used: the queue is not started
  std::unique_ptr<printer::Manager> printers;
  std::unique_ptr<printer::Queue> queue;
  std::unique_ptr<api::Server> server;
  std::thread serving;
  uint16_t port = 0;
  std::string key = "bench-agent-key-0123456789";

  Env() {
    common::SetConsoleLogging(false);  // the access line is still formatted for every request
    storebench::MakeStoreFile(dir.File("agent.db"), kParticipants);
    storebench::MakeStoreFile(dir.File("bare.db"), kParticipants);
    store = std::move(*db::InitLocalDB(dir.File("agent.db")));
    (void)store->SaveConfig("event_id", "ev1");
    printers = printer::NewManager("tcp://127.0.0.1:9100");
    queue = printer::NewQueue(*store, sender, *printers);  // not started: jobs stay queued
    api::Deps d;
    d.Store = store.get();
    d.Queue = queue.get();
    d.Printers = printers.get();
    d.AgentKey = key;
    d.Version = "bench";
    if (const char* w = std::getenv("API_BENCH_WORKERS")) d.http.worker_threads = std::atoi(w);
    if (const char* io = std::getenv("API_BENCH_IO_THREADS")) d.http.io_threads = std::atoi(io);
    server = std::move(*api::Server::New(std::move(d)));
    port = *server->Listen("127.0.0.1:0");
    serving = std::thread([this] { (void)server->Serve(); });
  }
  ~Env() {
    (void)server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    serving.join();
    server.reset();
    queue.reset();
    store->Close();
  }
};

Env& E() {
  static Env env;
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
  Env& env = E();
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
