/*
 * Holds one stream's queued chunks and a count of bytes offered but not yet written, all under one
 * mutex. Producers call Offer, and the server drains with Take and reports progress with Written;
 * together these drive the overrun bound. Close or an overrun marks the stream closed. The waker
 * and the close callback are copied out under the lock and run after it is released, so they may
 * call back into the stream.
 */
#include "http/event_stream.h"

#include <algorithm>

namespace http {

EventStream::EventStream(size_t capacity, std::chrono::milliseconds heartbeat_every, std::string heartbeat,
                         size_t max_unwritten)
    : capacity_(capacity),
      heartbeat_every_(heartbeat_every),
      heartbeat_(std::move(heartbeat)),
      max_unwritten_(max_unwritten) {}

bool EventStream::Offer(Chunk chunk) {
  std::function<void()> wake, done;
  std::deque<Chunk> dropped;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    // The bound is checked before this chunk is counted. With max_unwritten 1000 and 900
    // unwritten, a 500-byte chunk is still queued (1400 unwritten), and only the next Offer
    // overruns.
    if (max_unwritten_ > 0 && unwritten_ >= max_unwritten_) {
      overrun_ = true;
      // Only the queued bytes are subtracted here; bytes the server already took stay counted
      // until it reports them through Written.
      for (const auto& c : queue_) unwritten_ -= c->size();
      dropped.swap(queue_);
      done = CloseLocked(wake);
    } else {
      if (queue_.size() >= capacity_) return false;
      unwritten_ += chunk->size();
      queue_.push_back(std::move(chunk));
      wake = waker_;
      chunk = nullptr;
    }
  }
  if (wake) wake();
  if (done) done();
  return chunk == nullptr;  // still held here: the stream was overrun and took nothing
}

void EventStream::Close() {
  std::function<void()> wake, done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    done = CloseLocked(wake);
  }
  if (wake) wake();
  if (done) done();
}

std::function<void()> EventStream::CloseLocked(std::function<void()>& wake) {
  closed_ = true;
  wake = waker_;
  std::function<void()> done = std::move(on_close_);
  on_close_ = nullptr;
  return done;
}

bool EventStream::Closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

bool EventStream::Overrun() const {
  std::lock_guard<std::mutex> lock(mu_);
  return overrun_;
}

size_t EventStream::UnwrittenBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return unwritten_;
}

void EventStream::OnClose(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  on_close_ = std::move(fn);
}

std::deque<EventStream::Chunk> EventStream::Take(bool& closed) {
  std::lock_guard<std::mutex> lock(mu_);
  std::deque<Chunk> out;
  out.swap(queue_);
  closed = closed_;
  return out;
}

void EventStream::Written(size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  unwritten_ -= std::min(bytes, unwritten_);
}

void EventStream::SetWaker(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  waker_ = std::move(fn);
}

}  // namespace http
