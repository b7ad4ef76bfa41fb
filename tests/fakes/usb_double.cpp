/*
 * Simulates a USB printer bus for tests. USBDouble keeps each device's script, received bytes,
 * pending answers and counters in devices_, keyed by the lower-cased path, all under mu_. The
 * device listing answers a size query and then a list, both built from the present devices. Open
 * hands out a DoubleDevice that holds only the bus and its key. Each Write, Read and Control looks
 * its state up again under the bus lock, so an Unplug or Edit between calls takes effect on the
 * next call, and a whole ~HI or ~HS write queues its scripted answer for Read.
 */
#include "usb_double.h"

#include "usb_fake_printer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

namespace usbtest {

using namespace std::chrono_literals;

namespace {
// Paths are compared without case, so every lookup goes through this.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

class DoubleDevice : public platform::USBDevice {
 public:
  DoubleDevice(USBDouble& bus, std::string key) : bus_(bus), key_(std::move(key)) {}

  platform::USBTransfer Write(std::stop_token stop, std::string_view data, std::chrono::milliseconds timeout) override {
    platform::USBTransfer t;
    std::optional<size_t> stall;
    {
      std::lock_guard<std::mutex> lock(bus_.mu_);
      auto* s = State();
      if (s == nullptr) {
        t.error = platform::USBError(platform::usberr::kDeviceNotConnected, "device gone");
        return t;
      }
      size_t take = data.size();
      // Both limits apply to each call, not to a running total: with 100 bytes written and
      // unplug_after 40, only 40 bytes are recorded.
      if (s->script.unplug_after) take = std::min(take, *s->script.unplug_after);
      if (s->script.stall_after) take = std::min(take, *s->script.stall_after);
      s->received.append(data.substr(0, take));
      s->writes.emplace_back(data.substr(0, take));
      t.count = take;
      // The device is unplugged only when the write was actually cut at unplug_after. A write no
      // longer than the limit passes whole, and a smaller stall_after wins over the unplug.
      if (take < data.size() && s->script.unplug_after && take == *s->script.unplug_after) {
        s->present = false;
        t.error = platform::USBError(platform::usberr::kDeviceNotConnected, "device gone");
        return t;
      }
      // Any other short take is a stall: the accepted bytes are recorded, then the call waits out
      // the timeout.
      if (take < data.size()) stall = take;
      // A query written whole gets its answer queued.
      if (!stall) {
        if (data == "~HI") s->pending += s->script.hi_answer;
        if (data == "~HS") s->pending += s->script.hs_answer;
      }
    }
    // The wait runs outside the lock so other calls can proceed. A stop request aborts it;
    // otherwise it ends with the timeout error, while t.count still reports the bytes taken.
    if (stall) {
      const auto until = std::chrono::steady_clock::now() + timeout;
      while (std::chrono::steady_clock::now() < until) {
        if (stop.stop_requested()) {
          t.error = platform::USBError(platform::usberr::kOperationAborted, "operação cancelada");
          return t;
        }
        std::this_thread::sleep_for(5ms);
      }
      t.error = platform::ErrUSBTimeout;
    }
    return t;
  }

  platform::USBTransfer Read(std::stop_token stop, char* buf, size_t len, std::chrono::milliseconds timeout) override {
    const auto until = std::chrono::steady_clock::now() + timeout;
    platform::USBTransfer t;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(bus_.mu_);
        auto* s = State();
        if (s == nullptr) {
          t.error = platform::USBError(platform::usberr::kDeviceNotConnected, "device gone");
          return t;
        }
        // Returns as soon as anything is pending, possibly fewer bytes than len; successive reads
        // drain pending in order.
        if (!s->pending.empty()) {
          t.count = std::min(len, s->pending.size());
          std::memcpy(buf, s->pending.data(), t.count);
          s->pending.erase(0, t.count);
          return t;
        }
      }
      if (stop.stop_requested()) {
        t.error = platform::USBError(platform::usberr::kOperationAborted, "operação cancelada");
        return t;
      }
      if (std::chrono::steady_clock::now() >= until) {
        t.error = platform::ErrUSBTimeout;
        return t;
      }
      // Polls every 2 ms until data arrives, a stop is requested or the deadline passes.
      std::this_thread::sleep_for(2ms);
    }
  }

  platform::USBTransfer Control(uint32_t code, char* out, size_t len, std::chrono::milliseconds) override {
    platform::USBTransfer t;
    std::lock_guard<std::mutex> lock(bus_.mu_);
    auto* s = State();
    if (s == nullptr) {
      t.error = platform::USBError(platform::usberr::kDeviceNotConnected, "device gone");
      return t;
    }
    // A device-ID request answers with the scripted ID cut to len, or with the scripted error.
    // Every other code is handled as a port-status request.
    if (code == platform::kIoctlGetDeviceID) {
      if (s->script.device_id_error) {
        t.error = platform::USBError(*s->script.device_id_error, "pedido recusado");
        return t;
      }
      t.count = std::min(len, s->script.device_id.size());
      std::memcpy(out, s->script.device_id.data(), t.count);
      return t;
    }
    // Without a scripted port status, such requests fail as an invalid function.
    if (!s->script.port_status) {
      t.error = platform::USBError(platform::usberr::kInvalidFunction, "função incorreta");
      return t;
    }
    out[0] = static_cast<char>(*s->script.port_status);
    t.count = 1;
    return t;
  }

 private:
  USBDouble::State* State() {
    auto it = bus_.devices_.find(key_);
    // An unplugged device stays in the map with present false, so its received bytes and counters
    // stay readable.
    if (it == bus_.devices_.end() || !it->second.present) return nullptr;
    return &it->second;
  }
  USBDouble& bus_;
  std::string key_;
};

// Fills a script with the fields a plugged device needs: port name, device ID, port status and the
// answers to both queries.
DeviceScript ReadyZebra(std::string path) {
  DeviceScript d;
  d.path = std::move(path);
  d.port = "USB001";
  d.device_id = "MFG:Zebra Technologies;CMD:ZPL,EPL;MDL:ZD220-203dpi ZPL;";
  d.port_status = 0x18;
  d.hi_answer = kZD220HI;
  d.hs_answer = kReadyHS;
  return d;
}

size_t Occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  // Counts matches that do not overlap: "aaaa" holds "aa" twice, and an empty needle counts 0.
  for (size_t p = 0; !what.empty() && (p = s.find(what, p)) != std::string::npos; p += what.size()) n++;
  return n;
}

void USBDouble::Plug(DeviceScript d) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replugging the same path replaces the script and drops pending answers, but keeps the received
  // bytes, the writes and the open count.
  auto& s = devices_[Lower(d.path)];
  s.script = std::move(d);
  s.present = true;
  s.pending.clear();
}

void USBDouble::Unplug(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = devices_.find(Lower(path)); it != devices_.end()) it->second.present = false;
}

// Each queued code answers one later ListSize call with that code instead of a size.
void USBDouble::ScriptListCodes(std::deque<uint32_t> codes) {
  std::lock_guard<std::mutex> lock(mu_);
  list_codes_ = std::move(codes);
}

// fn runs while mu_ is held, so it cannot call other USBDouble methods without deadlocking.
void USBDouble::Edit(const std::string& path, const std::function<void(DeviceScript&)>& fn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = devices_.find(Lower(path)); it != devices_.end()) fn(it->second.script);
}

std::string USBDouble::Received(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(Lower(path));
  return it == devices_.end() ? std::string() : it->second.received;
}

std::vector<std::string> USBDouble::Writes(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(Lower(path));
  return it == devices_.end() ? std::vector<std::string>() : it->second.writes;
}

int USBDouble::Opens(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(Lower(path));
  return it == devices_.end() ? 0 : it->second.opens;
}

int USBDouble::ListSizeCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_size_calls_;
}

// Its callers already hold mu_. Builds a list in which each present path is followed by a zero
// byte, with one more zero at the end: paths "a" and "bc" give 6 bytes.
std::string USBDouble::Buffer() const {
  std::string buf;
  for (const auto& [key, s] : devices_) {
    if (!s.present) continue;
    buf += s.script.path;
    buf.push_back('\0');
  }
  buf.push_back('\0');
  return buf;
}

platform::DeviceList USBDouble::ListSize() {
  std::lock_guard<std::mutex> lock(mu_);
  list_size_calls_++;
  platform::DeviceList d;
  if (!list_codes_.empty()) {
    d.cr = list_codes_.front();
    list_codes_.pop_front();
    return d;
  }
  // The size covers the whole list, both trailing zeros included, so a List call given this length
  // fits.
  d.length = Buffer().size();
  return d;
}

platform::DeviceList USBDouble::List(size_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  platform::DeviceList d;
  d.buffer = Buffer();
  // A length smaller than the list, as when a device is plugged between the two calls, gets
  // buffer-too-small and an empty buffer.
  if (d.buffer.size() > length) {
    d.cr = platform::kCRBufferSmall;
    d.buffer.clear();
  }
  return d;
}

std::map<std::string, std::string> USBDouble::PortNames() {
  std::lock_guard<std::mutex> lock(mu_);
  std::map<std::string, std::string> out;
  for (const auto& [key, s] : devices_) {
    // Includes unplugged devices, since presence is not checked here.
    if (!s.script.port.empty()) out[key] = s.script.port;
  }
  return out;
}

common::Result<std::unique_ptr<platform::USBDevice>> USBDouble::Open(std::stop_token, std::string_view path,
                                                                     platform::USBAccess) {
  std::lock_guard<std::mutex> lock(mu_);
  auto key = Lower(path);
  auto it = devices_.find(key);
  // Missing and unplugged paths both fail as not found, and their opens are not counted.
  if (it == devices_.end() || !it->second.present) {
    return common::Fail(platform::USBError(platform::usberr::kFileNotFound, "não encontrado"));
  }
  auto& s = it->second;
  s.opens++;
  // Scripted open errors are used up one per call, before the held check, and opens counts these
  // failed attempts too.
  if (!s.script.open_errors.empty()) {
    uint32_t code = s.script.open_errors.front();
    s.script.open_errors.pop_front();
    return common::Fail(platform::USBError(code, "falha ao abrir"));
  }
  if (s.script.held) return common::Fail(platform::USBError(platform::usberr::kSharingViolation, "em uso"));
  // Answers left over from an earlier handle are dropped, so a new handle starts with nothing to
  // read.
  s.pending.clear();
  return std::unique_ptr<platform::USBDevice>(new DoubleDevice(*this, key));
}

}  // namespace usbtest
