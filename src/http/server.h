#pragma once
// The small HTTP/1.1 server core shared by the agent's API and the setup wizard.
//
// Each connection runs as one coroutine on the I/O threads. Handlers run in the lane their route
// names (`Lane`): most on a pool of worker threads, so a handler that blocks on the store or the
// network never stalls other connections; the front routes on a pool of their own, so they
// never queue behind busy workers; a few in-memory answers on the I/O thread itself. A long poll
// (long_poll.h) waits on the I/O threads, holding no thread of either pool. While a request is
// being answered the server watches its connection: when the client goes away (a reset, or a
// failed read) the request's stop token fires (as it does at shutdown), a long poll ends and
// nothing is answered. A client that ends its sending after a whole request (a half-close, as
// `nc -N` and monitoring probes do) is not gone: it still reads, and gets its answer.
// Deadlines: the headers must arrive within `header_timeout` of the first byte, the whole request
// within `request_timeout`; an idle keep-alive connection is closed after `idle_timeout`; each
// write must finish within `write_timeout`. Bodies: a request is judged from its headers before
// its body is read (`body_room`); a body it may not send, one past its room (whatever its transfer
// encoding), or one that would take the bodies being held past `bodies_limit`, is not read. The
// handler then sees why (`body_refused`, `body_too_large`, `body_busy`), with an empty body, and
// the connection closes after the answer. Sockets use TCP_NODELAY; the listening port
// is bound exclusively (a port another process listens on fails `Listen`).
//
// Owner: the program that serves. Thread-safety: `Serve` runs on one task; `Shutdown` and `Port`
// may be called from any other. Lifetime: the destructor shuts down (without waiting) and joins
// every thread, worker threads included; the handler must outlive the server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/message.h"

namespace http {

struct Timing {
  std::chrono::milliseconds header_timeout{5000};    // a slow client cannot hold a connection
  std::chrono::milliseconds request_timeout{15000};  // headers and body together
  std::chrono::milliseconds idle_timeout{60000};     // keep-alive connection with no request
  std::chrono::milliseconds write_timeout{60000};    // each answer (and each stream chunk)
  std::chrono::milliseconds linger{1000};            // draining an unread body before closing
};

// Where a route's handler runs.
enum class Lane {
  kWorker,  // the worker pool: may block on the store, a printer or the network
  kFront,   // a pool of its own, for what must answer however busy the workers are
  kInline,  // on the connection's I/O thread, at once: only handlers that never block
};

struct Options {
  Timing timing;
  size_t header_limit = 32768;    // request line and headers together
  size_t body_limit = 1 << 20;    // default body limit (1 MiB)
  // The bytes of body a request may send, judged from its request line and headers alone (the
  // route it names, the access rules): 0 refuses its body unread, so a caller that no route lets
  // send one costs no memory for it. Asked only of a request that has a body. Unset:
  // `body_limit` for every request. Runs on an I/O thread; must not block.
  std::function<size_t(const Request& head)> body_room;
  // Bytes of request bodies held at once, across every connection, counted from each body's
  // declared length (its route's limit when it declares none) until its request is answered. A
  // body that would go past it is refused at once (`body_busy`): a flood of large bodies cannot
  // take the memory of the machine. The default holds two of the largest (8 MiB) at once.
  size_t bodies_limit = 16u << 20;
  // Bodies that declare at most `small_body` bytes (a check-in, a preview, a setting) are counted
  // in a share of their own, `small_bodies_limit`, instead: large bodies held up by slow senders
  // never leave the kiosk's own small requests refused. 0 counts every body in `bodies_limit`.
  size_t small_body = 16u << 10;
  size_t small_bodies_limit = 2u << 20;
  int io_threads = 2;       // connections are cheap; two threads keep one busy write from stalling
  int worker_threads = 32;  // handlers that block (store, probes, cloud calls) run here
  // The front lane's handlers only. Check-ins wait on the store's one writer, which commits every
  // write waiting together: the threads here bound how many share a commit, and so how many
  // check-ins a second the kiosk takes (8 made it half as many as the same handlers on 32).
  int front_threads = 32;
  // The lane of a route (method, path); unset: every route on the workers.
  std::function<Lane(std::string_view method, std::string_view path)> lane_for;
};

// The failure `Listen` returns when another process already listens on the port.
inline const common::Error ErrPortTaken{"porta já está em uso por outro processo"};
// `Shutdown` returns this when its deadline passed with requests still running.
inline const common::Error ErrShutdownDeadline{"prazo esgotado ao encerrar o servidor HTTP"};

class Server {
 public:
  Server(Handler handler, Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds `host:port` (port 0: any free port). Host "localhost" binds 127.0.0.1; "" or "0.0.0.0"
  // every IPv4 address. Returns the bound port.
  common::Result<uint16_t> Listen(std::string_view host, uint16_t port);
  // Serves until `Shutdown`; then success. Must follow a successful `Listen`.
  common::Status Serve();
  // Stops accepting, stops the requests' stop token, closes idle connections, ends open event
  // streams and lets requests in flight finish, until `deadline`; then closes what is left and returns ErrShutdownDeadline. Before
  // `Serve`: nothing, success. Idempotent.
  common::Status Shutdown(std::chrono::steady_clock::time_point deadline);

  uint16_t Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
