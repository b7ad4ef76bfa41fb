// The health answer and check-in beside requests that wait a long time: 64 USB long polls
// (?wait=25) and 32 syncs asked of a cloud that never answers, all held open by their clients.
// The anchor is the same two figures on the same server with nothing else open, in the same run.
// A third figure: the first health answer right after 64 long polls are opened and dropped at once.
// Then floods of request bodies, each sent but for its last byte and then stalled: 100
// connections without the key to the kiosk configuration (8 MiB each), 600 without the key to
// check-in (1 MiB each), 100 with the key to the kiosk configuration, and without the key bodies
// that no route takes (a path of no route, the health answer): 128 of 16 KiB, 16 of 1 MiB. Each
// line also shows the process's threads and resident memory while it lasts, and how many of a
// few keyed 40 KB prints and kiosk configuration saves were refused as the agent busy.
// Target: health and check-in p99 under 50 ms beside the open requests; the health answer after
// the drop within 1 s; beside each flood, memory within tens of MB of the anchor's and health and
// check-in answering; beside a flood without the key, no keyed request refused.
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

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
constexpr int kLargeSamples = 20;  // keyed 40 KB prints, and as many kiosk configuration saves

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
  int busy = 0;  // of the errors, check-ins refused at once with 503 (the agent busy)
  int large_busy = 0;  // keyed prints and kiosk configuration saves refused with 503
  int threads = 0;
  long rss_mib = 0;
};

// Health and check-in latencies, each on its own keep-alive connection, one request at a time.
Figures Measure(Rig& rig) {
  Figures f;
  storebench::Latencies health, checkin;
  RawClient h(rig.env->port);
  auto c = std::make_unique<RawClient>(rig.env->port);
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
      c->Send(req);
      const std::string answer = c->ReadAnswer(std::chrono::seconds(30));
      if (answer.find("200 OK") == std::string::npos) f.errors++;
      if (answer.find(" 503 ") != std::string::npos) f.busy++;
      // A refusal closes the connection: the next check-in comes on a new one.
      if (answer.find("Connection: close") != std::string::npos) c = std::make_unique<RawClient>(rig.env->port);
    });
  }
  std::string zpl = "^XA";
  while (zpl.size() < 40000) zpl += "^FO20,20^A0N,30,30^FDAna Lima^FS";
  const std::string print = rig.Request("POST", "/api/v1/print", fmt::format(R"({{"zpl":"{}^XZ"}})", zpl));
  const std::string save =
      rig.Request("POST", "/api/v1/kiosk-config", fmt::format(R"({{"slides":[],"note":"{}"}})", std::string(40000, 'n')));
  for (int i = 0; i < kLargeSamples; ++i) {
    for (const std::string* req : {&print, &save}) {
      RawClient one(rig.env->port);
      one.Send(*req);
      if (one.ReadAnswer(std::chrono::seconds(30)).find(" 503 ") != std::string::npos) f.large_busy++;
    }
  }
  f.health_p50 = health.Percentile(0.5) / 1000;
  f.health_p99 = health.Percentile(0.99) / 1000;
  f.checkin_p50 = checkin.Percentile(0.5) / 1000;
  f.checkin_p99 = checkin.Percentile(0.99) / 1000;
  f.threads = apibench::ThreadCount();
  f.rss_mib = apibench::ResidentKiB() / 1024;
  return f;
}

std::string Line(const Figures& f) {
  return fmt::format(
      "health p50 {:6.2f} ms  p99 {:6.2f} ms   check-in p50 {:6.2f} ms  p99 {:6.2f} ms   errors {} ({} busy)   threads {}  "
      "RSS {} MiB   large refused {}/{}",
      f.health_p50, f.health_p99, f.checkin_p50, f.checkin_p99, f.errors, f.busy, f.threads, f.rss_mib, f.large_busy,
      2 * kLargeSamples);
}

// Connections that each declare a body of `length` bytes, send all of it but its last byte (as far
// as the server takes it within a few seconds) and then stall; closed when it goes.
class Flood {
 public:
  Flood(const Rig& rig, int connections, std::string_view method, std::string_view path, size_t length, bool keyed) {
    const std::string head =
        fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Content-Type: application/json\r\n"
                    "Content-Length: {}\r\n\r\n",
                    method, path, rig.env->port, keyed ? "X-Agent-Key: " + rig.env->key + "\r\n" : "", length);
    static const std::string filler(8u << 20, ' ');
    std::vector<size_t> sent;
    for (int i = 0; i < connections; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(rig.env->port);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
        if (fd >= 0) ::close(fd);
        continue;
      }
      fds_.push_back(fd);
      sent.push_back(0);
    }
    // Feeds every body without blocking until each is sent, refused, or the time is up.
    const size_t body = std::min(length - 1, filler.size());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (bool busy = true; busy && std::chrono::steady_clock::now() < until;) {
      busy = false;
      bool moved = false;
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (sent[i] >= body) continue;
        ssize_t n = ::send(fds_[i], filler.data() + sent[i], body - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent[i] += static_cast<size_t>(n);
          moved = true;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          sent[i] = body;  // the server answered and closed
          continue;
        }
        busy = busy || sent[i] < body;
      }
      if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (size_t s : sent) sent_ += s;
  }
  ~Flood() {
    for (int fd : fds_) ::close(fd);
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  size_t Connections() const { return fds_.size(); }
  size_t MiBSent() const { return sent_ >> 20; }

 private:
  std::vector<int> fds_;
  size_t sent_ = 0;
};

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
  for (auto& c : polls) c->Reset();  // their clients drop them
  for (auto& c : syncs) c->Reset();
  polls.clear();
  syncs.clear();

  // Opened and dropped at once, then the health answer at once.
  auto dropped = Open(rig, 64, rig.Request("GET", "/api/v1/usb/events?since=0&wait=25"));
  for (auto& c : dropped) c->Reset();
  dropped.clear();
  RawClient h(rig.env->port);
  const auto start = std::chrono::steady_clock::now();
  h.Send(rig.Request("GET", "/health"));
  const bool ok = h.ReadAnswer(std::chrono::seconds(60)).find("200 OK") != std::string::npos;
  const double after_drop = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  struct FloodCase {
    const char* name;
    int connections;
    const char* method;
    const char* path;
    size_t length;
    bool keyed;
  };
  const FloodCase floods[] = {
      {"100 x 8 MiB kiosk config, no key   ", 100, "POST", "/api/v1/kiosk-config", 8u << 20, false},
      {"600 x 1 MiB check-in, no key       ", 600, "POST", "/api/v1/checkin", 1u << 20, false},
      {"100 x 8 MiB kiosk config, with key ", 100, "POST", "/api/v1/kiosk-config", 8u << 20, true},
      {"128 x 16 KiB to no route, no key   ", 128, "POST", "/nope", 16u << 10, false},
      {"128 x 16 KiB to health, no key     ", 128, "GET", "/health", 16u << 10, false},
      {"16 x 1 MiB to no route, no key     ", 16, "POST", "/nope", 1u << 20, false},
  };
  std::vector<std::string> flooded;
  for (const auto& fc : floods) {
    Figures f;
    size_t conns = 0, mib = 0;
    {
      Flood flood(rig, fc.connections, fc.method, fc.path, fc.length, fc.keyed);
      conns = flood.Connections();
      mib = flood.MiBSent();
      f = Measure(rig);
    }
    flooded.push_back(fmt::format("  {}{}\n    ({} connections opened, {} MiB of bodies sent or refused before they stalled)\n",
                                  fc.name, Line(f), conns, mib));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the server lets the closed ones go
  }

  std::printf("Local API beside long waits (%d participants, %d health and %d check-in requests per line)\n",
              kParticipants, kHealthSamples, kCheckinSamples);
  std::printf("  anchor: nothing else open                         %s\n", Line(alone).c_str());
  std::printf("  64 USB long polls + 32 syncs to a silent cloud    %s\n", Line(beside).c_str());
  std::printf("    (of the 32 syncs, %d refused at once with 503: the bound on cloud routes)\n", refused);
  std::printf("  health right after 64 long polls opened and dropped: %.2f ms%s\n", after_drop, ok ? "" : " (failed)");
  std::printf("Beside floods of stalled bodies:\n");
  for (const auto& line : flooded) std::printf("%s", line.c_str());
  std::printf("Targets: p99 under 50 ms beside the open requests; health after the drop within 1 s; beside a flood,\n"
              "RSS within tens of MB of the anchor's, no errors; beside a flood without the key, no large request "
              "refused\n");
  return 0;
}
