// An event stream's answer: its headers, then each chunk as it comes and a heartbeat between,
// until the stream closes, falls too far behind, or its client goes away.
#include <array>

#include "http/server_impl.h"

namespace http {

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

}  // namespace http
