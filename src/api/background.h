#pragma once
// The server's background tasks: work a request or a configuration change starts and does not
// wait for (a calibration followed to its end, a printer probed after a change).
//
// Unlike a plain task group it joins the tasks that have ended each time a new one starts, so a
// long-running agent does not keep one finished thread per calibration.
//
// Owner: the server. Thread-safety: Spawn, LinkTo, RequestStop and Join may be called from any
// thread, but Join never from one of its own tasks. Lifetime: the destructor stops and joins.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace api {

class Background {
 public:
  Background() = default;
  ~Background() {
    RequestStop();
    Join();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // A stop of `parent` stops every task too.
  void LinkTo(std::stop_token parent) {
    link_.emplace(std::move(parent), [this] { source_.request_stop(); });
  }

  // Starts `fn` with the group's stop token (already stopped after a stop request).
  void Spawn(std::function<void(std::stop_token)> fn) {
    std::list<Task> ended;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto it = tasks_.begin(); it != tasks_.end();) {
        auto next = std::next(it);
        if (it->done->load()) ended.splice(ended.end(), tasks_, it);
        it = next;
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      tasks_.push_back(Task{std::thread([fn = std::move(fn), done, token = source_.get_token()] {
                              fn(token);
                              done->store(true);
                            }),
                            done});
    }
    for (auto& t : ended) t.thread.join();
  }

  void RequestStop() { source_.request_stop(); }

  // Joins every task started so far.
  void Join() {
    std::list<Task> tasks;
    {
      std::lock_guard<std::mutex> lock(mu_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks)
      if (t.thread.joinable()) t.thread.join();
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::stop_source source_;
  std::optional<std::stop_callback<std::function<void()>>> link_;
  std::mutex mu_;
  std::list<Task> tasks_;  // guarded by mu_
};

}  // namespace api
