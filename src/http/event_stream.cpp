#include "http/event_stream.h"

namespace http {

EventStream::EventStream(size_t capacity, std::chrono::milliseconds heartbeat_every, std::string heartbeat)
    : capacity_(capacity), heartbeat_every_(heartbeat_every), heartbeat_(std::move(heartbeat)) {}

bool EventStream::Offer(Chunk chunk) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(chunk));
    wake = waker_;
  }
  if (wake) wake();
  return true;
}

void EventStream::Close() {
  std::function<void()> wake, done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    wake = waker_;
    done = std::move(on_close_);
    on_close_ = nullptr;
  }
  if (wake) wake();
  if (done) done();
}

bool EventStream::Closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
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

void EventStream::SetWaker(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  waker_ = std::move(fn);
}

}  // namespace http
