#pragma once
// A fake USB label printer for the Linux USB code: it builds the usblp driver's entries below a
// root folder (sys/class/usbmisc/lpN, the device's attributes, dev/usb/lpN) with a raw-mode
// pseudo-terminal as the device node, keeps every byte it receives, answers ~HS and ~HI, and can stall (stop reading), stay silent, or be unplugged and plugged again.
//
// The files, the terminal and the time-outs are real; only the attributes are made up. Its thread
// is joined by the destructor. Thread-safety: every method may be called from any thread.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace usbtest {

// The canonical answers of a ready ZD220.
inline constexpr const char* kReadyHS =
    "\x02" "030,0,0,1245,000,0,0,0,000,0,0,0\x03\r\n"
    "\x02" "000,0,0,0,0,2,6,0,00000000,1,000\x03\r\n"
    "\x02" "1234,0\x03\r\n";
inline constexpr const char* kZD220HI = "\x02ZD220-203dpi,V84.20.18Z,8,8192KB\x03\r\n";

struct FakeUSBPrinterOptions {
  int minor = 0;  // lpN
  std::string vid = "0a5f";
  std::string pid = "0081";
  std::string serial = "ZBR123";  // empty: no serial attribute
  std::string ieee1284 = "MFG:Zebra Technologies;CMD:ZPL,EPL;MDL:ZD220-203dpi ZPL;";
  std::string hs_answer = kReadyHS;
  std::string hi_answer = kZD220HI;
};

class FakeUSBPrinter {
 public:
  FakeUSBPrinter(std::string root, FakeUSBPrinterOptions opts = {});
  ~FakeUSBPrinter();
  FakeUSBPrinter(const FakeUSBPrinter&) = delete;
  FakeUSBPrinter& operator=(const FakeUSBPrinter&) = delete;

  // The device-interface path the agent gives this device.
  std::string DevicePath() const;
  // Every byte received, and the same without the host queries: what it printed.
  std::string Received() const;
  std::string Printed() const;
  // When the last bytes arrived.
  std::chrono::steady_clock::time_point LastByteAt() const;
  // Host queries seen (~HS and ~HI), in order.
  std::vector<std::string> Queries() const;

  void SetSilent(bool on) { silent_ = on; }
  void SetStalled(bool on);
  // Removes the entries and closes the terminal (an open device then fails); Replug builds them again.
  void Unplug();
  void Replug();

 private:
  void Build();
  void Loop(std::stop_token stop);
  // Reads what came; false when the terminal side is closed.
  bool Drain(int m, char* buf, size_t len);

  const std::string root_;
  const FakeUSBPrinterOptions opts_;
  std::atomic<bool> silent_{false};
  mutable std::mutex mu_;
  int master_ = -1;                      // guarded by mu_
  std::string received_;                 // guarded by mu_
  std::chrono::steady_clock::time_point last_byte_{};  // guarded by mu_
  size_t scanned_ = 0;                   // guarded by mu_: bytes already searched for queries
  std::vector<std::string> queries_;     // guarded by mu_
  std::jthread thread_;
};

}  // namespace usbtest
