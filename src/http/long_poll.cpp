/*
 * A LongPoll remembers a wake that arrives before the server has set its waker. A LongPollGroup
 * holds polls weakly and drops expired ones whenever it is touched.
 */
#include "http/long_poll.h"

#include <algorithm>
#include <utility>

namespace http {

void LongPoll::Wake() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // With no waker yet, the wake is kept in woken_ for SetWaker to deliver.
    if (!waker_) {
      woken_ = true;
      return;
    }
    wake = waker_;
  }
  wake();
}

std::optional<Response> LongPoll::Ask(bool final) {
  std::optional<Response> res = answer_(final);
  // A final ask must answer, so an empty result becomes a 500.
  if (final && !res) return TextResponse(500, "erro interno");
  return res;
}

void LongPoll::SetWaker(std::function<void()> fn) {
  bool pending = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    waker_ = fn;
    // An empty fn leaves woken_ set, so the pending wake goes to the next non-empty waker.
    pending = waker_ && std::exchange(woken_, false);
  }
  if (pending) fn();
}

void LongPollGroup::Add(const std::shared_ptr<LongPoll>& poll) {
  std::lock_guard<std::mutex> lock(mu_);
  PruneLocked();
  polls_.push_back(poll);
}

void LongPollGroup::WakeAll() {
  std::vector<std::shared_ptr<LongPoll>> live;
  {
    std::lock_guard<std::mutex> lock(mu_);
    PruneLocked();
    for (const auto& w : polls_)
      if (auto p = w.lock()) live.push_back(std::move(p));
  }
  for (const auto& p : live) p->Wake();  // outside the lock: a waker may take the server's
}

size_t LongPollGroup::Waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  PruneLocked();
  return polls_.size();
}

void LongPollGroup::PruneLocked() {
  std::erase_if(polls_, [](const std::weak_ptr<LongPoll>& w) { return w.expired(); });
}

}  // namespace http
