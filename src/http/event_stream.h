#pragma once
// The outbox of one open event stream: producers offer ready-to-write chunks without ever waiting,
// the server drains them onto the connection.
//
// Owner: shared by the handler that made it (for example a live-event hub) and the server that
// writes it. Thread-safety: every method may be called from any thread. Lifetime: ends when the
// last holder lets go; `Close` is final.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace http {

class EventStream {
 public:
  using Chunk = std::shared_ptr<const std::string>;

  // `capacity` unread chunks at most; `heartbeat` is written whenever `heartbeat_every` passes
  // without other traffic (empty: no heartbeat). `max_unwritten` (0: no bound): the bytes offered
  // and not yet written to the client that the stream may hold; see `Offer`.
  EventStream(size_t capacity, std::chrono::milliseconds heartbeat_every, std::string heartbeat,
              size_t max_unwritten = 0);

  // Queues a chunk; false (the chunk is dropped for this stream only) when full or closed. A
  // stream that already holds `max_unwritten` bytes or more not yet written is overrun: it is
  // closed at once, what it queued is dropped and the server ends the connection without writing
  // more (the client reconnects and reads the state afresh). So a client that stops reading holds
  // at most `max_unwritten` plus one chunk, never `capacity` large chunks.
  bool Offer(Chunk chunk);
  // Ends the stream: the server writes what is queued and then closes the connection. Runs the
  // close callback once (outside the stream's lock).
  void Close();
  bool Closed() const;
  // Closed because the client fell `max_unwritten` bytes behind.
  bool Overrun() const;
  // The bytes offered and not yet written: queued, plus taken by the server and not yet written.
  size_t UnwrittenBytes() const;
  // Called once when the stream closes, from whichever task closes it.
  void OnClose(std::function<void()> fn);

  // Server side: takes every queued chunk; `closed` tells whether the stream has ended.
  std::deque<Chunk> Take(bool& closed);
  // Server side: `bytes` of the chunks taken have been written to the client.
  void Written(size_t bytes);
  // Server side: called (without the lock) after every Offer and at Close.
  void SetWaker(std::function<void()> fn);

  std::chrono::milliseconds HeartbeatEvery() const { return heartbeat_every_; }
  const std::string& Heartbeat() const { return heartbeat_; }

 private:
  // Marks the stream closed; hands back the waker and the close callback to run outside the lock.
  std::function<void()> CloseLocked(std::function<void()>& wake);

  const size_t capacity_;
  const std::chrono::milliseconds heartbeat_every_;
  const std::string heartbeat_;
  const size_t max_unwritten_;
  mutable std::mutex mu_;
  std::deque<Chunk> queue_;            // guarded by mu_
  size_t unwritten_ = 0;               // guarded by mu_
  bool closed_ = false;                // guarded by mu_
  bool overrun_ = false;               // guarded by mu_
  std::function<void()> waker_;        // guarded by mu_
  std::function<void()> on_close_;     // guarded by mu_
};

}  // namespace http
