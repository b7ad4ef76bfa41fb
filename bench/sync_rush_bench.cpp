// A rush at one kiosk: several scanners check people in as fast as an entrance does, while the
// real synchroniser (loop, uploads, manifest pull and live stream, the agent's own timings) runs
// against the fake cloud on loopback. The cloud marks every uploaded check-in's participant
// checked in and announces it on the live stream, as the cloud does. Figure: participant rows
// the cloud served per check-in, from the first check-in until a drain after the last (so the
// cycle that follows the rush is counted too). Target: a few rows per check-in.
//
// Anchor: the same program built at the commit before the change (`--anchor=<its binary>`), run
// first in this same session with the same arguments; both figures are printed side by side.
//   sync_rush_bench [--scanners=4] [--seconds=60] [--every-ms=300] [--drain-seconds=20]
//                   [--participants=5000] [--elsewhere-ms=0] [--anchor=<binary>]
// With --elsewhere-ms, other kiosks of the event check people in too, one every that many ms,
// each announced on the live stream (the figure then counts their check-ins as well).
// The anchor needs this file and the fakes of tests/fakes beside the older sources:
// bench/sync_rush_anchor.sh <commit> builds both and runs them.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cloud/client.h"
#include "cloud/cloud_trust.h"
#include "cloud/live_stream.h"
#include "cloud/manifest_pull.h"
#include "cloud/syncer.h"
#include "db/store.h"
#include "fake_cloud.h"
#include "fake_cloud_live.h"
#include "fake_cloud_manifest.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Args {
  int scanners = 4;
  int seconds = 60;
  int every_ms = 300;  // one scanner's pace: about what 4 scanners reached in the field
  int drain_seconds = 20;
  int participants = 5000;
  int elsewhere_ms = 0;  // 0: this kiosk alone
  std::string anchor;
};

Args Parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto num = [&](const char* name, int& out) {
      std::string prefix = std::string("--") + name + "=";
      if (arg.rfind(prefix, 0) == 0) out = std::atoi(arg.c_str() + prefix.size());
    };
    num("scanners", a.scanners);
    num("seconds", a.seconds);
    num("every-ms", a.every_ms);
    num("drain-seconds", a.drain_seconds);
    num("participants", a.participants);
    num("elsewhere-ms", a.elsewhere_ms);
    if (arg.rfind("--anchor=", 0) == 0) a.anchor = arg.substr(9);
  }
  return a;
}

struct Figures {
  long long checkins = -1, requests = 0, rows = 0;
  double PerCheckin() const { return checkins > 0 ? static_cast<double>(rows) / checkins : 0; }
};

Figures Rush(const Args& a) {
  testsupport::TempDir dir;
  auto opened = db::InitLocalDB(dir / "agent.db");
  if (!opened) {
    std::fprintf(stderr, "banco: %s\n", opened.error().Text().c_str());
    return {};
  }
  auto store = std::move(*opened);
  Figures f;
  {
    fake::FakeCloud cloud;
    fake::ManifestCloud event(cloud, "ev1");
    fake::LiveCloud live(cloud);
    live.SetKeepAlive(10s);
    fake::AnnounceCheckins(cloud, event, live);
    event.Generate(a.participants);
    event.Advance(10min);  // the event was imported long before the doors opened
    event.RunClock();
    cloud::Client client(cloud.URL());
    cloud::NameCloudURL(cloud.URL(), cloud::NamedBy::kSettings);
    const cloud::Credentials creds{"end-1", "ten-1", "ev1", cloud.IssueToken(24h)};
    cloud::Syncer syncer(store.get(), &client, cloud::Options{});
    cloud::InstallLiveStream(syncer, cloud::InstallManifestPull(syncer));
    syncer.Start(creds);
    const bool ready = live.WaitForStreams(1, 1, 30s) && testsupport::WaitFor([&] {
      auto s = store->GetStats();
      return s && s->TotalParticipants == a.participants;
    }, 120s);
    if (!ready) {
      std::fprintf(stderr, "o primeiro pull não terminou\n");
      syncer.Stop();
      return {};
    }
    std::this_thread::sleep_for(2s);  // the stream's own catch-up pull
    const std::string manifest = "/api/v1/events/ev1/manifest";
    const int64_t rows0 = event.RowsServed();
    const size_t requests0 = cloud.Count("GET", manifest);

    std::atomic<int> next{1}, made{0};
    const auto end = Clock::now() + std::chrono::seconds(a.seconds);
    std::vector<std::thread> scanners;
    for (int s = 0; s < a.scanners; ++s) {
      scanners.emplace_back([&, s] {
        auto at = Clock::now() + std::chrono::milliseconds(a.every_ms * s / a.scanners);
        while (at < end) {
          std::this_thread::sleep_until(at);
          at += std::chrono::milliseconds(a.every_ms);
          const int n = next++;
          if (n > a.participants) return;
          auto p = store->GetParticipant(fmt::format("p-{:06}", n));
          if (p && store->CheckIn(*p, "end-1", nullptr)) {
            ++made;
            syncer.Trigger();
          }
        }
      });
    }
    // Other kiosks take participants from the other end of the list.
    std::atomic<int> elsewhere{0};
    if (a.elsewhere_ms > 0) {
      scanners.emplace_back([&] {
        for (auto at = Clock::now(); at < end; at += std::chrono::milliseconds(a.elsewhere_ms)) {
          std::this_thread::sleep_until(at);
          const std::string id = fmt::format("p-{:06}", a.participants - elsewhere.load());
          if (!event.CheckIn(id)) return;
          ++elsewhere;
          live.Push("checkin_created", fmt::format(R"({{"event_id":"ev1","endpoint_id":"end-2","participant_id":"{}"}})", id));
        }
      });
    }
    for (auto& t : scanners) t.join();
    (void)testsupport::WaitFor([&] { return cloud.Checkins().size() >= static_cast<size_t>(made.load()); }, 120s);
    std::this_thread::sleep_for(std::chrono::seconds(a.drain_seconds));
    f.checkins = made.load() + elsewhere.load();
    f.rows = event.RowsServed() - rows0;
    f.requests = static_cast<long long>(cloud.Count("GET", manifest) - requests0);
    syncer.Stop();
    cloud.Stop();
  }
  store->Close();
  return f;
}

// The anchor's figures, read from its "RUSH" line.
Figures RunAnchor(const Args& a) {
  std::string cmd =
      fmt::format("'{}' --scanners={} --seconds={} --every-ms={} --drain-seconds={} --participants={} --elsewhere-ms={} "
                  "2>/dev/null",
                  a.anchor, a.scanners, a.seconds, a.every_ms, a.drain_seconds, a.participants, a.elsewhere_ms);
  Figures f;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return f;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    if (std::strncmp(line, "RUSH ", 5) == 0)
      std::sscanf(line, "RUSH checkins=%lld requests=%lld rows=%lld", &f.checkins, &f.requests, &f.rows);
  }
  ::pclose(p);
  return f;
}

void Print(const char* what, const Figures& f) {
  std::printf("%-32s %6lld check-ins %5lld manifest requests %9lld rows served  %7.2f rows per check-in\n", what,
              f.checkins, f.requests, f.rows, f.PerCheckin());
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = Parse(argc, argv);
  Figures before;
  if (!a.anchor.empty()) {
    std::printf("anchor: %s\n", a.anchor.c_str());
    before = RunAnchor(a);
  }
  Figures now = Rush(a);
  std::printf("RUSH checkins=%lld requests=%lld rows=%lld\n", now.checkins, now.requests, now.rows);
  std::printf("rush: %d scanners, a check-in every %d ms each, %d s, then %d s of drain; event of %d", a.scanners,
              a.every_ms, a.seconds, a.drain_seconds, a.participants);
  if (a.elsewhere_ms > 0) std::printf("; other kiosks: a check-in every %d ms", a.elsewhere_ms);
  std::printf("\n");
  if (!a.anchor.empty()) Print("before (anchor, same run)", before);
  Print("now", now);
  std::printf("target: a few rows per check-in\n");
  return now.checkins > 0 ? 0 : 1;
}
