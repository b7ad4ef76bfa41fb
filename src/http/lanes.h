#pragma once
// Where handlers run (`Lane`): the worker pool, the front lane's pool of its own, or the
// connection's I/O thread itself. A call in a lane resumes its caller on the caller's own strand.
// Part of the server core (server_impl.h); asio's, not Beast's.
//
// Owner: the server. Thread-safety: `Run` may be called from any I/O thread. Lifetime: `Join`
// waits for every call in the pools; the I/O context must outlive it.

#include <functional>
#include <utility>

#include <boost/asio.hpp>

#include "http/server.h"

namespace http {

class Lanes {
 public:
  Lanes(boost::asio::io_context& ioc, int worker_threads, int front_threads);

  // Runs `fn` in `lane` and resumes the caller on its own strand.
  template <class T, class Token>
  auto Run(Lane lane, std::function<T()> fn, Token&& token) {
    namespace net = boost::asio;
    return net::async_initiate<Token, void(T)>(
        [this, lane](auto completion, std::function<T()> fn) {
          auto ex = net::get_associated_executor(completion, ioc_.get_executor());
          if (lane == Lane::kInline) {
            T res = fn();
            fn = nullptr;
            net::post(ex, [completion = std::move(completion), res = std::move(res)]() mutable {
              completion(std::move(res));
            });
            return;
          }
          auto work = net::prefer(ex, net::execution::outstanding_work.tracked);
          auto& pool = lane == Lane::kFront ? front_ : workers_;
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

  // Waits for the pools' threads to end (once the calls posted to them ran).
  void Join();

 private:
  boost::asio::io_context& ioc_;
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool front_;
};

}  // namespace http
