// The fake cloud as a program, for tests that drive a browser or the agent binary.
//
//   fake-cloud [-port N] [-token-ttl SECONDS] [-pairing-code CODE] [-event-id ID] [-participants N]
//              [-random-seed N] [-clock-ahead SECONDS] [-node SPEC]... [-directory 1]  (nodes: fake_cloud_nodes.h)
//              [-preview CODE=totem|balcao|401|404|429|503|stall]...  (fake_cloud_preview.h)
// With a random seed, the generated participants look like a real event's (random UUID ids,
// documents, e-mails and phones); without one they are sequential. With a clock ahead, the
// cloud's clock is that far past the generated participants' change times (an event written
// long ago).
// Prints "FAKE_CLOUD_URL=<url>" and "FAKE_CLOUD_TOKEN=<token>" (a valid kiosk token), then serves
// until SIGINT or SIGTERM. With a pairing code, that code pairs a kiosk with the event (default
// "ev-1"), whose manifest serves the generated participants.
//
// Test control: POST /_fake/script with {"method", "path", "status", "body", "fault"
// ("drop", "truncate", "invalid_json"), "times" (-1: until cleared), "delay_ms"} queues a scripted
// answer; DELETE /_fake/script clears every script.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_cloud.h"
#include "fake_cloud_control.h"
#include "fake_cloud_manifest.h"
#include "fake_cloud_nodes.h"
#include "fake_cloud_pairing.h"
#include "fake_cloud_preview.h"

namespace {

fake::Reply Script(fake::FakeCloud& cloud, const fake::Request& r) {
  auto j = r.Json();
  if (!j.is_object() || !j.contains("method") || !j.contains("path"))
    return fake::Reply::Error(400, "method e path são obrigatórios");
  fake::Script s;
  if (j.contains("status") || j.contains("body")) {
    fake::Reply reply;
    reply.status = j.value("status", 200);
    reply.body = j.value("body", std::string());
    s.reply = reply;
  }
  const std::string fault = j.value("fault", std::string());
  if (fault == "drop") s.fault = fake::Fault::kDrop;
  if (fault == "truncate") s.fault = fake::Fault::kTruncate;
  if (fault == "invalid_json") s.fault = fake::Fault::kInvalidJSON;
  s.times = j.value("times", 1);
  s.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
  cloud.AddScript(j["method"].get<std::string>(), j["path"].get<std::string>(), s);
  return fake::Reply::JSON({{"success", true}});
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  long ttl = 30L * 24 * 3600;
  std::string code, event = "ev-1";
  int participants = 0;
  uint64_t seed = 0;
  long clock_ahead = 0;
  std::vector<std::string> previews;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-port") == 0) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "-token-ttl") == 0) ttl = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "-pairing-code") == 0) code = argv[i + 1];
    if (std::strcmp(argv[i], "-event-id") == 0) event = argv[i + 1];
    if (std::strcmp(argv[i], "-participants") == 0) participants = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "-random-seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "-clock-ahead") == 0) clock_ahead = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "-preview") == 0) previews.push_back(argv[i + 1]);
  }
  fake::NodeFlags nodes;
  if (std::string error; !nodes.Parse(argc, argv, error)) {
    std::fprintf(stderr, "fake-cloud: %s\n", error.c_str());
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  fake::FakeCloud cloud(port);
  if (cloud.Port() <= 0) {
    std::fprintf(stderr, "fake-cloud: não foi possível abrir a porta\n");
    return 1;
  }
  fake::PairingCloud pairing(cloud);
  fake::PreviewCloud preview(cloud);
  for (const auto& p : previews) {
    if (!preview.Parse(p)) {
      std::fprintf(stderr, "fake-cloud: -preview inválido: %s\n", p.c_str());
      return 2;
    }
  }
  fake::ManifestCloud manifest(cloud, event);
  fake::OrdersCloud orders(cloud);
  fake::InstallControl(cloud, manifest, orders);
  if (!code.empty()) {
    fake::PairingCloud::Code c;
    c.event_id = event;
    pairing.AddCode(code, c);
  }
  if (seed != 0) manifest.UseRandomLooks(seed);
  if (participants > 0) manifest.Generate(participants);
  if (clock_ahead > 0) manifest.Advance(std::chrono::seconds(clock_ahead));
  cloud.Route("POST", "/_fake/script", [&cloud](const fake::Request& r) { return Script(cloud, r); });
  cloud.Route("DELETE", "/_fake/script", [&cloud](const fake::Request&) {
    cloud.ClearScripts();
    return fake::Reply::JSON({{"success", true}});
  });

  std::string token = cloud.IssueToken(std::chrono::seconds(ttl));
  std::printf("FAKE_CLOUD_URL=%s\nFAKE_CLOUD_TOKEN=%s\n", cloud.URL().c_str(), token.c_str());
  nodes.Start(cloud, token);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  cloud.Stop();
  return 0;
}
