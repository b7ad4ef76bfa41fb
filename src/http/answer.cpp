// A request's answer: its handler run in its lane, and a long poll's wait on the connection's
// strand, holding no thread of either pool.
#include "common/log.h"
#include "common/log_text.h"
#include "http/server_impl.h"

namespace http {

Response Server::Impl::Call(Request& req) {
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

std::optional<Response> Server::Impl::Ask(LongPoll& poll, bool final) {
  try {
    return poll.Ask(final);
  } catch (const std::exception& e) {
    common::Logf("[HTTP] falha inesperada numa espera longa: {}", e.what());
  } catch (...) {
    common::Logf("[HTTP] falha inesperada numa espera longa");
  }
  return TextResponse(500, "erro interno");
}

// Answers one request: runs its handler in its lane, then waits for a long poll's answer when the
// handler gave one. The answer goes to `out` (not returned, so that a stream the handler opened
// is still seen, and closed, when the client went away meanwhile).
awaitable<void> Server::Impl::Answer(std::shared_ptr<Conn> c, Lane lane, Request req, std::optional<Response>& out) {
  co_await net::this_coro::throw_if_cancelled(false);
  // Lambdas are made into functions before any suspension: a coroutine frame keeps no closure type.
  std::function<Response()> run = [this, shared = std::make_shared<Request>(std::move(req))] { return Call(*shared); };
  out = co_await lanes.Run<Response>(lane, std::move(run), net::use_awaitable);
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
      got = co_await lanes.Run<std::optional<Response>>(lane, std::move(ask), net::use_awaitable);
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

}  // namespace http
