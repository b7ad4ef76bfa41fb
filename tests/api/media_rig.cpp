/*
 * Builds a self-contained local agent for the media tests: a store file in a temporary directory,
 * a printer manager and started print queue aimed at the fake printer, and, on request, a USB
 * monitor over a devices file, all handed to an api::Server as raw pointers in api::Deps. The
 * constructor starts the server serving on its own thread on a loopback port. Shutdown stops the
 * server, joins that thread, then signals root_ and stops the monitor and queue. The destructor
 * calls it again harmlessly before releasing the queue and closing the store. Jobs and Payloads
 * read the queued jobs back from the store.
 */
#include "media_rig.h"

#include <fstream>

namespace mediatest {

using namespace std::chrono_literals;

MediaRig::MediaRig(RigOptions o) {
  // A label_dots of 0 leaves the fake printer with the length it already remembers.
  if (o.label_dots > 0) printer_.SetLabelLengthDots(o.label_dots);
  auto store = db::InitLocalDB(dir_ / "agent.db");
  EXPECT_TRUE(store.has_value());
  store_ = std::move(*store);
  // An empty printer option falls back to the fake printer's own target, so jobs reach it over
  // TCP.
  printers_ = printer::NewManager(o.printer.empty() ? printer_.Target() : o.printer);
  queue_ = printer::NewQueue(*store_, sender_, *printers_);
  // The queue runs on root_'s token, so request_stop in Shutdown is what ends it.
  queue_->Start(root_.get_token());
  if (o.usb) {
    // The file is written as an empty array before the enumerator is made, so the monitor starts
    // with no devices.
    WriteUSB(nlohmann::json::array());
    usb_file_ = std::make_unique<printer::FileUSBEnumerator>(dir_ / "usb.json");
    printer::USBMonitorOptions mo;
    mo.Interval = 50ms;
    mo.MissThreshold = 1;
    monitor_ = std::make_unique<printer::USBMonitor>(*usb_file_, usb_ident_, mo);
    monitor_->Start(root_.get_token());
    // view_ is only set with usb on; otherwise d.USB stays null, which the USB endpoints report as
    // monitor "disabled".
    view_ = std::make_unique<agent::MonitorView>(*monitor_);
  }
  api::Deps d;
  d.Store = store_.get();
  d.Queue = queue_.get();
  d.Printers = printers_.get();
  d.USB = view_.get();
  d.AgentKey = apitest::kKey;
  d.Version = "9.9.9";
  d.Stop = root_.get_token();
  d.timing.language_wait = 3s;
  d.timing.language_step = 100ms;
  d.timing.job_follow = 3s;
  d.timing.job_poll = 50ms;
  d.timing.job_settle = 50ms;
  d.timing.usb_wait_max = 2s;
  // The hook runs after the defaults above, so a test overrides only the fields it touches.
  if (o.timing) o.timing(d.timing);
  auto s = api::Server::New(std::move(d));
  EXPECT_TRUE(s.has_value());
  server_ = std::move(*s);
  // Port 0 lets the system choose a free port; port_ becomes 0 if listening failed.
  auto port = server_->Listen("127.0.0.1:0");
  EXPECT_TRUE(port.has_value());
  port_ = port.value_or(0);
  serving_ = std::thread([this] { EXPECT_TRUE(server_->Serve().has_value()); });
}

std::chrono::milliseconds MediaRig::Shutdown() {
  const auto start = std::chrono::steady_clock::now();
  // shut_ makes a second call, such as the destructor's, do nothing and return almost no time.
  if (!shut_) {
    shut_ = true;
    (void)server_->Shutdown(std::chrono::steady_clock::now() + 10s);
    serving_.join();
    root_.request_stop();
    if (monitor_) monitor_->Stop();
    queue_->Stop();
    // The server holds raw pointers to the queue, store and printers, so it is destroyed before
    // any of them.
    server_.reset();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

MediaRig::~MediaRig() {
  Shutdown();
  // The queue was built over *store_, so it goes before the store is closed.
  queue_.reset();
  store_->Close();
}

void MediaRig::WriteUSB(const nlohmann::json& devices) {
  // Written beside and renamed, so the monitor never reads half a file.
  const std::string path = dir_ / "usb.json", tmp = dir_ / "usb.json.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << devices.dump();
  }
  std::rename(tmp.c_str(), path.c_str());
}

// The store's list is reversed to give oldest first; at most 500 jobs are read.
std::vector<db::PrintJob> MediaRig::Jobs() {
  auto jobs = store_->ListJobs({}, 500);
  EXPECT_TRUE(jobs.has_value());
  std::vector<db::PrintJob> out = jobs.value_or(std::vector<db::PrintJob>{});
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::string> MediaRig::Payloads(std::string_view kind) {
  std::vector<std::string> out;
  for (const auto& j : Jobs())
    if (j.Kind == kind) out.push_back(j.ZPL);
  return out;
}

// One entry of the devices file; the ZPL device lists both command languages, the EPL device only
// EPL.
nlohmann::json ZPLDevice(const std::string& serial, int dpi) {
  return {{"vid", "0a5f"}, {"pid", "0081"},  {"serial", serial},       {"manufacturer", "Zebra Technologies"},
          {"model", "ZD220"}, {"dpi", dpi}, {"firmware", "V84.20.18Z"}, {"commands", {"ZPL", "EPL"}}};
}

nlohmann::json EPLDevice(const std::string& serial, int dpi) {
  return {{"vid", "0a5f"}, {"pid", "00a3"},  {"serial", serial},      {"manufacturer", "Zebra Technologies"},
          {"model", "LP2844"}, {"dpi", dpi}, {"firmware", "V4.70.1A"}, {"commands", {"EPL"}}};
}

}  // namespace mediatest
