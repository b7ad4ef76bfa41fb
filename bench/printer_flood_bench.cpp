// The agent binary after a flood of printer names, beside the same run without it. Each run starts
// a fresh agent on a store of 20,000 participants with a fake network printer as its default.
// The flood: 2,000 `POST /api/v1/print` orders, each naming a print queue of its own that is not
// installed (so every job stays queued, held for its printer). Then the agent idles 30 s and is
// measured: threads, resident memory, CPU of the idle agent over 5 s (percent of one core), and
// /health and check-in (badge printed on the default printer) p50 and p99, one request at a time.
// The anchor is the run without the flood, measured the same way in the same run.
// Target: after the flood, threads within 4 and memory within 20 MB of the anchor, and /health and
// check-in p99 within twice the anchor's (or 5 ms). The idle agent's CPU is shown beside the
// anchor's: the held jobs' printers are still looked at, less often the longer they stay away.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fake_printer.h"
#include "http/test_client.h"
#include "process.h"
#include "store_bench_support.h"

namespace {

using namespace std::chrono_literals;
using http::testing::RawClient;

constexpr int kParticipants = 20000;
constexpr int kFlood = 2000;
constexpr int kHealthSamples = 2000;
constexpr int kCheckinSamples = 300;
constexpr const char* kKey = "chave-do-benchmark-0123456789";

double StatusMB(const std::string& key, pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return 0;
}

int Threads(pid_t pid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  return static_cast<int>(std::distance(std::filesystem::directory_iterator(task), std::filesystem::directory_iterator()));
}

// User plus system time of the process so far, in seconds.
double CPUSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; rest >> field; i++) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string Request(uint16_t port, std::string_view method, std::string_view target, std::string_view body = {}) {
  return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Agent-Key: {}\r\nContent-Type: application/json\r\n"
                     "Content-Length: {}\r\n\r\n{}",
                     method, target, port, kKey, body.size(), body);
}

// One request on a keep-alive connection; whether its answer had `status`.
bool Ask(RawClient& c, const std::string& req, std::string_view status) {
  c.Send(req);
  return c.ReadAnswer(std::chrono::seconds(30)).find(status) != std::string::npos;
}

struct Figures {
  int threads = 0;
  double rss_mb = 0, idle_cpu = 0;
  double health_p50 = 0, health_p99 = 0, checkin_p50 = 0, checkin_p99 = 0;
  int errors = 0;
};

Figures Run(bool flood) {
  storebench::TempDir dir;
  const std::string db = dir.File("agent.db");
  storebench::MakeStoreFile(db, kParticipants);
  {
    auto s = db::InitLocalDB(db);
    (void)(*s)->SaveConfig("event_id", "ev1");
    (*s)->Close();
  }
  fakes::FakePrinter printer(fakes::FakePrinter::Options{.lifetime = std::chrono::minutes(10)});
  const uint16_t port = static_cast<uint16_t>(testsupport::FreePort());
  testsupport::SpawnOptions o;
  o.cwd = dir.File("");
  o.stderrPath = dir.File("agent.log");
  o.env = {{"AGENT_KEY", kKey},
           {"ProgramData", dir.File("ProgramData")},
           {"QUILLORA_SIM_ROOT", dir.File("sim")},
           {"QUILLORA_DISCOVERY", "off"}};
  testsupport::Child agent(QUILLORA_AGENT_BIN,
                           {"-port", std::to_string(port), "-db", db, "-no-browser", "-printer", printer.Target()}, o);
  Figures f;
  const std::string health = Request(port, "GET", "/health");
  if (!testsupport::WaitFor([&] {
        RawClient c(port);
        return c.Connected() && Ask(c, health, "200 OK");
      }, 60s)) {
    std::fprintf(stderr, "o agente não respondeu\n");
    std::exit(1);
  }
  if (flood) {
    RawClient c(port);
    for (int i = 0; i < kFlood; i++) {
      const std::string body = fmt::format(R"({{"zpl":"^XA^FO20,20^A0N,30,30^FDFila^FS^XZ","printer":"fila-{}"}})", i);
      if (!Ask(c, Request(port, "POST", "/api/v1/print", body), "202")) f.errors++;
    }
  }
  std::this_thread::sleep_for(30s);
  const pid_t pid = agent.pid();
  f.threads = Threads(pid);
  f.rss_mb = StatusMB("VmRSS", pid);
  const double cpu0 = CPUSeconds(pid);
  std::this_thread::sleep_for(5s);
  f.idle_cpu = (CPUSeconds(pid) - cpu0) / 5.0 * 100.0;

  storebench::Latencies h, k;
  RawClient hc(port), kc(port);
  for (int i = 0; i < kHealthSamples; i++) h.Time([&] { f.errors += Ask(hc, health, "200 OK") ? 0 : 1; });
  for (int i = 0; i < kCheckinSamples; i++) {
    const std::string req = Request(port, "POST", "/api/v1/checkin", fmt::format(R"({{"code":"QR-{}"}})", i));
    k.Time([&] { f.errors += Ask(kc, req, "200 OK") ? 0 : 1; });
  }
  f.health_p50 = h.Percentile(0.5) / 1000;
  f.health_p99 = h.Percentile(0.99) / 1000;
  f.checkin_p50 = k.Percentile(0.5) / 1000;
  f.checkin_p99 = k.Percentile(0.99) / 1000;
  if (!printer.WaitForJobs(kCheckinSamples, 60s)) f.errors++;
  agent.Signal(SIGTERM);
  (void)agent.Wait(30s);
  return f;
}

std::string Line(const char* name, const Figures& f) {
  return fmt::format("{:<22} threads {:4d}  rss {:6.1f} MB  idle cpu {:5.1f} %   health p50 {:6.2f} ms p99 {:6.2f} ms"
                     "   check-in p50 {:6.2f} ms p99 {:6.2f} ms   errors {}",
                     name, f.threads, f.rss_mb, f.idle_cpu, f.health_p50, f.health_p99, f.checkin_p50, f.checkin_p99,
                     f.errors);
}

}  // namespace

int main() {
  const Figures anchor = Run(false);
  const Figures flooded = Run(true);
  std::printf("%s\n", Line("anchor (no flood)", anchor).c_str());
  std::printf("%s\n", Line("after 2,000 names", flooded).c_str());
  const bool ok = flooded.errors == 0 && anchor.errors == 0 && flooded.threads <= anchor.threads + 4 &&
                  flooded.rss_mb <= anchor.rss_mb + 20 && flooded.health_p99 <= std::max(2 * anchor.health_p99, 5.0) &&
                  flooded.checkin_p99 <= std::max(2 * anchor.checkin_p99, 5.0);
  std::printf("target (threads +4, rss +20 MB, p99 within 2x or 5 ms): %s\n", ok ? "met" : "NOT met");
  return 0;
}
