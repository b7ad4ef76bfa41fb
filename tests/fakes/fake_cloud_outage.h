#pragma once
// A loopback TCP relay in front of the fake cloud that a test takes down and brings back, as a
// kiosk losing its internet link. Up, every connection is relayed byte for byte to the cloud's
// port; down, the port stays held but refuses every new connection and the open relays (a live
// stream, say) are cut. The port never changes, so the agent keeps the URL it was given.
//
// Usage:
//   fake::FakeCloud cloud;
//   fake::CloudOutage link(cloud.Port());
//   agent.central = link.URL();
//   link.SetDown(true);   // returns once new connections are refused
//   link.SetDown(false);  // returns once connections pass again
//
// Thread-safety: every method may be called from any thread. Lifetime: one thread accepts and one
// thread relays each connection; `Stop` (or the destructor) cuts and joins them all.

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fake {

class CloudOutage {
 public:
  explicit CloudOutage(int target_port);
  ~CloudOutage();
  CloudOutage(const CloudOutage&) = delete;
  CloudOutage& operator=(const CloudOutage&) = delete;

  int Port() const { return port_; }
  std::string URL() const;  // "http://127.0.0.1:<port>"
  void SetDown(bool down);
  bool Down() const;
  void Stop();

 private:
  struct Relay {
    int client = -1;
    int upstream = -1;
    std::atomic<bool> done{false};
    std::thread thread;
  };
  bool Reopen(bool listening);
  void AcceptLoop();
  void Pump(Relay& r);
  void CutAllLocked();
  void ReapLocked(bool all);

  const int target_port_;
  int port_ = 0;         // set once by the constructor
  int listen_fd_ = -1;   // touched by the constructor, then only by the acceptor thread (and Stop after it)
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;   // guarded by mu_
  bool want_down_ = false;  // guarded by mu_
  bool is_down_ = false;    // guarded by mu_: the socket in place refuses connections
  std::list<std::unique_ptr<Relay>> relays_;  // guarded by mu_; fds closed only when reaped
};

}  // namespace fake
