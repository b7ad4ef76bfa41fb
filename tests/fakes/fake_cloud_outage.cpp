#include "fake_cloud_outage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace fake {

namespace {

constexpr int kSliceMs = 20;

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CloudOutage::CloudOutage(int target_port) : target_port_(target_port) {
  if (!Reopen(true)) throw std::runtime_error("cloud outage relay: cannot listen on 127.0.0.1");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

CloudOutage::~CloudOutage() { Stop(); }

std::string CloudOutage::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void CloudOutage::SetDown(bool down) {
  std::unique_lock lock(mu_);
  want_down_ = down;
  cv_.wait_for(lock, std::chrono::seconds(5), [&] { return stopping_ || is_down_ == down; });
}

bool CloudOutage::Down() const {
  std::lock_guard lock(mu_);
  return is_down_;
}

void CloudOutage::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(mu_);
  CutAllLocked();
  ReapLocked(true);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

// Replaces the socket on our port: a listening one, or one only bound, which holds the port while
// the system refuses every connection to it.
bool CloudOutage::Reopen(bool listening) {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (port_ == 0) {  // the first socket, in the constructor: the port the system chose
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  return !listening || ::listen(listen_fd_, 64) == 0;
}

void CloudOutage::AcceptLoop() {
  for (;;) {
    bool want_down, is_down;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      ReapLocked(false);
      want_down = want_down_;
      is_down = is_down_;
      if (want_down && !is_down) CutAllLocked();
    }
    if (want_down != is_down) {
      if (!Reopen(!want_down)) {  // the port is briefly unavailable: try again next slice
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
        continue;
      }
      std::lock_guard lock(mu_);
      is_down_ = is_down = want_down;
      cv_.notify_all();
    }
    if (is_down) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
      continue;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int upstream = ConnectLoopback(target_port_);
    if (upstream < 0) {
      ::close(client);
      continue;
    }
    auto relay = std::make_unique<Relay>();
    relay->client = client;
    relay->upstream = upstream;
    Relay& r = *relay;
    std::lock_guard lock(mu_);
    relays_.push_back(std::move(relay));
    r.thread = std::thread([this, &r] { Pump(r); });
  }
}

// Copies both ways until both sides ended their data; an end on one side is passed on as the end
// of what the other receives. A cut (shutdown of both sockets) ends it at once.
void CloudOutage::Pump(Relay& r) {
  bool from_client = true, from_upstream = true;
  char buf[65536];
  while (from_client || from_upstream) {
    // A side whose data ended is left out of the poll (a negative descriptor is ignored), so its
    // hang-up does not wake the loop again and again.
    pollfd fds[2] = {{from_client ? r.client : -1, POLLIN, 0}, {from_upstream ? r.upstream : -1, POLLIN, 0}};
    int rc = ::poll(fds, 2, 200);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) break;
    bool failed = false;
    for (int i = 0; i < 2 && !failed; ++i) {
      if (fds[i].revents == 0) continue;
      const int from = fds[i].fd;
      const int to = i == 0 ? r.upstream : r.client;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        failed = true;
      } else if (n == 0) {
        (i == 0 ? from_client : from_upstream) = false;
        ::shutdown(to, SHUT_WR);
      } else if (!SendAll(to, buf, static_cast<size_t>(n))) {
        failed = true;
      }
    }
    if (failed) break;
  }
  r.done = true;
}

void CloudOutage::CutAllLocked() {
  for (auto& r : relays_) {
    ::shutdown(r->client, SHUT_RDWR);
    ::shutdown(r->upstream, SHUT_RDWR);
  }
}

void CloudOutage::ReapLocked(bool all) {
  for (auto it = relays_.begin(); it != relays_.end();) {
    Relay& r = **it;
    if (!all && !r.done) {
      ++it;
      continue;
    }
    if (r.thread.joinable()) r.thread.join();
    ::close(r.client);
    ::close(r.upstream);
    it = relays_.erase(it);
  }
}

}  // namespace fake
