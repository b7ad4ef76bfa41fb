#include "common/signal.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace common {
namespace {

// Many short-lived signals, each set by another thread at once: a lost wake-up leaves a waiter
// asleep for ever, so the suite's time limit catches it.
TEST(Signal, EveryWaiterWakesAndASetSignalNeverBlocks) {
  for (int i = 0; i < 2000; ++i) {
    Signal s;
    std::jthread setter([&s] { s.Set(); });
    s.Wait();
    s.Wait();  // already set
  }
  Signal shared;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&shared] { shared.Wait(); });
  shared.Set();
}

}  // namespace
}  // namespace common
