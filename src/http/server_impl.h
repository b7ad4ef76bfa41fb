#pragma once
// The server core's shared state and the pieces of its connections, for the files that make it up:
// server.cpp (listening, accepting, shutdown), connection.cpp (the connection loop: reading a
// request, watching the client, writing the answer), answer.cpp (a request's handler in its lane,
// a long poll's wait), stream_writer.cpp (an event stream's chunks), body_room.h (the room for
// bodies) and lanes.h (where handlers run). The only header that includes Boost.Beast; included by
// those files alone.

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/body_room.h"
#include "http/lanes.h"
#include "http/long_poll.h"
#include "http/server.h"

namespace http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using net::awaitable;
using Clock = std::chrono::steady_clock;
inline constexpr auto kTuple = net::as_tuple(net::use_awaitable);

inline bool IsHead(const Request& req) { return req.method == "HEAD"; }

// The client went away or ran out of time: close without an answer.
inline bool IsHangUp(const beast::error_code& ec) {
  return ec == beast::error::timeout || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::operation_aborted || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message;
}

inline bool Cancelled(const net::cancellation_state& cs) { return cs.cancelled() != net::cancellation_type::none; }

template <class Body>
void FillHeaders(bhttp::response<Body>& r, const Response& res) {
  r.result(static_cast<unsigned>(res.status));
  for (const auto& [k, v] : res.headers) r.insert(k, v);
}

// The state of one server. `mu` guards what is marked so; a connection's own members are
// touched on its strand.
struct Server::Impl {
  enum class Phase { kIdle, kBusy, kStreaming };

  // Wake-up of a stream writer or a long poll: set `pending` and cancel the wait, both on the
  // strand, so a wake-up that comes just before the wait starts is never missed.
  struct Signal {
    explicit Signal(const net::any_io_executor& ex) : timer(ex) {}
    net::steady_timer timer;
    bool pending = false;
  };

  // One accepted connection. Every member is touched only on the connection's strand, except
  // `where` and `stop`, which `mu` guards.
  struct Conn {
    explicit Conn(tcp::socket s) : stream(std::move(s)) {}
    beast::tcp_stream stream;
    Phase phase = Phase::kIdle;
    std::shared_ptr<EventStream> events;  // the stream being written, while kStreaming
    std::shared_ptr<Signal> waiting;      // the long poll's wake-up, while one waits
    bool gone = false;                    // the client went away while its request was answered
    bool sent_all = false;                // the client ended its sending (half-close); it still reads
    std::stop_source stop;                // the current request's stop; guarded by mu
    std::list<std::shared_ptr<Conn>>::iterator where;
  };

  Impl(Handler h, Options o)
      : handler(std::move(h)), opt(std::move(o)), lanes(ioc, opt.worker_threads, opt.front_threads), bodies(opt) {}

  Handler handler;
  Options opt;
  net::io_context ioc;
  Lanes lanes;
  BodyRoom bodies;
  std::optional<tcp::acceptor> acceptor;
  std::atomic<uint16_t> port{0};
  std::atomic<bool> stopping{false};

  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;                     // guarded by mu
  std::list<std::shared_ptr<Conn>> conns;   // guarded by mu

  // The handler's answer; an exception it throws is the 500 answer and a log line.
  Response Call(Request& req);
  // The long poll's answer, the same way.
  static std::optional<Response> Ask(LongPoll& poll, bool final);

  // A new stop for the connection's next request; already stopped once the server is stopping.
  std::stop_token NewRequestStop(Conn& c) {
    std::stop_source s;
    {
      std::lock_guard<std::mutex> lock(mu);
      c.stop = s;
    }
    if (stopping) s.request_stop();
    return s.get_token();
  }

  // server.cpp
  awaitable<void> Accept();
  void Forget(const std::shared_ptr<Conn>& c);
  // connection.cpp
  awaitable<void> Session(std::shared_ptr<Conn> c);
  awaitable<bool> ReadRequest(Conn& c, beast::flat_buffer& buf, Request& req, BodyRoom::Lease& lease, bool& keep_alive,
                              unsigned& version);
  awaitable<void> Watch(std::shared_ptr<Conn> c, beast::flat_buffer& buf);
  awaitable<void> LingerClose(Conn& c);
  // answer.cpp
  awaitable<void> Answer(std::shared_ptr<Conn> c, Lane lane, Request req, std::optional<Response>& out);
  awaitable<Response> AwaitLater(std::shared_ptr<Conn> c, Lane lane, std::shared_ptr<LongPoll> poll);
  // stream_writer.cpp
  awaitable<void> Stream(std::shared_ptr<Conn> c, Response& res, unsigned version);
  awaitable<bool> WriteChunk(Conn& c, EventStream& ev, const std::string& text);
};

}  // namespace http
