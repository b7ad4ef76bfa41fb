/*
 * Exercises LiveHub's bounds on each stream: the 32-event cap that drops newer events for a
 * stalled reader only, the byte bound that closes an overrun stream and unregisters it, and the
 * wire format of events, including the default type and escaped characters.
 */
#include "api/live.h"

#include <gtest/gtest.h>

namespace api {
namespace {

TEST(LiveHub, EachStreamKeepsAtMost32AndOthersAreUnaffected) {
  // The stalled stream below keeps 32 events and stays open with a byte bound of 0, so here it
  // applies no byte limit.
  LiveHub hub(std::chrono::milliseconds(1000), 0);
  auto stalled = hub.Open();
  auto reader = hub.Open();
  EXPECT_EQ(hub.Count(), 2u);
  bool closed = false;
  size_t got = 0;
  for (int i = 0; i < 40; ++i) {
    hub.Broadcast("n", {{"i", i}});
    got += reader->Take(closed).size();
  }
  EXPECT_EQ(got, 40u);
  auto kept = stalled->Take(closed);
  ASSERT_EQ(kept.size(), kLiveCapacity);
  // Events 0 to 31 are kept and 32 to 39 are dropped, so a full stream refuses new events instead
  // of evicting old ones.
  EXPECT_EQ(*kept.front(), "event: n\ndata: {\"i\":0}\n\n");
  stalled->Close();
  EXPECT_EQ(hub.Count(), 1u);
  hub.Broadcast("", {{"a", "<&>"}});
  EXPECT_EQ(*reader->Take(closed).front(), "event: message\ndata: {\"a\":\"\\u003c\\u0026\\u003e\"}\n\n");
}

TEST(LiveHub, AStreamThatFallsPastItsByteBoundIsClosedAndUnregistered) {
  LiveHub hub(std::chrono::milliseconds(1000), 1000);
  auto stalled = hub.Open();
  auto reader = hub.Open();
  const std::string pad(600, 'x');
  bool closed = false;
  for (int i = 0; i < 5; ++i) {
    hub.Broadcast("big", {{"pad", pad}});
    // The reader reports each chunk as written, so its unwritten count stays at zero and only the
    // stalled stream grows past the 1000-byte bound.
    for (const auto& c : reader->Take(closed)) reader->Written(c->size());
    EXPECT_LE(stalled->UnwrittenBytes(), 1000u + 700u);  // the bound plus one event at most
  }
  EXPECT_TRUE(stalled->Overrun());
  EXPECT_EQ(stalled->UnwrittenBytes(), 0u);  // what it queued is let go at once
  EXPECT_EQ(hub.Count(), 1u);
  EXPECT_FALSE(reader->Closed());
}

}  // namespace
}  // namespace api
