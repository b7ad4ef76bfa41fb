// The fake cloud as a program, for tests that drive a browser or the agent binary.
//
//   fake-cloud [-port N] [-token-ttl SECONDS] [-node SPEC]... [-directory 1]  (nodes: fake_cloud_nodes.h)
// Prints "FAKE_CLOUD_URL=<url>" and "FAKE_CLOUD_TOKEN=<token>" (a valid kiosk token), then serves
// until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_cloud.h"
#include "fake_cloud_nodes.h"

int main(int argc, char** argv) {
  int port = 0;
  long ttl = 30L * 24 * 3600;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-port") == 0) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "-token-ttl") == 0) ttl = std::atol(argv[i + 1]);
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
  std::string token = cloud.IssueToken(std::chrono::seconds(ttl));
  std::printf("FAKE_CLOUD_URL=%s\nFAKE_CLOUD_TOKEN=%s\n", cloud.URL().c_str(), token.c_str());
  nodes.Start(cloud, token);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  cloud.Stop();
  return 0;
}
