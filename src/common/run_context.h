#pragma once
// The shared run context of background work: one stop source and the threads that watch it.
//
// Every thread is owned by a TaskGroup and joined by `Join` (or the destructor), so nothing a task
// uses may be destroyed before its group is joined. A group may be linked to a parent stop token:
// a stop of the parent stops the group too (the synchroniser has its own context under the agent's).
//
// Thread-safety: Spawn, RequestStop and Join may be called from any thread; Join must not be called
// from one of the group's own tasks.

#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace common {

class TaskGroup {
 public:
  TaskGroup() = default;
  explicit TaskGroup(std::stop_token parent) { LinkTo(parent); }
  ~TaskGroup() {
    RequestStop();
    Join();
  }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // A stop of `parent` also stops this group.
  void LinkTo(std::stop_token parent) {
    link_.emplace(std::move(parent), [this] { source_.request_stop(); });
  }

  // Starts a task that receives the group's stop token.
  void Spawn(std::function<void(std::stop_token)> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    auto token = source_.get_token();
    threads_.emplace_back([fn = std::move(fn), token] { fn(token); });
  }

  void RequestStop() { source_.request_stop(); }
  bool StopRequested() const { return source_.stop_requested(); }
  std::stop_token Token() const { return source_.get_token(); }
  std::stop_source& Source() { return source_; }

  // Joins every task started so far.
  void Join() {
    std::list<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

 private:
  std::stop_source source_;
  std::optional<std::stop_callback<std::function<void()>>> link_;
  std::mutex mu_;
  std::list<std::thread> threads_;  // guarded by mu_
};

}  // namespace common
