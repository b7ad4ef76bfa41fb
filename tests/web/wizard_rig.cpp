// The peers of the wizard's real-install browser test in one program: a simulated Windows machine
// (the service-manager stand-in running, the fake browser as Chrome, permission answered "yes"),
// the fake cloud with the code preview, pairing and the event's manifest, the fake USB printer
// below the machine's root, and the real installer program, unelevated, started on that machine.
//
//   wizard-e2e-rig -code CODE
//
// Prints RIG_FORWARD=<the forward page the installer gave its window>, RIG_CLOUD_URL=... and
// RIG_CONTROL=http://... once ready, then runs until its standard input closes (the test ended)
// or SIGTERM. GET <control>/report answers what happened so far:
//   {"installer_exit": null | code, "browser_argv": [[args]...], "printed": text at the printer,
//    "previews": [codes asked], "pairings": [pairing bodies], "agent": the agent's bootstrap | null,
//    "relaunched": elevated copies started, "wizard_stderr": text}
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"
#include "fake_cloud_manifest.h"
#include "fake_cloud_pairing.h"
#include "fake_cloud_preview.h"
#include "process.h"
#include "sim_rig.h"
#include "usb_fake_printer.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::atomic<bool> ending{false};

void OnSignal(int) { ending = true; }

}  // namespace

int main(int argc, char** argv) {
  std::string code = "WZRD2345";
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "-code") == 0) code = argv[i + 1];
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  hosttest::SimRig rig;
  rig.UseInThisProcess(false);  // its windows, closed at the end
  rig.StartDaemon();
  rig.InstallBrowser();
  testsupport::WriteFile(rig.root() + "/uac-consent", "yes");

  fake::FakeCloud cloud;
  fake::PairingCloud pairing(cloud);
  fake::PreviewCloud preview(cloud);
  fake::ManifestCloud manifest(cloud, "ev-1");
  manifest.Generate(3);
  pairing.AddCode(code, {});
  preview.SetCard(code, {});
  usbtest::FakeUSBPrinter printer(rig.root());

  testsupport::TempDir tmp;
  testsupport::SpawnOptions o;
  o.env = rig.Env(false);
  o.env["TMPDIR"] = tmp.path();
  o.env["CENTRAL_API_URL"] = cloud.URL();
  o.stderrPath = rig.root() + "/wizard.stderr";
  std::mutex mu;
  testsupport::Child installer(INSTALLER_BIN, {}, o);
  std::optional<int> exit;

  std::string forward;
  testsupport::WaitFor([&] {
    auto lines = hosttest::Lines(rig.root() + "/browser-argv.log");
    if (lines.empty()) return false;
    auto args = json::parse(lines[0], nullptr, false);
    if (!args.is_array() || args.empty() || !args[0].is_string()) return false;
    forward = args[0].get<std::string>();
    return true;
  }, 60s);
  if (!forward.starts_with("--app=")) {
    std::fprintf(stderr, "wizard-e2e-rig: a janela do instalador não abriu: %s\n",
                 testsupport::ReadFile(rig.root() + "/wizard.stderr").c_str());
    return 1;
  }
  forward = forward.substr(6);

  httplib::Server control;
  control.Get("/report", [&](const httplib::Request&, httplib::Response& res) {
    json out;
    {
      std::lock_guard lock(mu);
      if (!exit) exit = installer.Wait(0ms);
      out["installer_exit"] = exit ? json(*exit) : json(nullptr);
    }
    out["browser_argv"] = json::array();
    for (const auto& l : hosttest::Lines(rig.root() + "/browser-argv.log")) out["browser_argv"].push_back(json::parse(l, nullptr, false));
    out["printed"] = printer.Printed();
    out["previews"] = preview.Asked();
    out["pairings"] = json::array();
    for (const auto& r : cloud.Requests("POST", "/api/v1/sync/pairing")) out["pairings"].push_back(r.Json());
    auto [status, body] = hosttest::Get(8080, "/api/v1/bootstrap");
    out["agent"] = status == 200 ? json::parse(body, nullptr, false) : json(nullptr);
    out["relaunched"] = hosttest::Lines(rig.root() + "/relaunched.pids").size();
    out["wizard_stderr"] = testsupport::ReadFile(rig.root() + "/wizard.stderr");
    res.set_content(out.dump(), "application/json");
  });
  int port = control.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { control.listen_after_bind(); });
  std::printf("RIG_FORWARD=%s\nRIG_CLOUD_URL=%s\nRIG_CONTROL=http://127.0.0.1:%d\n", forward.c_str(), cloud.URL().c_str(), port);
  std::fflush(stdout);

  // Until the test closes our standard input.
  while (!ending) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char buf[256];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  control.stop();
  serving.join();
  installer.Signal(SIGTERM);
  installer.Wait(20s);
  if (!rig.CloseWindows()) std::fprintf(stderr, "wizard-e2e-rig: janelas ficaram abertas\n");
  return 0;
}
