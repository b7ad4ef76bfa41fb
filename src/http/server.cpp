// The only translation unit that includes Boost.Beast: connections, deadlines, body limits,
// event streams and shutdown.
#include "http/server.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/log.h"
#include "common/log_text.h"
#include "common/text.h"
#include "http/listen_host.h"
#include "http/long_poll.h"
#include "platform/listen_socket.h"

namespace http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using net::awaitable;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

namespace {

bool IsHead(const Request& req) { return req.method == "HEAD"; }

// The client went away or ran out of time: close without an answer.
bool IsHangUp(const beast::error_code& ec) {
  return ec == beast::error::timeout || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::operation_aborted || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message;
}

bool Cancelled(const net::cancellation_state& cs) { return cs.cancelled() != net::cancellation_type::none; }

}  // namespace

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
      : handler(std::move(h)),
        opt(std::move(o)),
        workers(std::max(1, opt.worker_threads)),
        front(std::max(1, opt.front_threads)) {}

  Handler handler;
  Options opt;
  net::io_context ioc;
  net::thread_pool workers;
  net::thread_pool front;
  std::optional<tcp::acceptor> acceptor;
  std::atomic<uint16_t> port{0};
  std::atomic<bool> stopping{false};

  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;                     // guarded by mu
  std::list<std::shared_ptr<Conn>> conns;   // guarded by mu
  std::atomic<size_t> bodies_held{0};       // bytes leased to large bodies (see BodyLease)
  std::atomic<size_t> small_held{0};        // bytes leased to small ones

  // A share of `bodies_limit` held by one request's body from before it is read until the request
  // is answered. Lives in the connection's coroutine frame, one request at a time.
  class BodyLease {
   public:
    BodyLease() = default;
    BodyLease(const BodyLease&) = delete;
    BodyLease& operator=(const BodyLease&) = delete;
    ~BodyLease() { Release(); }
    // False, holding nothing, when `bytes` more would pass the bound.
    bool Take(Impl& s, size_t bytes) {
      Release();
      const bool small = bytes <= s.opt.small_body;
      std::atomic<size_t>& pool = small ? s.small_held : s.bodies_held;
      const size_t limit = small ? s.opt.small_bodies_limit : s.opt.bodies_limit;
      size_t held = pool.load();
      do {
        if (bytes > limit || held > limit - bytes) return false;
      } while (!pool.compare_exchange_weak(held, held + bytes));
      pool_ = &pool;
      bytes_ = bytes;
      return true;
    }
    void Release() {
      if (pool_ != nullptr) pool_->fetch_sub(bytes_);
      pool_ = nullptr;
      bytes_ = 0;
    }

   private:
    std::atomic<size_t>* pool_ = nullptr;
    size_t bytes_ = 0;
  };

  Response Call(Request& req) {
    try {
      return handler(req);
    } catch (const std::exception& e) {
      common::Logf("[HTTP] falha inesperada em {} {}: {}", common::LogQuote(req.method), common::LogQuote(req.path),
                   e.what());
    } catch (...) {
      common::Logf("[HTTP] falha inesperada em {} {}", common::LogQuote(req.method), common::LogQuote(req.path));
    }
    return TextResponse(500, "erro interno");
  }

  static std::optional<Response> Ask(LongPoll& poll, bool final) {
    try {
      return poll.Ask(final);
    } catch (const std::exception& e) {
      common::Logf("[HTTP] falha inesperada numa espera longa: {}", e.what());
    } catch (...) {
      common::Logf("[HTTP] falha inesperada numa espera longa");
    }
    return TextResponse(500, "erro interno");
  }

  // Runs `fn` in `lane` and resumes the caller on its own strand.
  template <class T, class Token>
  auto InLane(Lane lane, std::function<T()> fn, Token&& token) {
    return net::async_initiate<Token, void(T)>(
        [this, lane](auto completion, std::function<T()> fn) {
          auto ex = net::get_associated_executor(completion, ioc.get_executor());
          if (lane == Lane::kInline) {
            T res = fn();
            fn = nullptr;
            net::post(ex, [completion = std::move(completion), res = std::move(res)]() mutable {
              completion(std::move(res));
            });
            return;
          }
          auto work = net::prefer(ex, net::execution::outstanding_work.tracked);
          auto& pool = lane == Lane::kFront ? front : workers;
          net::post(pool, [fn = std::move(fn), completion = std::move(completion), work = std::move(work)]() mutable {
            T res = fn();
            // What the call held (a long poll, the request) is released before its answer goes out, so
            // a client that has its answer never finds it still counted as waiting.
            fn = nullptr;
            net::dispatch(work, [completion = std::move(completion), res = std::move(res)]() mutable {
              completion(std::move(res));
            });
          });
        },
        token, std::move(fn));
  }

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

  awaitable<void> Accept();
  awaitable<void> Session(std::shared_ptr<Conn> c);
  awaitable<bool> ReadRequest(Conn& c, beast::flat_buffer& buf, Request& req, BodyLease& lease, bool& keep_alive,
                              unsigned& version);
  awaitable<void> Answer(std::shared_ptr<Conn> c, Lane lane, Request req, std::optional<Response>& out);
  awaitable<Response> AwaitLater(std::shared_ptr<Conn> c, Lane lane, std::shared_ptr<LongPoll> poll);
  awaitable<void> Watch(std::shared_ptr<Conn> c, beast::flat_buffer& buf);
  awaitable<void> Stream(std::shared_ptr<Conn> c, Response& res, unsigned version);
  awaitable<bool> WriteChunk(Conn& c, EventStream& ev, const std::string& text);
  awaitable<void> LingerClose(Conn& c);
  void Forget(const std::shared_ptr<Conn>& c);
};

namespace {

template <class Body>
void FillHeaders(bhttp::response<Body>& r, const Response& res) {
  r.result(static_cast<unsigned>(res.status));
  for (const auto& [k, v] : res.headers) r.insert(k, v);
}

awaitable<bool> WriteAnswer(beast::tcp_stream& st, const Request& req, Response& res, bool keep, unsigned version,
                            std::chrono::milliseconds timeout) {
  st.expires_after(timeout);
  if (IsHead(req) || res.stream) {
    bhttp::response<bhttp::empty_body> r{bhttp::status::ok, version};
    FillHeaders(r, res);
    if (res.status != 204 && res.status != 304 && !res.stream) r.content_length(res.body.size());
    r.keep_alive(keep);
    auto [ec, n] = co_await bhttp::async_write(st, r, kTuple);
    co_return !ec;
  }
  bhttp::response<bhttp::string_body> r{bhttp::status::ok, version};
  FillHeaders(r, res);
  r.body() = std::move(res.body);
  r.keep_alive(keep);
  r.prepare_payload();
  auto [ec, n] = co_await bhttp::async_write(st, r, kTuple);
  co_return !ec;
}

awaitable<void> WriteError(beast::tcp_stream& st, int status, std::string_view text, std::chrono::milliseconds timeout) {
  Request none;
  Response res = TextResponse(status, text);
  co_await WriteAnswer(st, none, res, false, 11, timeout);
}

}  // namespace

// Reads one request. False: the connection must close without an answer (or it was answered
// already because the request could not be read).
awaitable<bool> Server::Impl::ReadRequest(Conn& c, beast::flat_buffer& buf, Request& req, BodyLease& lease,
                                          bool& keep_alive, unsigned& version) {
  auto& st = c.stream;
  const auto started = Clock::now();
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(opt.header_limit));
  parser.body_limit(boost::none);  // the route's limit is applied below, once the path is known
  st.expires_after(opt.timing.header_timeout);
  {
    auto [ec, n] = co_await bhttp::async_read_header(st, buf, parser, kTuple);
    if (ec == bhttp::error::header_limit) {
      co_await WriteError(st, 431, "431 Request Header Fields Too Large", opt.timing.write_timeout);
      co_return false;
    }
    if (IsHangUp(ec)) co_return false;
    if (ec) {
      co_await WriteError(st, 400, "400 Bad Request", opt.timing.write_timeout);
      co_return false;
    }
  }
  auto& head = parser.get();
  version = head.version();
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  std::string_view target = req.target;
  size_t q = target.find('?');
  req.path = PercentDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  for (const auto& f : head) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  beast::error_code ec;
  auto ep = st.socket().remote_endpoint(ec);
  if (!ec) {
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
    req.remote_ip = addr.to_string();
    req.remote_port = ep.port();
  }
  req.body_limit = opt.body_limit_for ? opt.body_limit_for(req.method, req.path) : opt.body_limit;
  keep_alive = head.keep_alive();

  if (parser.is_done()) co_return true;  // no body
  // Refusals from the headers come first: none of them reads a byte of the body.
  if (opt.body_wanted && !opt.body_wanted(req)) {
    req.body_refused = true;
    co_return true;
  }
  const auto declared = parser.content_length();
  if (declared && *declared > req.body_limit) {
    req.body_too_large = true;  // refused from its declared length; nothing of it is read
    co_return true;
  }
  if (!lease.Take(*this, declared ? static_cast<size_t>(*declared) : req.body_limit)) {
    req.body_busy = true;
    co_return true;
  }
  if (common::EqualFoldAscii(std::string_view(head[bhttp::field::expect]), "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    st.expires_after(opt.timing.write_timeout);
    auto [wec, wn] = co_await net::async_write(st, net::buffer(kContinue), kTuple);
    if (wec) co_return false;
  }
  parser.body_limit(req.body_limit);
  st.expires_at(started + opt.timing.request_timeout);
  auto [rec, rn] = co_await bhttp::async_read(st, buf, parser, kTuple);
  if (rec == bhttp::error::body_limit) {
    req.body_too_large = true;
    co_return true;
  }
  if (IsHangUp(rec)) co_return false;
  if (rec) {
    co_await WriteError(st, 400, "400 Bad Request", opt.timing.write_timeout);
    co_return false;
  }
  req.body = std::move(parser.get().body());
  co_return true;
}

// Closes after an answer while the client may still be sending a body: stop sending, read and
// drop what arrives for a short while, so the client sees our answer instead of a reset.
awaitable<void> Server::Impl::LingerClose(Conn& c) {
  beast::error_code ec;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  c.stream.expires_after(opt.timing.linger);
  std::array<char, 16384> sink;
  for (;;) {
    auto [rec, n] = co_await c.stream.async_read_some(net::buffer(sink), kTuple);
    if (rec) break;
  }
}

// Answers one request: runs its handler in its lane, then waits for a long poll's answer when the
// handler gave one. The answer goes to `out` (not returned, so that a stream the handler opened
// is still seen, and closed, when the client went away meanwhile).
awaitable<void> Server::Impl::Answer(std::shared_ptr<Conn> c, Lane lane, Request req, std::optional<Response>& out) {
  co_await net::this_coro::throw_if_cancelled(false);
  // Lambdas are made into functions before any suspension: a coroutine frame keeps no closure type.
  std::function<Response()> run = [this, shared = std::make_shared<Request>(std::move(req))] { return Call(*shared); };
  out = co_await InLane<Response>(lane, std::move(run), net::use_awaitable);
  while (out->later && !c->gone) {
    auto poll = std::move(out->later);
    Headers set = std::move(out->headers);  // by the access rules around the handler (CORS)
    out = co_await AwaitLater(c, lane, std::move(poll));
    for (auto& [k, v] : set)
      if (out->Header(k).empty()) out->Add(std::move(k), std::move(v));
  }
}

// Waits for a long poll on the connection's strand: the answer after a wake-up when the poll has
// one, else the final answer at its deadline or at shutdown. Ends early (the answer unused) when
// the client goes away.
awaitable<Response> Server::Impl::AwaitLater(std::shared_ptr<Conn> c, Lane lane, std::shared_ptr<LongPoll> poll) {
  auto ex = co_await net::this_coro::executor;
  auto sig = std::make_shared<Signal>(ex);
  c->waiting = sig;
  poll->SetWaker([weak = std::weak_ptr<Signal>(sig), ex] {
    net::post(ex, [weak] {
      if (auto s = weak.lock()) {
        s->pending = true;
        s->timer.cancel();
      }
    });
  });
  std::optional<Response> got;
  for (;;) {
    if (c->gone || Cancelled(co_await net::this_coro::cancellation_state)) break;
    const bool final = stopping || Clock::now() >= poll->Deadline();
    if (final || sig->pending) {
      sig->pending = false;
      std::function<std::optional<Response>()> ask = [poll, final] { return Ask(*poll, final); };
      got = co_await InLane<std::optional<Response>>(lane, std::move(ask), net::use_awaitable);
      if (got || final) break;
      continue;
    }
    sig->timer.expires_at(poll->Deadline());
    co_await sig->timer.async_wait(kTuple);
  }
  poll->SetWaker(nullptr);
  c->waiting.reset();
  co_return got ? std::move(*got) : TextResponse(503, "503 Service Unavailable");
}

// Reads from the connection while its request is being answered. Bytes that come (the next
// request of a pipelining client) stay in `buf` for later. An end of stream is the client
// having sent all it will (a half-close after a whole request): it still waits for the answer,
// so the watch only stops reading. Any other failure (a reset) means the client went away: its
// request's stop token fires and the watch ends. Cancelled once the answer is ready.
awaitable<void> Server::Impl::Watch(std::shared_ptr<Conn> c, beast::flat_buffer& buf) {
  co_await net::this_coro::throw_if_cancelled(false);
  c->stream.expires_never();
  for (;;) {
    if (Cancelled(co_await net::this_coro::cancellation_state)) co_return;
    // A client this far ahead is not waiting for the answer in a normal way, and one that has
    // ended its sending has nothing more to say: either way, stop reading until the answer.
    if (buf.size() >= opt.header_limit || c->sent_all) {
      net::steady_timer hold(co_await net::this_coro::executor, Clock::time_point::max());
      co_await hold.async_wait(kTuple);
      co_return;
    }
    const size_t room = std::min<size_t>(4096, opt.header_limit - buf.size());
    auto [ec, n] = co_await c->stream.socket().async_read_some(buf.prepare(room), kTuple);
    buf.commit(n);
    // Noted even when the answer is ready: the socket signals its end of stream only once.
    if (ec == net::error::eof) c->sent_all = true;
    if (Cancelled(co_await net::this_coro::cancellation_state)) co_return;
    if (ec == net::error::eof) continue;
    if (ec) {
      c->gone = true;
      c->stop.request_stop();
      if (c->waiting) c->waiting->timer.cancel();
      co_return;
    }
  }
}

awaitable<bool> Server::Impl::WriteChunk(Conn& c, EventStream& ev, const std::string& text) {
  c.stream.expires_after(opt.timing.write_timeout);
  auto [ec, n] = co_await net::async_write(c.stream, bhttp::make_chunk(net::buffer(text)), kTuple);
  ev.Written(text.size());
  co_return !ec;
}

awaitable<void> Server::Impl::Stream(std::shared_ptr<Conn> c, Response& res, unsigned version) {
  auto ev = res.stream;
  auto& st = c->stream;
  bhttp::response<bhttp::empty_body> r{bhttp::status::ok, version};
  FillHeaders(r, res);
  r.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> sr{r};
  st.expires_after(opt.timing.write_timeout);
  auto [hec, hn] = co_await bhttp::async_write_header(st, sr, kTuple);
  if (hec) {
    ev->Close();
    co_return;
  }
  c->phase = Phase::kStreaming;
  c->events = ev;
  if (stopping) ev->Close();

  auto ex = co_await net::this_coro::executor;
  auto sig = std::make_shared<Signal>(ex);
  // An overrun stream drops the connection at once, even in the middle of a write its client
  // does not read: that write is what holds the memory.
  ev->SetWaker([weak = std::weak_ptr<Signal>(sig), conn = std::weak_ptr<Conn>(c), stream = std::weak_ptr<EventStream>(ev),
                ex] {
    net::post(ex, [weak, conn, stream] {
      if (auto s = weak.lock()) {
        s->pending = true;
        s->timer.cancel();
      }
      auto e = stream.lock();
      if (auto cn = conn.lock(); cn && e && e->Overrun()) {
        beast::error_code ec;
        cn->stream.socket().cancel(ec);
      }
    });
  });
  // An event-stream client sends nothing: any read completing means it went away. One that ended
  // its sending before the stream began gets what is ready and the stream's end.
  auto gone = std::make_shared<bool>(false);
  const bool said_all = c->sent_all;
  auto scratch = std::make_shared<std::array<char, 256>>();
  if (!said_all) {
    st.socket().async_read_some(net::buffer(*scratch), [gone, sig, scratch](beast::error_code, size_t) {
      *gone = true;
      sig->timer.cancel();
    });
  }

  bool ok = true;
  for (;;) {
    bool closed = false;
    for (auto& chunk : ev->Take(closed)) {
      if (ev->Overrun() || !(ok = co_await WriteChunk(*c, *ev, *chunk))) break;
    }
    if (!ok || closed || *gone || said_all || ev->Overrun()) break;
    if (sig->pending) {
      sig->pending = false;
      continue;
    }
    sig->timer.expires_after(ev->HeartbeatEvery());
    auto [ec] = co_await sig->timer.async_wait(kTuple);
    if (*gone) break;
    if (!ec && !ev->Heartbeat().empty() && !(ok = co_await WriteChunk(*c, *ev, ev->Heartbeat()))) break;
  }
  if (ok && !*gone && !ev->Overrun()) {
    st.expires_after(opt.timing.write_timeout);
    co_await net::async_write(st, bhttp::make_chunk_last(), kTuple);
  }
  ev->SetWaker(nullptr);
  c->events.reset();
  ev->Close();
}

awaitable<void> Server::Impl::Session(std::shared_ptr<Conn> c) {
  using namespace net::experimental::awaitable_operators;
  beast::flat_buffer buf;
  auto& st = c->stream;
  for (;;) {
    c->phase = Phase::kIdle;
    if (stopping) break;
    if (buf.size() == 0) {
      // A client that ended its sending has no next request; and a read after the end of stream
      // would wait for a readiness the socket never signals again.
      if (c->sent_all) break;
      st.expires_after(opt.timing.idle_timeout);
      auto [ec, n] = co_await st.async_read_some(buf.prepare(4096), kTuple);
      if (ec) break;
      buf.commit(n);
    }
    c->phase = Phase::kBusy;
    Request req;
    BodyLease lease;  // released as this iteration ends, once the request is answered
    bool keep_alive = false;
    unsigned version = 11;
    if (!co_await ReadRequest(*c, buf, req, lease, keep_alive, version)) break;
    // A body left unread in the connection: it closes after the answer.
    const bool unread = req.body_too_large || req.body_refused || req.body_busy;
    const bool head = IsHead(req);
    Request meta;  // what the writer needs after the handler took the request
    meta.method = req.method;
    const Lane lane = opt.lane_for ? opt.lane_for(req.method, req.path) : Lane::kWorker;
    req.stop = NewRequestStop(*c);
    std::optional<Response> answer;
    co_await (Watch(c, buf) || Answer(c, lane, std::move(req), answer));
    if (c->gone || !answer) {
      if (answer && answer->stream) answer->stream->Close();
      break;
    }
    Response& res = *answer;
    if (res.stream && !head) {
      co_await Stream(c, res, version);
      break;
    }
    if (res.stream) res.stream->Close();  // HEAD of a stream: headers only
    const bool keep = keep_alive && !unread && !stopping;
    if (!co_await WriteAnswer(st, meta, res, keep, version, opt.timing.write_timeout)) break;
    if (!keep) {
      if (unread && !c->sent_all) co_await LingerClose(*c);
      break;
    }
  }
  beast::error_code ec;
  st.socket().shutdown(tcp::socket::shutdown_both, ec);
  st.close();
  Forget(c);
}

void Server::Impl::Forget(const std::shared_ptr<Conn>& c) {
  std::lock_guard<std::mutex> lock(mu);
  conns.erase(c->where);
  cv.notify_all();
}

awaitable<void> Server::Impl::Accept() {
  for (;;) {
    tcp::socket sock(net::make_strand(ioc));
    auto [ec] = co_await acceptor->async_accept(sock, kTuple);
    if (ec) {
      if (stopping || !acceptor->is_open()) break;
      // Out of descriptors or a connection reset before accept: pause briefly, keep listening.
      net::steady_timer pause(ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    beast::error_code opt_ec;
    sock.set_option(tcp::no_delay(true), opt_ec);
    auto c = std::make_shared<Conn>(std::move(sock));
    {
      std::lock_guard<std::mutex> lock(mu);
      if (stopping) continue;  // the socket closes as `c` goes
      c->where = conns.insert(conns.end(), c);
    }
    net::co_spawn(c->stream.get_executor(), Session(c), net::detached);
  }
}

Server::Server(Handler handler, Options options) : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

Server::~Server() {
  Shutdown(Clock::now());
  impl_->workers.join();
  impl_->front.join();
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
    if (int err = platform::PrepareListener(static_cast<intptr_t>(acc.native_handle())))
      ec = beast::error_code(err, net::error::get_system_category());
  }
  if (!ec) acc.bind(ep, ec);
  if (ec == net::error::address_in_use)
    return common::Fail(common::Error::Wrap(ErrPortTaken, fmt::format("não foi possível escutar em {}", where)));
  if (!ec) acc.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return common::Failf("não foi possível escutar em {}: {}", where, ec.message());
  impl_->port = acc.local_endpoint().port();
  impl_->acceptor.emplace(std::move(acc));
  return impl_->port.load();
}

common::Status Server::Serve() {
  auto& s = *impl_;
  if (!s.acceptor) return common::Fail("servidor HTTP sem porta aberta (Listen não foi chamado)");
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.stopping) return {};
    s.serving = true;
  }
  net::co_spawn(s.ioc, s.Accept(), net::detached);
  std::vector<std::thread> extra;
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
    bool first = !s.stopping.exchange(true);
    serving = s.serving;
    for (const auto& c : s.conns) requests.push_back(c->stop);
    if (serving && first) conns.assign(s.conns.begin(), s.conns.end());
  }
  // Outside the lock: the callbacks handlers registered on the tokens run right here.
  for (auto& r : requests) r.request_stop();
  if (!serving) return {};
  net::post(s.ioc, [&s] {
    beast::error_code ec;
    if (s.acceptor) s.acceptor->close(ec);
  });
  // Idle connections close now; open streams end (their clients reconnect); a connection busy
  // with a request closes once it has answered.
  for (auto& c : conns) {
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
  s.ioc.stop();
  if (!done) return common::Fail(ErrShutdownDeadline);
  return {};
}

uint16_t Server::Port() const { return impl_->port.load(); }

}  // namespace http
