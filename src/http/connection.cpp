// The connection loop: one request after another on a keep-alive connection, each read with its
// deadlines and its body judged from its headers, the client watched while its request is
// answered, and the answer written.
#include <array>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/text.h"
#include "http/server_impl.h"

namespace http {

namespace {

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
awaitable<bool> Server::Impl::ReadRequest(Conn& c, beast::flat_buffer& buf, Request& req, BodyRoom::Lease& lease,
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
  keep_alive = head.keep_alive();

  if (parser.is_done()) co_return true;  // no body
  // Refusals from the headers come first: none of them reads a byte of the body.
  req.body_limit = opt.body_room ? opt.body_room(req) : opt.body_limit;
  std::optional<uint64_t> declared;
  if (const auto length = parser.content_length()) declared = *length;
  switch (bodies.Admit(req.body_limit, declared, lease)) {
    case BodyRoom::Admission::kRead:
      break;
    case BodyRoom::Admission::kRefused:
      req.body_refused = true;
      co_return true;
    case BodyRoom::Admission::kTooLarge:
      req.body_too_large = true;
      co_return true;
    case BodyRoom::Admission::kBusy:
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
    BodyRoom::Lease lease;  // released as this iteration ends, once the request is answered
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

}  // namespace http
