/*
 * Tests the one-slot wake: five notifies yield one consumed wake, a stop request ends an hour-long
 * wait with false, and a parent's stop reaches a child task group.
 */
#include "common/wake.h"

#include <thread>

#include <gtest/gtest.h>

#include "common/run_context.h"

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(Wake, ManyNotifiesCountAsOne) {
  Wake w;
  for (int i = 0; i < 5; ++i) w.Notify();
  std::stop_source s;
  EXPECT_TRUE(w.WaitFor(s.get_token(), 1s));
  // The first wait consumed the single pending wake, so this one times out.
  EXPECT_FALSE(w.WaitFor(s.get_token(), 1ms));
}

TEST(Wake, StopEndsAWaitAtOnce) {
  Wake w;
  TaskGroup g;
  std::atomic<bool> woke{true};
  g.Spawn([&](std::stop_token st) { woke = w.WaitFor(st, 1h); });
  g.RequestStop();
  g.Join();
  EXPECT_FALSE(woke);
}

TEST(TaskGroup, ParentStopReachesChild) {
  std::stop_source parent;
  TaskGroup child(parent.get_token());
  std::atomic<bool> slept{true};
  child.Spawn([&](std::stop_token st) { slept = SleepFor(st, 1h); });
  parent.request_stop();
  child.Join();
  EXPECT_FALSE(slept);
  EXPECT_TRUE(child.StopRequested());
}

}  // namespace
}  // namespace common
