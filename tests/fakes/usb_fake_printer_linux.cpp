/*
 * Lays out a usblp-style printer under the root folder and serves it from a pseudo-terminal: Build
 * writes the attributes and links, then publishes the terminal's master end in master_, which Loop
 * polls and Drain reads under mu_. Drain keeps every byte and answers each complete ~HS or ~HI it
 * finds. Unplug deletes the entries and sets master_ to -1, so Loop idles until Replug runs Build
 * again. SetStalled sends flow-control characters through the same master end.
 */
#include "usb_fake_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace usbtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void WriteAttr(const fs::path& p, const std::string& v) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << v;
}

// Minor 0 gives "1-1", so the interface folder becomes "1-1:1.0".
std::string Instance(const FakeUSBPrinterOptions& o) { return "1-" + std::to_string(o.minor + 1); }


}  // namespace

FakeUSBPrinter::FakeUSBPrinter(std::string root, FakeUSBPrinterOptions opts) : root_(std::move(root)), opts_(std::move(opts)) {
  Build();
  thread_ = std::jthread([this](std::stop_token st) { Loop(st); });
}

// The thread is joined before the terminal is closed, so Loop never polls a descriptor that has
// just been closed.
FakeUSBPrinter::~FakeUSBPrinter() {
  thread_.request_stop();
  thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  if (master_ >= 0) ::close(master_);
}

std::string FakeUSBPrinter::DevicePath() const {
  // Without a serial the instance name takes its place, so minor 2 gives "...#1-3#{...}".
  std::string serial = opts_.serial.empty() ? Instance(opts_) : opts_.serial;
  return "\\\\?\\usb#vid_" + opts_.vid + "&pid_" + opts_.pid + "#" + serial + "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
}

void FakeUSBPrinter::Build() {
  const std::string lp = "lp" + std::to_string(opts_.minor);
  fs::path usbdev = fs::path(root_) / "sys/devices/pci0000:00/usb1" / Instance(opts_);
  fs::path iface = usbdev / (Instance(opts_) + ":1.0");
  fs::create_directories(iface);
  WriteAttr(usbdev / "idVendor", opts_.vid + "\n");
  WriteAttr(usbdev / "idProduct", opts_.pid + "\n");
  if (!opts_.serial.empty()) WriteAttr(usbdev / "serial", opts_.serial + "\n");
  WriteAttr(iface / "ieee1284_id", opts_.ieee1284 + "\n");
  fs::path cls = fs::path(root_) / "sys/class/usbmisc" / lp;
  fs::create_directories(cls);
  std::error_code ec;
  // Links left from an earlier Build are removed first, since creating a symlink that already
  // exists throws.
  fs::remove(cls / "device", ec);
  fs::create_directory_symlink(iface, cls / "device");

  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ::grantpt(m);
  ::unlockpt(m);
  termios t{};
  ::tcgetattr(m, &t);
  ::cfmakeraw(&t);
  // With IXON set, an XOFF written by SetStalled stops the terminal side's output.
  t.c_iflag |= IXON;  // so SetStalled can stop the device's intake
  ::tcsetattr(m, TCSANOW, &t);  // on a master this sets the terminal side
  fs::path dev = fs::path(root_) / "dev/usb";
  fs::create_directories(dev);
  fs::remove(dev / lp, ec);
  fs::create_symlink(::ptsname(m), dev / lp);
  std::lock_guard<std::mutex> lock(mu_);
  // master_ is set last, so Loop only sees the terminal once the links are in place.
  master_ = m;
}

void FakeUSBPrinter::Unplug() {
  const std::string lp = "lp" + std::to_string(opts_.minor);
  std::error_code ec;
  fs::remove_all(fs::path(root_) / "sys/class/usbmisc" / lp, ec);
  fs::remove(fs::path(root_) / "dev/usb" / lp, ec);
  std::lock_guard<std::mutex> lock(mu_);
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void FakeUSBPrinter::Replug() { Build(); }

void FakeUSBPrinter::SetStalled(bool on) {
  // Flow control stops the terminal side's output: the device takes no more bytes, however few.
  std::lock_guard<std::mutex> lock(mu_);
  if (master_ < 0) return;
  (void)::write(master_, on ? "\x13" : "\x11", 1);
  // The terminal reads its input in the background: wait until the writer's side shows the change.
  int probe = ::open(::ptsname(master_), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe < 0) return;
  // Waits at most 200 polls of 5 ms, about one second, then returns whether or not the change
  // showed. It ends as soon as writability no longer matches the stall flag.
  for (int i = 0; i < 200; i++) {
    pollfd p{probe, POLLOUT, 0};
    bool writable = ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
    if (writable != on) break;
    std::this_thread::sleep_for(5ms);
  }
  ::close(probe);
}

void FakeUSBPrinter::Loop(std::stop_token stop) {
  char buf[4096];
  while (!stop.stop_requested()) {
    int m;
    {
      std::lock_guard<std::mutex> lock(mu_);
      m = master_;
    }
    if (m < 0) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    pollfd p{m, POLLIN, 0};
    // Returns after at most 20 ms, so a stop request is seen within one poll.
    if (::poll(&p, 1, 20) <= 0) continue;
    // When nobody holds the device, poll keeps returning at once; the short sleep keeps the loop
    // from spinning.
    if (!Drain(m, buf, sizeof buf)) std::this_thread::sleep_for(5ms);
  }
}

bool FakeUSBPrinter::Drain(int m, char* buf, size_t len) {
  std::lock_guard<std::mutex> lock(mu_);
  // master_ may have changed since Loop copied it (Unplug or Replug), so that descriptor is left
  // alone.
  if (master_ != m) return true;
  ssize_t n = ::read(m, buf, len);
  if (n <= 0) {
    // Nobody holds the device open.
    return n < 0 && errno == EAGAIN;
  }
  received_.append(buf, static_cast<size_t>(n));
  last_byte_ = std::chrono::steady_clock::now();
  // A '~' with fewer than 3 bytes after it stops the scan without moving scanned_. For example,
  // "ab~H" waits there until the next read brings "S". A '~' that starts no query moves scanned_
  // one byte past it.
  for (size_t pos; (pos = received_.find('~', scanned_)) != std::string::npos && pos + 3 <= received_.size();) {
    std::string q = received_.substr(pos, 3);
    scanned_ = pos + 1;
    const std::string* answer = nullptr;
    if (q == "~HS") answer = &opts_.hs_answer;
    if (q == "~HI") answer = &opts_.hi_answer;
    if (answer == nullptr) continue;
    queries_.push_back(q);
    scanned_ = pos + 3;
    // A silent device still records the query but sends no answer.
    if (!silent_) (void)::write(m, answer->data(), answer->size());
  }
  return true;
}

std::string FakeUSBPrinter::Received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::chrono::steady_clock::time_point FakeUSBPrinter::LastByteAt() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_byte_;
}

std::string FakeUSBPrinter::Printed() const {
  std::string s = Received();
  for (const char* q : {"~HS", "~HI"}) {
    // Every "~HS" and "~HI" in the text is removed, wherever it occurs.
    for (size_t p; (p = s.find(q)) != std::string::npos;) s.erase(p, 3);
  }
  return s;
}

std::vector<std::string> FakeUSBPrinter::Queries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queries_;
}

}  // namespace usbtest
