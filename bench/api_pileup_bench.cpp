// The health answer and check-in beside requests that wait a long time: 64 USB long polls
// (?wait=25) and 32 syncs asked of a cloud that never answers, all held open by their clients.
// The anchor is the same two figures on the same server with nothing else open, in the same run.
// A third figure: the first health answer right after 64 long polls are opened and dropped at once.
// Target: health and check-in p99 under 50 ms beside the open requests; the health answer after
// the drop within 1 s.
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "api_bench_support.h"
#include "cloud/client.h"
#include "cloud/cloud_trust.h"
#include "cloud/node_registry.h"
#include "cloud/syncer.h"
#include "http/test_client.h"

namespace {

using http::testing::RawClient;
constexpr int kParticipants = 20000;
constexpr int kHealthSamples = 2000;
constexpr int kCheckinSamples = 400;

// A cloud that takes connections (into its backlog) and never answers.
struct SilentCloud {
  int fd = -1;
  uint16_t port = 0;
  SilentCloud() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    (void)::listen(fd, 512);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentCloud() { ::close(fd); }
};

struct Rig {
  SilentCloud cloud;
  std::string url = "http://127.0.0.1:" + std::to_string(cloud.port);
  cloud::Client client{url};
  std::unique_ptr<cloud::Syncer> syncer;
  std::unique_ptr<apibench::ApiEnv> env;
  int next_code = 0;

  Rig() {
    cloud::NameCloudURL(url, cloud::NamedBy::kSettings);
    env = std::make_unique<apibench::ApiEnv>(kParticipants, "tcp://127.0.0.1:9100", nullptr, [this](api::Deps& d) {
      syncer = std::make_unique<cloud::Syncer>(d.Store, &client);
      syncer->UseCredentials({"end-1", "ten-1", "ev1", "token-of-the-bench"});
      d.Syncer = syncer.get();
    });
  }
  ~Rig() {
    env.reset();
    syncer->Stop();
  }
  std::string Request(std::string_view method, std::string_view target, std::string_view body = {}) const {
    return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Agent-Key: {}\r\nContent-Type: application/json\r\n"
                       "Content-Length: {}\r\n\r\n{}",
                       method, target, env->port, env->key, body.size(), body);
  }
};

struct Figures {
  double health_p50 = 0, health_p99 = 0, checkin_p50 = 0, checkin_p99 = 0;
  int errors = 0;
};

// Health and check-in latencies, each on its own keep-alive connection, one request at a time.
Figures Measure(Rig& rig) {
  Figures f;
  storebench::Latencies health, checkin;
  RawClient h(rig.env->port), c(rig.env->port);
  const std::string get_health = rig.Request("GET", "/health");
  for (int i = 0; i < kHealthSamples; ++i) {
    health.Time([&] {
      h.Send(get_health);
      if (h.ReadAnswer(std::chrono::seconds(30)).find("200 OK") == std::string::npos) f.errors++;
    });
  }
  for (int i = 0; i < kCheckinSamples; ++i) {
    const std::string body = fmt::format(R"({{"code":"QR-{}"}})", rig.next_code++);
    const std::string req = rig.Request("POST", "/api/v1/checkin", body);
    checkin.Time([&] {
      c.Send(req);
      if (c.ReadAnswer(std::chrono::seconds(30)).find("200 OK") == std::string::npos) f.errors++;
    });
  }
  f.health_p50 = health.Percentile(0.5) / 1000;
  f.health_p99 = health.Percentile(0.99) / 1000;
  f.checkin_p50 = checkin.Percentile(0.5) / 1000;
  f.checkin_p99 = checkin.Percentile(0.99) / 1000;
  return f;
}

std::string Line(const Figures& f) {
  return fmt::format("health p50 {:6.2f} ms  p99 {:6.2f} ms   check-in p50 {:6.2f} ms  p99 {:6.2f} ms   errors {}",
                     f.health_p50, f.health_p99, f.checkin_p50, f.checkin_p99, f.errors);
}

std::vector<std::unique_ptr<RawClient>> Open(Rig& rig, int n, const std::string& req) {
  std::vector<std::unique_ptr<RawClient>> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(std::make_unique<RawClient>(rig.env->port));
    out.back()->Send(req);
  }
  return out;
}

}  // namespace

int main() {
  common::SetConsoleLogging(false);
  Rig rig;
  const Figures alone = Measure(rig);

  auto polls = Open(rig, 64, rig.Request("GET", "/api/v1/usb/events?since=0&wait=25"));
  auto syncs = Open(rig, 32, rig.Request("POST", "/api/v1/sync", "{}"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every one of them under way
  int refused = 0;
  for (auto& s : syncs)
    if (s->ReadAnswer(std::chrono::milliseconds(20)).find(" 503 ") != std::string::npos) refused++;
  const Figures beside = Measure(rig);
  polls.clear();
  syncs.clear();

  // Opened and dropped at once, then the health answer at once.
  auto dropped = Open(rig, 64, rig.Request("GET", "/api/v1/usb/events?since=0&wait=25"));
  dropped.clear();
  RawClient h(rig.env->port);
  const auto start = std::chrono::steady_clock::now();
  h.Send(rig.Request("GET", "/health"));
  const bool ok = h.ReadAnswer(std::chrono::seconds(60)).find("200 OK") != std::string::npos;
  const double after_drop = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  std::printf("Local API beside long waits (%d participants, %d health and %d check-in requests per line)\n",
              kParticipants, kHealthSamples, kCheckinSamples);
  std::printf("  anchor: nothing else open                         %s\n", Line(alone).c_str());
  std::printf("  64 USB long polls + 32 syncs to a silent cloud    %s\n", Line(beside).c_str());
  std::printf("    (of the 32 syncs, %d refused at once with 503: the bound on cloud routes)\n", refused);
  std::printf("  health right after 64 long polls opened and dropped: %.2f ms%s\n", after_drop, ok ? "" : " (failed)");
  std::printf("Targets: p99 under 50 ms beside the open requests; health after the drop within 1 s\n");
  return 0;
}
