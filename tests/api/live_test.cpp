// The live event stream: first event, pings, synchroniser callbacks, bounded per-client queues.
#include <gtest/gtest.h>

#include "api_harness.h"
#include "http/test_client.h"
#include "process.h"

namespace apitest {
namespace {

using http::testing::RawClient;
using namespace std::chrono_literals;

void OpenStream(RawClient& c, uint16_t port) {
  c.Send("GET /api/v1/live?agent_key=" + std::string(kKey) + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
         "\r\n\r\n");
}

TEST(Live, ConnectedFirstThenPingsAndSyncerEvents) {
  Harness h;
  RawClient c(h.port());
  OpenStream(c, h.port());
  std::string got = c.ReadUntil("\n\n", 3s);
  EXPECT_NE(got.find("Content-Type: text/event-stream; charset=utf-8"), std::string::npos) << got;
  EXPECT_NE(got.find("Cache-Control: no-cache, no-transform"), std::string::npos);
  EXPECT_NE(got.find("X-Accel-Buffering: no"), std::string::npos);
  size_t first = got.find("event: ");
  ASSERT_NE(first, std::string::npos) << got;
  EXPECT_EQ(got.compare(first, 36, "event: connected\ndata: {\"hostname\":\""), 0) << got;
  EXPECT_NE(got.find("\"status\":\"connected\",\"version\":\"9.9.9\"}"), std::string::npos) << got;
  EXPECT_NE(c.ReadUntil(": ping\n\n", 3s).find(": ping\n\n"), std::string::npos);

  ASSERT_TRUE(testsupport::WaitFor([&] { return h.server().deps().Syncer != nullptr; }, 1s));
  h.syncer().NotifyMapUpdate();
  h.syncer().NotifyParticipants();
  h.syncer().NotifyKioskConfig("{\"behavior\":{\"totem_mode\":\"staff\"}}");
  got = c.ReadUntil("kiosk_config_updated", 3s);
  EXPECT_NE(got.find("event: map_updated\ndata: {}\n\n"), std::string::npos) << got;
  EXPECT_NE(got.find("event: participants_updated\ndata: {}\n\n"), std::string::npos);
  EXPECT_NE(c.ReadUntil("}}}\n\n", 3s).find("event: kiosk_config_updated\ndata: {\"kiosk_config\":{\"behavior\":{\"totem_mode\":\"staff\"}}}\n\n"),
            std::string::npos)
      << c.Received();
}

// Opens a stream that is never read and one that is, then broadcasts `count` events of `pad`
// bytes; the reader receives each one before the next goes out.
void BroadcastBesideAStalledClient(Harness& h, RawClient& stalled, RawClient& reader, int count, size_t pad) {
  OpenStream(stalled, h.port());
  OpenStream(reader, h.port());
  stalled.ReadUntil("event: connected", 3s);
  reader.ReadUntil("event: connected", 3s);
  const std::string filler(pad, 'x');
  for (int i = 0; i < count; ++i) {
    h.server().BroadcastLive("bulk", {{"n", i}, {"pad", filler}});
    const std::string tail = "\"n\":" + std::to_string(i) + ",";
    ASSERT_NE(reader.ReadUntil(tail, 10s).find(tail), std::string::npos) << "event " << i;
  }
}

TEST(Live, AStalledClientLosesOnlyItsOwnEvents) {
  Harness h;
  RawClient stalled(h.port()), reader(h.port());
  // Big events fill the stalled client's socket buffers, then its queue; the reader still
  // receives every one of them as it is sent.
  BroadcastBesideAStalledClient(h, stalled, reader, 80, 128 * 1024);
}

// A page that never reads holds at most the per-stream bound (1 MiB) of events: past it its stream
// is closed (the page reconnects and reads the state afresh) instead of keeping 32 large events.
TEST(Live, AClientThatNeverReadsIsClosedOnceItFallsPastTheBound) {
  Harness h;
  RawClient stalled(h.port()), reader(h.port());
  // Kiosk configurations with pictures: 256 KiB each, 24 MiB in all, more than the socket
  // buffers of the stalled client and its queue of 32 can take.
  BroadcastBesideAStalledClient(h, stalled, reader, 96, 256 * 1024);
  EXPECT_TRUE(stalled.WaitClosed(30s)) << "the stalled stream is still open";
  EXPECT_FALSE(reader.Closed());
}

TEST(Live, ShutdownEndsOpenStreamsPromptly) {
  auto h = std::make_unique<Harness>();
  RawClient c(h->port());
  OpenStream(c, h->port());
  c.ReadUntil("event: connected", 3s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(h->server().Shutdown(std::chrono::steady_clock::now() + 60s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // well before the deadline
  EXPECT_TRUE(c.WaitClosed(5s));
  h.reset();
}

}  // namespace
}  // namespace apitest

namespace apitest {
namespace {

TEST(Live, SyncerCallbacksAfterTheServerIsGoneDoNothing) {
  auto store = db::InitLocalDB(":memory:");
  ASSERT_TRUE(store.has_value());
  cloud::Client client("http://127.0.0.1:9");
  cloud::Syncer syncer(store->get(), &client);
  {
    api::Deps d;
    d.Store = store->get();
    d.Syncer = &syncer;
    d.AgentKey = kKey;
    auto server = api::Server::New(std::move(d));
    ASSERT_TRUE(server.has_value());
  }
  syncer.NotifyMapUpdate();  // the server's hub is gone: nothing to reach, nothing to crash
  syncer.NotifyKioskConfig("{}");
}

}  // namespace
}  // namespace apitest
