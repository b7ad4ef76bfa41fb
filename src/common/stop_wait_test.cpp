#include "common/stop_wait.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"

namespace common {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A hung wait must fail the suite, not hang it: a thread that has not ended by then cannot be
// joined, so the program ends here.
constexpr auto kLimit = 60s;
void ExpectEnds(const std::atomic<bool>& ended, const char* what) {
  if (testsupport::WaitFor([&] { return ended.load(); }, kLimit, 1ms)) return;
  std::fprintf(stderr, "%s did not end within %lld s\n", what, static_cast<long long>(kLimit.count()));
  std::abort();
}

// Every way to wait, each with a predicate that never holds and no deadline before the limit.
struct WaitCase {
  const char* name;
  std::function<bool(std::mutex&, StopCondition&, std::stop_token)> wait;  // false: ended unsatisfied
};

const WaitCase kWaits[] = {
    {"wait",
     [](std::mutex& mu, StopCondition& cv, std::stop_token st) {
       std::unique_lock<std::mutex> lock(mu);
       return cv.wait(lock, st, [] { return false; });
     }},
    {"wait_for",
     [](std::mutex& mu, StopCondition& cv, std::stop_token st) {
       std::unique_lock<std::mutex> lock(mu);
       return cv.wait_for(lock, st, 1h, [] { return false; });
     }},
    {"wait_until (system clock)",
     [](std::mutex& mu, StopCondition& cv, std::stop_token st) {
       std::unique_lock<std::mutex> lock(mu);
       return cv.wait_until(lock, st, std::chrono::system_clock::now() + 1h, [] { return false; });
     }},
    {"SleepFor", [](std::mutex&, StopCondition&, std::stop_token st) { return SleepFor(st, 1h); }},
    {"SleepUntil", [](std::mutex&, StopCondition&, std::stop_token st) { return SleepUntil(st, Clock::now() + 1h); }},
};

TEST(StopCondition, AStopEndsEveryKindOfWaitInProgress) {
  for (const auto& c : kWaits) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    StopCondition cv;
    std::stop_source stop;
    std::atomic<bool> started{false}, ended{false};
    std::optional<bool> result;
    std::thread waiter([&] {
      started = true;
      result = c.wait(mu, cv, stop.get_token());
      ended = true;
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return started.load(); }, kLimit));
    std::this_thread::sleep_for(20ms);  // most often inside the wait by now; either way it must end
    stop.request_stop();
    ExpectEnds(ended, c.name);
    waiter.join();
    EXPECT_EQ(result, false);
  }
}

// A stop at every moment of a wait's life: before it starts, while it checks, while it sleeps.
TEST(StopCondition, AStopRacingAWaitEndsItInEveryRound) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    const auto& c = kWaits[round % std::size(kWaits)];
    std::mutex mu;
    StopCondition cv;
    std::stop_source stop;
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
      c.wait(mu, cv, stop.get_token());
      ended = true;
    });
    for (int i = 0; i < round % 40; ++i) std::this_thread::yield();
    stop.request_stop();
    ExpectEnds(ended, c.name);
    waiter.join();
  }
}

TEST(StopCondition, ANotifyWakesAWaiterWhosePredicateNowHolds) {
  std::mutex mu;
  StopCondition cv;
  bool ready = false;
  std::atomic<bool> ended{false};
  bool result = false;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mu);
    result = cv.wait(lock, std::stop_token{}, [&] { return ready; });
    ended = true;
  });
  {
    std::lock_guard<std::mutex> lock(mu);
    ready = true;
  }
  cv.notify_all();
  ExpectEnds(ended, "a notified wait");
  waiter.join();
  EXPECT_TRUE(result);
}

TEST(StopCondition, ADeadlineEndsAWaitWithItsPredicateStillFalse) {
  std::mutex mu;
  StopCondition cv;
  std::stop_source stop;
  std::unique_lock<std::mutex> lock(mu);
  const auto start = Clock::now();
  EXPECT_FALSE(cv.wait_for(lock, stop.get_token(), 120ms, [] { return false; }));
  EXPECT_GE(Clock::now() - start, 120ms);
  EXPECT_FALSE(stop.stop_requested());
  EXPECT_TRUE(SleepFor(stop.get_token(), 10ms));  // slept the whole time: not stopped
}

// The links between run contexts are stop callbacks; destroying one while a stop on another thread
// is running it must wait for that run to finish, and then return.
TEST(StopCallback, DestroyedWhileAStopRunsItReturnsInEveryRound) {
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    std::stop_source source;
    std::atomic<bool> running{false}, ran{false}, ended{false};
    auto cb = std::make_unique<std::stop_callback<std::function<void()>>>(source.get_token(), [&] {
      running = true;
      for (int i = 0; i < round % 20; ++i) std::this_thread::yield();
      ran = true;
    });
    std::thread stopper([&] { source.request_stop(); });
    std::thread destroyer([&] {
      while (!running) std::this_thread::yield();
      cb.reset();
      ended = true;
    });
    ExpectEnds(ended, "a stop callback's destruction");
    EXPECT_TRUE(ran);  // the destructor returned only once the callback had finished
    destroyer.join();
    stopper.join();
  }
}

}  // namespace
}  // namespace common
