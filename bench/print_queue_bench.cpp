// The print queue's two speed figures:
//  - a badge's way from Enqueue to the last byte received by the printer, with the target's worker
//    idle: p50 and p99 over the fake raw TCP printer on loopback and over the fake USB printer (its
//    driver entries in a temporary folder, a pseudo-terminal as the device); target p50 under 5 ms;
//  - a rush at one healthy raw TCP printer: 200 badges queued at once, badges per second until the
//    queue has recorded every one printed (each confirmed by the printer), beside the idle
//    worker's p50 as its anchor;
//  - throughput of 2,000 jobs through 1 and 8 targets with a sender that does nothing, beside the
//    anchor: the same three transactions per job (insert, claim, done) in bare SQLite, in a loop,
//    on a file of the store's schema with the store's pragmas.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "common/log.h"
#include "db/store.h"
#include "fake_printer.h"
#include "printer/print_queue.h"
#include "printer/router_sender.h"
#include "printer/spooler_sender.h"
#include "printer/tcp_sender.h"
#include "platform/usb.h"
#include "printer/usb/usb_io.h"
#include "printer/usb_sender.h"
#include "store_bench_support.h"
#include "usb_double.h"
#include "usb_fake_printer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLatencySamples = 200;
constexpr int kJobs = 2000;
constexpr int kRushBadges = 200;

struct NullSender : printer::Sender {
  printer::CheckResult Check(std::stop_token, std::string_view) override { return {}; }
  common::Result<std::string> Send(std::stop_token, std::string_view, std::string_view) override {
    return std::string();
  }
};

// Counts the deliveries the queue records.
struct CountingStore : printer::StoreJobs {
  using StoreJobs::StoreJobs;
  std::atomic<int> done{0};
  common::Status MarkJobDone(std::string_view id, std::string_view warning) override {
    auto s = StoreJobs::MarkJobDone(id, warning);
    done++;
    return s;
  }
};

struct NoSpooler : platform::Spooler {
  common::Result<std::vector<std::string>> ListQueues() override { return std::vector<std::string>{}; }
  common::Result<std::unique_ptr<platform::SpoolerQueue>> Open(std::string_view) override {
    return common::Fail("sem spooler");
  }
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

std::unique_ptr<db::LocalStore> OpenStore(const storebench::TempDir& dir, const char* name) {
  auto s = db::InitLocalDB(dir.File(name));
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().Text().c_str());
    std::exit(1);
  }
  return std::move(*s);
}

struct Figures {
  double p50_ms = 0, p99_ms = 0;
  double usb_p50_ms = 0, usb_p99_ms = 0;
  double jobs_1 = 0, jobs_8 = 0, bare = 0;
  double rush_per_s = 0, rush_ms_per_badge = 0;
} figures;

// Enqueue-to-printer latencies of `kLatencySamples` badges for `target`, each enqueued once the
// worker is idle; `arrived(i)` waits for badge i at the printer and gives when its last byte came.
template <class Arrived>
std::vector<double> Latencies(printer::Sender& sender, const std::string& target, Arrived arrived) {
  storebench::TempDir dir;
  auto store = OpenStore(dir, "latency.db");
  NoSpooler nospool;
  printer::Manager mgr(target, nospool, {});
  auto queue = printer::NewQueue(*store, sender, mgr);
  queue->Start({});
  std::vector<double> ms;
  for (int i = 0; i < kLatencySamples; i++) {
    queue->Notify(target);
    std::this_thread::sleep_for(3ms);  // the worker is idle again
    auto start = Clock::now();
    if (!queue->Enqueue({"TEST", target, "^XA^FO20,20^FDBench " + std::to_string(i) + "^FS^XZ"})) std::exit(1);
    ms.push_back(std::chrono::duration<double, std::milli>(arrived(i) - start).count());
  }
  queue->Stop();
  store->Close();
  return ms;
}

void Report(benchmark::State& state, const std::vector<double>& ms, double& p50, double& p99) {
  p50 = Percentile(ms, 0.50);
  p99 = Percentile(ms, 0.99);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
}

// The fake raw TCP printer behind the agent's router, with no USB printer and no spooler.
struct TCPPrinterRig {
  fakes::FakePrinter fp;
  NoSpooler nospool;
  printer::TCPSender tcp;
  usbtest::USBDouble noUSB;
  printer::USBSender usb{noUSB};
  printer::SpoolerSender spooler{nospool};
  printer::RouterSender router{tcp, usb, spooler, [] { return printer::FindUSBPrinters(); }};
};

void BM_EnqueueToPrinter(benchmark::State& state) {
  for (auto _ : state) {
    TCPPrinterRig rig;
    auto& fp = rig.fp;
    auto& router = rig.router;
    auto ms = Latencies(router, fp.Target(), [&fp](int i) {
      if (!fp.WaitForJobs(static_cast<size_t>(i + 1), 10s)) std::exit(2);
      return fp.Jobs().back().received_at;
    });
    Report(state, ms, figures.p50_ms, figures.p99_ms);
  }
}

void BM_EnqueueToUSBPrinter(benchmark::State& state) {
  for (auto _ : state) {
    storebench::TempDir dir;
    usbtest::FakeUSBPrinter fake(dir.File("sim"));
    auto bus = platform::NewLinuxUSB(dir.File("sim"));
    NoSpooler nospool;
    printer::TCPSender tcp;
    printer::USBSender usb(*bus);
    printer::SpoolerSender spooler(nospool);
    printer::USBDevices devices(*bus);
    printer::RouterSender router(tcp, usb, spooler, [&devices] { return devices.FindUSBPrinters(); });
    auto ms = Latencies(router, "usb", [&fake](int i) {
      const std::string tail = "Bench " + std::to_string(i) + "^FS^XZ";
      for (auto until = Clock::now() + 10s; !fake.Printed().ends_with(tail);) {
        if (Clock::now() > until) std::exit(3);
        std::this_thread::sleep_for(50us);
      }
      return fake.LastByteAt();
    });
    Report(state, ms, figures.usb_p50_ms, figures.usb_p99_ms);
  }
}

// Badges a healthy printer gets per second when `kRushBadges` are queued at once, counted when
// the queue records them printed.
void BM_RushToPrinter(benchmark::State& state) {
  for (auto _ : state) {
    TCPPrinterRig rig;
    auto& fp = rig.fp;
    storebench::TempDir dir;
    auto store = OpenStore(dir, "rush.db");
    CountingStore jobs(*store);
    printer::Manager mgr(fp.Target(), rig.nospool, {});
    auto queue = printer::NewQueue(jobs, rig.router, mgr);
    queue->Start({});
    queue->Probe({}, fp.Target());  // as the dispatcher does at start
    auto start = Clock::now();
    for (int i = 0; i < kRushBadges; i++) {
      if (!queue->Enqueue({"CHECKIN", "", "^XA^FO20,20^A0N,40,40^FDVisitante " + std::to_string(i) + "^FS^XZ"}))
        std::exit(1);
    }
    for (auto until = start + 120s; jobs.done < kRushBadges; std::this_thread::sleep_for(1ms))
      if (Clock::now() > until) std::exit(4);
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    queue->Stop();
    store->Close();
    if (fp.JobCount() != static_cast<size_t>(kRushBadges)) std::exit(5);  // each printed once
    figures.rush_per_s = kRushBadges / secs;
    figures.rush_ms_per_badge = secs * 1000 / kRushBadges;
    state.counters["badges_per_s"] = figures.rush_per_s;
  }
}

double Throughput(int targets) {
  storebench::TempDir dir;
  auto store = OpenStore(dir, "throughput.db");
  CountingStore jobs(*store);
  NullSender sender;
  NoSpooler nospool;
  printer::Manager mgr("Zebra", nospool, {});
  auto queue = printer::NewQueue(jobs, sender, mgr);
  queue->Start({});
  auto start = Clock::now();
  for (int i = 0; i < kJobs; i++) {
    if (!queue->Enqueue({"TEST", "lp" + std::to_string(i % targets), "^XA^XZ"})) std::exit(1);
  }
  while (jobs.done < kJobs) std::this_thread::sleep_for(1ms);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  queue->Stop();
  store->Close();
  return kJobs / secs;
}

void BM_Throughput(benchmark::State& state) {
  const int targets = static_cast<int>(state.range(0));
  double rate = 0;
  for (auto _ : state) rate = Throughput(targets);
  (targets == 1 ? figures.jobs_1 : figures.jobs_8) = rate;
  state.counters["jobs_per_s"] = rate;
}

// The anchor: the store work of a job (insert; claim; done with its check-in's status) as bare
// SQLite transactions, one after the other.
void BM_BareJobCycle(benchmark::State& state) {
  double rate = 0;
  for (auto _ : state) {
    storebench::TempDir dir;
    OpenStore(dir, "bare.db")->Close();  // the schema
    sqlite3* db = storebench::BareOpen(dir.File("bare.db"));
    auto exec = [&](const std::string& sql) {
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::exit(1);
    };
    auto start = Clock::now();
    for (int i = 0; i < kJobs; i++) {
      const std::string id = common::NewID("job"), now = common::Ts(common::Now());
      exec("INSERT INTO print_jobs(id, kind, participant_id, checkin_id, printer, zpl, status, attempts, "
           "next_attempt_at, created_at, updated_at) VALUES('" + id + "', 'TEST', '', '', 'lp', '^XA^XZ', 'QUEUED', 0, '" +
           now + "', '" + now + "', '" + now + "')");
      exec("BEGIN IMMEDIATE; SELECT id FROM print_jobs WHERE status = 'QUEUED' AND printer = 'lp' AND "
           "next_attempt_at <= '" + now + "' ORDER BY created_at, rowid LIMIT 1; UPDATE print_jobs SET status = "
           "'PRINTING', updated_at = '" + now + "' WHERE id = '" + id + "'; COMMIT");
      exec("BEGIN IMMEDIATE; SELECT checkin_id FROM print_jobs WHERE id = '" + id + "'; UPDATE print_jobs SET status = "
           "'DONE', attempts = attempts + 1, printed_at = '" + now + "', updated_at = '" + now + "' WHERE id = '" + id +
           "'; COMMIT");
    }
    rate = kJobs / std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_close(db);
  }
  figures.bare = rate;
  state.counters["jobs_per_s"] = rate;
}

BENCHMARK(BM_EnqueueToPrinter)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RushToPrinter)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnqueueToUSBPrinter)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Throughput)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareJobCycle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  common::SetConsoleLogging(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nEnqueue -> bytes at the printer (idle worker, %d jobs, target p50 < 5 ms)\n", kLatencySamples);
  std::printf("  raw TCP (loopback)        p50 %.2f ms   p99 %.2f ms   (anchor)\n", figures.p50_ms, figures.p99_ms);
  std::printf("  USB (fake, pseudo-tty)    p50 %.2f ms   p99 %.2f ms\n", figures.usb_p50_ms, figures.usb_p99_ms);
  std::printf("Rush of %d badges at one healthy raw TCP printer, until each is recorded printed\n", kRushBadges);
  std::printf("  %.0f badges/s   %.2f ms per badge   (anchor: the idle p50 above)\n", figures.rush_per_s,
              figures.rush_ms_per_badge);
  std::printf("Throughput of %d jobs, sender that does nothing (jobs/s)\n", kJobs);
  std::printf("  1 target  %8.0f\n  8 targets %8.0f\n  bare SQLite insert+claim+done %8.0f   (anchor)\n",
              figures.jobs_1, figures.jobs_8, figures.bare);
  std::ifstream load("/proc/loadavg");
  std::string a, b, c;
  load >> a >> b >> c;
  std::printf("load average %s %s %s\n", a.c_str(), b.c_str(), c.c_str());
  return 0;
}
