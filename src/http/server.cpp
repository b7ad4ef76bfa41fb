// The server core: listening, accepting each connection into its own coroutine, and shutdown.
// The connections themselves are connection.cpp's.
#include "http/server.h"

#include <thread>
#include <vector>

#include "common/text.h"
#include "http/listen_host.h"
#include "http/server_impl.h"
#include "platform/listen_socket.h"

namespace http {

// Erases through the iterator `Accept` stored, so removal does not search the list; it must run at
// most once per registered connection, because erasing the same iterator twice is undefined. The
// notify wakes `Shutdown`, which waits for `conns` to become empty.
void Server::Impl::Forget(const std::shared_ptr<Conn>& c) {
  std::lock_guard<std::mutex> lock(mu);
  conns.erase(c->where);
  cv.notify_all();
}

awaitable<void> Server::Impl::Accept() {
  for (;;) {
    // Each socket gets its own strand, and the connection's members are touched only on that
    // strand.
    tcp::socket sock(net::make_strand(ioc));
    auto [ec] = co_await acceptor->async_accept(sock, kTuple);
    if (ec) {
      // `Shutdown` closes the acceptor, so the pending accept fails and the loop ends here. Any
      // other error while still serving is treated as temporary.
      if (stopping || !acceptor->is_open()) break;
      // Out of descriptors or a connection reset before accept: pause briefly, keep listening.
      net::steady_timer pause(ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    // A failure to set TCP_NODELAY is ignored; the connection is served either way.
    beast::error_code opt_ec;
    sock.set_option(tcp::no_delay(true), opt_ec);
    auto c = std::make_shared<Conn>(std::move(sock));
    {
      std::lock_guard<std::mutex> lock(mu);
      // `Shutdown` sets `stopping` and copies `conns` under this same lock. So a connection is
      // either in its copy or never registered, and none slips through unstopped.
      if (stopping) continue;  // the socket closes as `c` goes
      c->where = conns.insert(conns.end(), c);
    }
    // `Session` keeps its own `shared_ptr`, so the connection stays alive after this loop drops
    // `c`.
    net::co_spawn(c->stream.get_executor(), Session(c), net::detached);
  }
}

Server::Server(Handler handler, Options options) : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

Server::~Server() {
  // A deadline of now gives connections no grace. Whatever is still open gets a forced close
  // before `ioc` stops.
  Shutdown(Clock::now());
  impl_->lanes.Join();
}

common::Result<uint16_t> Server::Listen(std::string_view host, uint16_t port) {
  const std::string where = fmt::format("{}:{}", host, port);
  const auto ip = ListenIP(host);
  if (!ip) return common::Failf("endereço de escuta inválido {}", common::Quote(where));
  tcp::endpoint ep(net::ip::make_address(*ip), port);  // a text ListenIP gave always reads
  beast::error_code ec;
  tcp::acceptor acc(impl_->ioc);
  acc.open(ep.protocol(), ec);
  if (!ec) {
    // The listener is prepared between open and bind; a nonzero result becomes a system error code
    // and skips bind.
    if (int err = platform::PrepareListener(static_cast<intptr_t>(acc.native_handle())))
      ec = beast::error_code(err, net::error::get_system_category());
  }
  if (!ec) acc.bind(ep, ec);
  // Address-in-use gets its own error, wrapping `ErrPortTaken`, so callers can test for it with
  // `common::Is`.
  if (ec == net::error::address_in_use)
    return common::Fail(common::Error::Wrap(ErrPortTaken, fmt::format("não foi possível escutar em {}", where)));
  if (!ec) acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return common::Failf("não foi possível escutar em {}: {}", where, ec.message());
  // Read back from the socket, so port 0 yields the port the system chose.
  impl_->port = acc.local_endpoint().port();
  impl_->acceptor.emplace(std::move(acc));
  return impl_->port.load();
}

common::Status Server::Serve() {
  auto& s = *impl_;
  if (!s.acceptor) return common::Fail("servidor HTTP sem porta aberta (Listen não foi chamado)");
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // `Shutdown` already ran, so this returns success without accepting anything.
    if (s.stopping) return {};
    s.serving = true;
  }
  net::co_spawn(s.ioc, s.Accept(), net::detached);
  std::vector<std::thread> extra;
  // `io_threads` counts the calling thread: 2 means one extra thread, and 1 means none.
  for (int i = 1; i < s.opt.io_threads; ++i) extra.emplace_back([&s] { s.ioc.run(); });
  s.ioc.run();
  for (auto& t : extra) t.join();
  return {};
}

common::Status Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  auto& s = *impl_;
  using Conn = Impl::Conn;
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<std::stop_source> requests;
  bool serving = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Only the first call copies the connections for the graceful close below. Every call still
    // stops the requests and waits.
    bool first = !s.stopping.exchange(true);
    serving = s.serving;
    for (const auto& c : s.conns) requests.push_back(c->stop);
    if (serving && first) conns.assign(s.conns.begin(), s.conns.end());
  }
  // Outside the lock: the callbacks handlers registered on the tokens run right here.
  for (auto& r : requests) r.request_stop();
  // Without `Serve` there is no running `ioc` to post to. `stopping` stays set, so a later `Serve`
  // returns at once.
  if (!serving) return {};
  net::post(s.ioc, [&s] {
    beast::error_code ec;
    if (s.acceptor) s.acceptor->close(ec);
  });
  // Idle connections close now; open streams end (their clients reconnect); a connection busy
  // with a request closes once it has answered.
  for (auto& c : conns) {
    // Posted to the connection's strand, the only place `phase`, `events` and `waiting` may be
    // read.
    net::post(c->stream.get_executor(), [c] {
      if (c->phase == Impl::Phase::kIdle) {
        beast::error_code ec;
        c->stream.socket().cancel(ec);
        c->stream.socket().close(ec);
      } else if (c->phase == Impl::Phase::kStreaming && c->events) {
        c->events->Close();
      } else if (c->waiting) {
        c->waiting->timer.cancel();  // a long poll gives its final answer now
      }
    });
  }
  std::unique_lock<std::mutex> lock(s.mu);
  // `Forget` empties `conns` as each session ends and notifies `cv`; the predicate guards against
  // spurious wakeups.
  bool done = s.cv.wait_until(lock, deadline, [&s] { return s.conns.empty(); });
  if (!done) {
    for (auto& c : s.conns) {
      net::post(c->stream.get_executor(), [c] {
        beast::error_code ec;
        c->stream.socket().close(ec);
        if (c->events) c->events->Close();
      });
    }
  }
  lock.unlock();
  // Makes every `ioc.run` in `Serve` return, so `Serve` joins its threads and returns.
  s.ioc.stop();
  if (!done) return common::Fail(ErrShutdownDeadline);
  return {};
}

uint16_t Server::Port() const { return impl_->port.load(); }

}  // namespace http
