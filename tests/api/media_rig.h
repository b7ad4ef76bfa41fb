#pragma once
// The local API as the label and USB screens use it: a real store file, a started print queue
// whose TCP sender prints on the fake printer, and optionally the USB monitor over a simulated-
// devices file the test rewrites. Timings are short.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/server.h"
#include "api_harness.h"
#include "db/store.h"
#include "fake_printer.h"
#include "printer/print_queue.h"
#include "printer/printer_manager.h"
#include "printer/tcp_sender.h"
#include "printer/usb/usb_monitor.h"
#include "process.h"
#include "usb_wiring.h"

namespace mediatest {

struct RigOptions {
  std::string printer;  // the default printer; empty: the fake printer
  bool usb = false;     // a USB monitor over the simulated-devices file
  int label_dots = 0;   // the label length the fake printer remembers; 0 keeps its own
  std::function<void(api::Timing&)> timing;
};

class MediaRig {
 public:
  explicit MediaRig(RigOptions o = {});
  ~MediaRig();

  apitest::Answer Get(std::string_view target) { return apitest::Call(port_, "GET", target); }
  apitest::Answer Post(std::string_view target, const nlohmann::json& body = nlohmann::json::object()) {
    return apitest::Call(port_, "POST", target, body.dump());
  }
  apitest::Answer PostRaw(std::string_view target, std::string_view body) {
    return apitest::Call(port_, "POST", target, body);
  }

  db::LocalStore& store() { return *store_; }
  std::string dbPath() const { return dir_ / "agent.db"; }
  api::Server& server() { return *server_; }
  printer::Queue& queue() { return *queue_; }
  fakes::FakePrinter& printer() { return printer_; }
  printer::USBMonitor* monitor() { return monitor_.get(); }
  std::string config(std::string_view key) { return store_->GetConfig(key).value_or(""); }
  void save(std::string_view key, std::string_view value) { ASSERT_TRUE(store_->SaveConfig(key, value).has_value()); }

  // Rewrites the simulated-devices file.
  void WriteUSB(const nlohmann::json& devices);
  // Every job of the store, oldest first.
  std::vector<db::PrintJob> Jobs();
  // The payloads of the jobs of that kind, oldest first.
  std::vector<std::string> Payloads(std::string_view kind);
  // Stops the server as the agent's shutdown does; the time it took.
  std::chrono::milliseconds Shutdown();

 private:
  testsupport::TempDir dir_;
  fakes::FakePrinter printer_;
  std::unique_ptr<db::LocalStore> store_;
  printer::TCPSender sender_;
  std::unique_ptr<printer::Manager> printers_;
  std::unique_ptr<printer::Queue> queue_;
  std::unique_ptr<printer::FileUSBEnumerator> usb_file_;
  printer::FakeUSBIdentifier usb_ident_;
  std::unique_ptr<printer::USBMonitor> monitor_;
  std::unique_ptr<agent::MonitorView> view_;
  std::stop_source root_;
  std::unique_ptr<api::Server> server_;
  std::thread serving_;
  uint16_t port_ = 0;
  bool shut_ = false;
};

// A simulated USB printer of the file: a Zebra ZPL printer, or an EPL-only one.
nlohmann::json ZPLDevice(const std::string& serial, int dpi = 203);
nlohmann::json EPLDevice(const std::string& serial, int dpi = 203);

}  // namespace mediatest
