// The server core over real loopback sockets: deadlines, body limits for each transfer encoding,
// exclusive bind, event streams and shutdown.
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <future>
#include <thread>

#include "common/wake.h"
#include "http/long_poll.h"
#include "http/test_client.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

// The deadlines are shortened so the timeout tests finish in seconds. The `body_limit` of 1 MiB is
// what the `BodyLimit` cases measure against.
Options FastOptions() {
  Options o;
  o.timing.header_timeout = 600ms;
  o.timing.request_timeout = 1200ms;
  o.timing.idle_timeout = 800ms;
  o.timing.write_timeout = 2s;
  o.timing.linger = 300ms;
  o.body_limit = 1 << 20;
  o.io_threads = 1;  // one I/O thread: a blocking handler must still not stall others
  o.worker_threads = 4;
  return o;
}

// A server on 127.0.0.1 with a random port, served on its own thread.
class Harness {
 public:
  // `EXPECT` rather than `ASSERT`, because a constructor cannot return early. On a failed
  // `Listen`, `port_` stays 0 and the test's connections fail instead.
  explicit Harness(Handler h, Options o = FastOptions()) : server_(std::make_unique<Server>(std::move(h), o)) {
    auto port = server_->Listen("127.0.0.1", 0);
    EXPECT_TRUE(port.has_value());
    port_ = port.value_or(0);
    // `served_` is written on the serving thread and read only after `Stop` has joined it.
    thread_ = std::thread([this] { served_ = server_->Serve().has_value(); });
  }
  ~Harness() { Stop(); }
  common::Status Stop(std::chrono::milliseconds grace = 2s) {
    // A second `Stop`, including the one from the destructor, finds the thread joined and returns
    // success.
    if (!thread_.joinable()) return {};
    auto st = server_->Shutdown(std::chrono::steady_clock::now() + grace);
    thread_.join();
    return st;
  }
  uint16_t port() const { return port_; }
  bool served() const { return served_; }

 private:
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::thread thread_;
  bool served_ = false;
};

Response Echo(Request& r) {
  Response res;
  res.Set("Content-Type", "text/plain");
  // The flags are appended in a fixed order after `len=`, so tests match exact substrings such as
  // "len=0 refused" or "len=0\r" (nothing after it).
  res.body = r.method + " " + r.path + " q=" + r.Query("a") + " len=" + std::to_string(r.body.size()) +
             (r.body_too_large ? " too_large" : "") + (r.body_refused ? " refused" : "") + (r.body_busy ? " busy" : "") +
             (r.stop.stop_requested() ? " stopped" : "");
  return res;
}

std::string Post(std::string_view path, std::string_view body) {
  return std::string("POST ") + std::string(path) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST(HttpServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  Harness h(Echo);
  RawClient c(h.port());
  // Both requests go in one write (pipelined). The path's `%20` must decode to a space, and the
  // query's `+` and `%21` to a space and `!`.
  ASSERT_TRUE(c.Send("GET /a%20b?a=x+y%21 HTTP/1.1\r\nHost: x\r\n\r\n" + Post("/p", "hello")));
  std::string first = c.ReadAnswer();
  std::string second = c.ReadAnswer();
  EXPECT_NE(first.find("HTTP/1.1 200"), std::string::npos) << first;
  EXPECT_NE(first.find("GET /a b q=x y! len=0"), std::string::npos) << first;
  EXPECT_NE(second.find("POST /p q= len=5"), std::string::npos) << second;
  EXPECT_FALSE(c.Closed());
}

TEST(HttpServer, PostWithoutLengthHasAnEmptyBodyAndIsAnsweredAtOnce) {
  Harness h(Echo);
  RawClient c(h.port());
  // Neither Content-Length nor chunked encoding means an empty body. The 300ms read proves the
  // server does not wait for one.
  ASSERT_TRUE(c.Send("POST /p HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(c.ReadAnswer(300ms).find("len=0"), std::string::npos);
}

TEST(HttpServer, HeadAnswersHeadersWithTheLengthButNoBody) {
  Harness h(Echo);
  RawClient c(h.port());
  ASSERT_TRUE(c.Send("HEAD /x HTTP/1.1\r\nHost: x\r\n\r\nGET /y HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string all = c.ReadUntil("GET /y");
  // The length is that of the GET-style body "HEAD /x q= len=0": 4+1+2+1+2+1+5 = 16 bytes.
  EXPECT_NE(all.find("Content-Length: 16\r\n"), std::string::npos) << all;  // "HEAD /x q= len=0"
  // The HEAD answer carries no body, so its echo text must never appear; only the GET's does.
  EXPECT_EQ(all.find("HEAD /x"), std::string::npos) << all;
  EXPECT_NE(all.find("GET /y q= len=0"), std::string::npos) << all;
}

struct BodyCase {
  const char* name;
  std::string request;
  bool too_large;
};

// Splits `total` bytes into `piece`-sized chunks, each prefixed with its hex size. For example,
// Chunked((1<<20)+10, 1000) sends 1048 chunks of 1000 and a last of 586, then the zero-size
// terminator.
std::string Chunked(size_t total, size_t piece) {
  std::string out = "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t sent = 0; sent < total; sent += piece) {
    size_t n = std::min(piece, total - sent);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx\r\n", n);
    out += hex + std::string(n, 'a') + "\r\n";
  }
  return out + "0\r\n\r\n";
}

class BodyLimit : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyLimit, AppliesToEveryTransferEncoding) {
  Harness h(Echo);
  RawClient c(h.port());
  const auto& bc = GetParam();
  // The send result is ignored: for the over-limit cases the server may answer and close before
  // the whole body is written.
  c.Send(bc.request);  // the server may stop reading early; that is the point
  std::string answer = c.ReadUntil(bc.too_large ? "too_large" : "len=", 5s);
  EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << bc.name << ": " << answer.substr(0, 200);
  EXPECT_EQ(answer.find("too_large") != std::string::npos, bc.too_large) << bc.name;
  if (bc.too_large) {
    // An over-limit body is left unread, so the connection cannot carry another request and must
    // close.
    EXPECT_TRUE(c.WaitClosed(3s)) << bc.name << ": connection must close";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodyLimit,
    ::testing::Values(BodyCase{"length_at_limit", Post("/p", std::string(1 << 20, 'a')), false},
                      BodyCase{"length_over_limit", Post("/p", std::string((1 << 20) + 1, 'a')), true},
                      BodyCase{"chunked_at_limit", Chunked(1 << 20, 65536), false},
                      BodyCase{"chunked_over_limit", Chunked(2 << 20, 65536), true},
                      BodyCase{"chunked_small_pieces_over", Chunked((1 << 20) + 10, 1000), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpServer, PerRouteBodyLimit) {
  Options o = FastOptions();
  // `/big` may send 4096 bytes and every other path 16, so the same 100-byte body passes on one
  // route and is too large on the other.
  o.body_room = [](const Request& head) -> size_t { return head.path == "/big" ? 4096 : 16; };
  Harness h(Echo, o);
  RawClient a(h.port());
  a.Send(Post("/big", std::string(100, 'b')));
  EXPECT_NE(a.ReadAnswer().find("len=100"), std::string::npos);
  RawClient b(h.port());
  b.Send(Post("/small", std::string(100, 'b')));
  EXPECT_NE(b.ReadAnswer().find("too_large"), std::string::npos);
}

TEST(HttpServer, SlowHeadersAreCutOffAtTheHeaderDeadline) {
  Harness h(Echo);
  RawClient c(h.port());
  auto start = std::chrono::steady_clock::now();
  const std::string req = "GET /slow HTTP/1.1\r\nHost: x\r\nX-Drip: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  bool closed = false;
  // One byte at a time, with up to 150ms between bytes. The 600ms header deadline, counted from
  // the first byte, closes the connection long before the 70-odd bytes are done.
  for (char ch : req) {
    if (!c.Send(std::string_view(&ch, 1))) break;
    if ((closed = c.WaitClosed(150ms))) break;
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed || c.WaitClosed(2s));
  EXPECT_EQ(c.Received().find("200"), std::string::npos);
  EXPECT_LT(took, 3s);
}

TEST(HttpServer, SlowBodyIsCutOffAtTheRequestDeadline) {
  Harness h(Echo);
  RawClient c(h.port());
  // Three of the 100 declared bytes arrive, so the 1200ms request deadline closes the connection
  // without an answer.
  c.Send("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");
  EXPECT_TRUE(c.WaitClosed(3s));
  EXPECT_EQ(c.Received().find("200"), std::string::npos);
}

TEST(HttpServer, IdleKeepAliveConnectionIsClosed) {
  Harness h(Echo);
  RawClient c(h.port());
  c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  c.ReadAnswer();
  // The 800ms idle timeout closes the kept-alive connection well within the 3s wait.
  EXPECT_TRUE(c.WaitClosed(3s));
}

TEST(HttpServer, OversizedHeadersAre431) {
  Options o = FastOptions();
  o.header_limit = 1024;
  Harness h(Echo, o);
  RawClient c(h.port());
  // A 2000-byte header exceeds the 1024-byte `header_limit`.
  c.Send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2000, 'z') + "\r\n\r\n");
  EXPECT_NE(c.ReadUntil("431").find("431"), std::string::npos);
}

TEST(HttpServer, GarbageIs400AndCloses) {
  Harness h(Echo);
  RawClient c(h.port());
  c.Send("NOT HTTP\r\n\r\n");
  EXPECT_NE(c.ReadUntil("400").find("400"), std::string::npos);
  EXPECT_TRUE(c.WaitClosed(2s));
}

TEST(HttpServer, ASecondServerOnTheSamePortFailsWithPortTaken) {
  Harness h(Echo);
  Server other(Echo, FastOptions());
  auto r = other.Listen("127.0.0.1", h.port());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(common::Is(r.error(), ErrPortTaken)) << r.error().Text();
  Server any(Echo, FastOptions());
  // Binding every address on a port already held on loopback also fails, since the bind is
  // exclusive. Only failure is checked, not which error.
  EXPECT_FALSE(any.Listen("0.0.0.0", h.port()).has_value());
}

TEST(HttpServer, ABlockingHandlerDoesNotStallOtherConnections) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // With one I/O thread, `/fast` is answered while `/block` holds a worker; the handler runs in
  // the worker lane.
  Harness h([released](Request& r) {
    if (r.path == "/block") released.wait();
    return Echo(r);
  });
  RawClient slow(h.port());
  slow.Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  RawClient fast(h.port());
  fast.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(fast.ReadAnswer(2s).find("GET /fast"), std::string::npos);
  release.set_value();
  EXPECT_NE(slow.ReadAnswer(2s).find("GET /block"), std::string::npos);
}

TEST(HttpServer, HandlerExceptionIs500AndTheServerGoesOn) {
  Harness h([](Request& r) -> Response {
    if (r.path == "/boom") throw std::runtime_error("boom");
    return Echo(r);
  });
  RawClient c(h.port());
  // Both requests are pipelined, so the 500 must leave the connection usable for the second.
  c.Send("GET /boom HTTP/1.1\r\nHost: x\r\n\r\nGET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(c.ReadAnswer().find("500"), std::string::npos);
  EXPECT_NE(c.ReadAnswer().find("GET /ok"), std::string::npos);
}

// An event-stream route backed by one shared stream the test feeds.
struct StreamRoute {
  std::shared_ptr<EventStream> stream;
  std::atomic<int> closed{0};
  Handler handler() {
    return [this](Request& r) {
      if (r.path != "/events") return Echo(r);
      Response res;
      res.Set("Content-Type", "text/event-stream");
      // The capacity is 4 chunks (see the capacity test), and `": ping\n\n"` is the text the
      // heartbeat test waits for within 2s. Each request replaces `stream`, so tests open only one
      // stream at a time.
      stream = std::make_shared<EventStream>(4, std::chrono::milliseconds(200), ": ping\n\n");
      stream->OnClose([this] { closed++; });
      stream->Offer(std::make_shared<const std::string>("event: connected\ndata: {}\n\n"));
      res.stream = stream;
      return res;
    };
  }
};

TEST(HttpServer, EventStreamDeliversChunksAndHeartbeats) {
  StreamRoute route;
  Harness h(route.handler());
  RawClient c(h.port());
  c.Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = c.ReadUntil("event: connected");
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
  ASSERT_NE(got.find("event: connected"), std::string::npos);
  EXPECT_TRUE(route.stream->Offer(std::make_shared<const std::string>("event: x\ndata: 1\n\n")));
  EXPECT_NE(c.ReadUntil("data: 1").find("data: 1"), std::string::npos);
  // No event is offered after "data: 1", so this text can only come from the stream's heartbeat.
  EXPECT_NE(c.ReadUntil(": ping", 2s).find(": ping"), std::string::npos);
}

TEST(HttpServer, EventStreamClosesWhenTheClientGoes) {
  StreamRoute route;
  Harness h(route.handler());
  {
    RawClient c(h.port());
    c.Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    c.ReadUntil("event: connected");
  }
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (route.closed == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(route.closed, 1);
}

TEST(HttpServer, EventStreamDropsChunksPastItsCapacity) {
  // A capacity of 2 chunks: the third Offer is refused while two are untaken, and every Offer
  // after `Close` is refused.
  EventStream s(2, std::chrono::milliseconds(1000), "");
  auto chunk = std::make_shared<const std::string>("x");
  EXPECT_TRUE(s.Offer(chunk));
  EXPECT_TRUE(s.Offer(chunk));
  EXPECT_FALSE(s.Offer(chunk));
  bool closed = true;
  EXPECT_EQ(s.Take(closed).size(), 2u);
  EXPECT_FALSE(closed);
  s.Close();
  EXPECT_FALSE(s.Offer(chunk));
}

TEST(HttpServer, HeadOfAStreamRouteLeavesNoStreamOpen) {
  StreamRoute route;
  Harness h(route.handler());
  RawClient c(h.port());
  c.Send("HEAD /events HTTP/1.1\r\nHost: x\r\n\r\n");
  c.ReadUntil("\r\n\r\n");
  // The handler built and returned a stream, but a HEAD answer writes none; it must be closed once
  // the headers are sent.
  EXPECT_EQ(route.closed, 1);
}

TEST(HttpServer, ShutdownEndsStreamsAndIdleConnectionsWellBeforeTheDeadline) {
  StreamRoute route;
  Harness h(route.handler());
  RawClient stream(h.port());
  stream.Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  stream.ReadUntil("event: connected");
  RawClient idle(h.port());
  idle.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  idle.ReadAnswer();
  auto start = std::chrono::steady_clock::now();
  // Shutdown must not use its 60s. Streams and idle connections are ended at once, so the 20s
  // bound only catches a wait for the deadline.
  auto st = h.Stop(60s);
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // well before the deadline
  EXPECT_TRUE(stream.WaitClosed(5s));
  // The zero-size chunk shows the stream was ended as chunked encoding requires, not just cut off.
  EXPECT_NE(stream.Received().find("0\r\n\r\n"), std::string::npos);  // the stream was ended properly
  EXPECT_TRUE(idle.WaitClosed(5s));
  EXPECT_EQ(route.closed, 1);
  EXPECT_TRUE(h.served());
}

TEST(HttpServer, ShutdownLetsARequestInFlightFinish) {
  common::Wake entered;
  Harness h([&entered](Request& r) {
    entered.Notify();
    // The 200ms sleep keeps the request in flight while `Stop` runs, and well within its 3s grace.
    std::this_thread::sleep_for(200ms);
    return Echo(r);
  });
  RawClient c(h.port());
  c.Send("GET /work HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(entered.WaitFor({}, 60s));
  EXPECT_TRUE(h.Stop(3s).has_value());
  std::string answer = c.ReadAnswer();
  EXPECT_NE(answer.find("GET /work"), std::string::npos);
  // A connection answered during shutdown is not kept alive.
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
}

TEST(HttpServer, ShutdownStopsTheRequestStopTokenOfRequestsInFlight) {
  common::Wake entered;
  std::atomic<bool> saw_stop{false};
  Harness h([&](Request& r) {
    entered.Notify();
    // A long call that ends on the request's token (a cloud call would, through its transfer).
    saw_stop = !common::SleepFor(r.stop, 30s);
    return Echo(r);
  });
  RawClient c(h.port());
  c.Send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(entered.WaitFor({}, 60s));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(h.Stop(20s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(saw_stop);
  EXPECT_NE(c.ReadAnswer().find("GET /long"), std::string::npos);
}

TEST(HttpServer, ShutdownGivesUpAtItsDeadline) {
  std::promise<void> release;
  auto released = release.get_future().share();
  common::Wake entered;
  Harness h([&](Request& r) {
    entered.Notify();
    released.wait();
    return Echo(r);
  });
  RawClient c(h.port());
  c.Send("GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(entered.WaitFor({}, 60s));
  auto start = std::chrono::steady_clock::now();
  // The handler never returns before the 300ms deadline, so `Stop` must fail with
  // `ErrShutdownDeadline` instead of waiting.
  auto st = h.Stop(300ms);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(common::Is(st.error(), ErrShutdownDeadline));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the handler itself never returns
  // Frees the worker thread, which the server's destructor joins when the Harness goes.
  release.set_value();
}

TEST(HttpServer, ShutdownBeforeServeIsANoOpAndServeThenReturns) {
  Server s(Echo, FastOptions());
  ASSERT_TRUE(s.Listen("127.0.0.1", 0).has_value());
  EXPECT_TRUE(s.Shutdown(std::chrono::steady_clock::now()).has_value());
  // `Shutdown` before `Serve` leaves `stopping` set, so `Serve` finds it and returns success
  // without running.
  EXPECT_TRUE(s.Serve().has_value());  // returns at once: a stopped server never starts serving
}

}  // namespace
}  // namespace http

namespace http {
namespace {

// Long polls, lanes and the watch on a connection while its request is answered.

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // Polls every 5ms; the caller's limit bounds the wait, and false means the condition never held.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A route "/poll" whose answer waits in `group` until `ready` (or its deadline), a route "/block"
// that blocks until released, and Echo for the rest.
struct PollRoutes {
  LongPollGroup group;
  std::atomic<bool> ready{false};
  // Atomic so a test can change the deadline of polls created later, on the server's threads.
  std::atomic<std::chrono::milliseconds> wait{std::chrono::milliseconds(30000)};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> blocked{0};

  Handler handler() {
    return [this](Request& r) -> Response {
      if (r.path == "/block" || r.path == "/front-block") {
        blocked++;
        released.wait();
        return Echo(r);
      }
      if (r.path != "/poll") return Echo(r);
      Response res;
      // The callback is asked with `final` false on each wake-up, and with true at the deadline or
      // shutdown. It returns nothing while not ready and not final, so the poll goes on waiting; a
      // final answer without news is "nothing new".
      res.later = std::make_shared<LongPoll>(std::chrono::steady_clock::now() + wait.load(),
                                             [this](bool final) -> std::optional<Response> {
                                               if (!ready && !final) return std::nullopt;
                                               return TextResponse(200, ready ? "news" : "nothing new");
                                             });
      // Registering the poll in `group` is what lets `WakeAll` reach it and `Waiting` count it.
      group.Add(res.later);
      return res;
    };
  }
};

std::string Get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

TEST(HttpServer, LongPollsHoldNoWorkerAndAnswerWhenWoken) {
  Options o = FastOptions();
  // One worker: if each of the 16 waiting polls held a thread, `/fast` could never be answered.
  o.worker_threads = 1;
  PollRoutes routes;
  Harness h(routes.handler(), o);
  std::vector<std::unique_ptr<RawClient>> polls;
  for (int i = 0; i < 16; ++i) {
    polls.push_back(std::make_unique<RawClient>(h.port()));
    polls.back()->Send(Get("/poll"));
  }
  // All 16 polls are registered and waiting, so none of them is still on the worker.
  ASSERT_TRUE(WaitFor([&] { return routes.group.Waiting() == 16; }, 10s));
  RawClient other(h.port());  // the one worker is free for everybody else
  other.Send(Get("/fast"));
  EXPECT_NE(other.ReadAnswer(5s).find("GET /fast"), std::string::npos);
  // The callback returns nothing while `ready` is false, so this wake-up answers no one.
  routes.group.WakeAll();  // nothing new yet: they go on waiting
  routes.ready = true;
  routes.group.WakeAll();
  for (auto& p : polls) EXPECT_NE(p->ReadAnswer(5s).find("news"), std::string::npos);
}

TEST(HttpServer, ALongPollGivesItsFinalAnswerAtItsDeadlineAndAtShutdown) {
  PollRoutes routes;
  routes.wait = 300ms;
  Harness h(routes.handler());
  RawClient c(h.port());
  c.Send(Get("/poll"));
  // The 300ms deadline passes with `ready` false, so the final answer is "nothing new".
  EXPECT_NE(c.ReadAnswer(5s).find("nothing new"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return routes.group.Waiting() == 0; }, 10s));  // the answered poll is gone
  routes.wait = 60s;
  c.Send(Get("/poll"));
  ASSERT_TRUE(WaitFor([&] { return routes.group.Waiting() == 1; }, 10s));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(h.Stop(20s).has_value());
  // The poll's 60s deadline is far off, so only shutdown's final answer can come this quickly.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_NE(c.ReadAnswer(5s).find("nothing new"), std::string::npos);
}

TEST(HttpServer, AClientGoingAwayEndsItsLongPollAndStopsItsRequest) {
  PollRoutes routes;
  std::atomic<bool> saw_stop{false};
  common::Wake entered;
  Harness h([&](Request& r) -> Response {
    if (r.path != "/long") return routes.handler()(r);
    entered.Notify();
    saw_stop = !common::SleepFor(r.stop, 60s);  // a cloud call would end on the token the same way
    return Echo(r);
  });
  {
    RawClient poll(h.port());
    poll.Send(Get("/poll"));
    ASSERT_TRUE(WaitFor([&] { return routes.group.Waiting() == 1; }, 10s));
    RawClient call(h.port());
    call.Send(Get("/long"));
    ASSERT_TRUE(entered.WaitFor({}, 10s));
    // A reset, not a close, so the server's watch sees the client gone while each request is still
    // answered.
    poll.Reset();  // both clients drop their connection
    call.Reset();
  }
  // The gone client's poll is removed from the group without being answered.
  EXPECT_TRUE(WaitFor([&] { return routes.group.Waiting() == 0; }, 10s));
  EXPECT_TRUE(WaitFor([&] { return saw_stop.load(); }, 10s));
  // A pipelining client is not taken for gone: its next request waits its turn.
  RawClient c(h.port());
  // The second request already waits in the buffer while the first is answered; that must not
  // count as the client going away.
  c.Send(Get("/first") + Get("/second"));
  EXPECT_NE(c.ReadAnswer().find("GET /first"), std::string::npos);
  EXPECT_NE(c.ReadAnswer().find("GET /second"), std::string::npos);
}

TEST(HttpServer, FrontAndInlineLanesAnswerWhileTheWorkersAreAllBusy) {
  Options o = FastOptions();
  o.worker_threads = 2;
  o.front_threads = 1;
  o.lane_for = [](std::string_view, std::string_view path) {
    if (path == "/inline") return Lane::kInline;
    if (path.starts_with("/front")) return Lane::kFront;
    return Lane::kWorker;
  };
  PollRoutes routes;
  Harness h(routes.handler(), o);
  std::vector<std::unique_ptr<RawClient>> busy;
  // With `worker_threads` 2, two requests block on the workers and two queue behind them.
  // `blocked` counts only handlers actually entered.
  for (int i = 0; i < 4; ++i) {  // two hold the workers, two wait for them
    busy.push_back(std::make_unique<RawClient>(h.port()));
    busy.back()->Send(Get("/block"));
  }
  ASSERT_TRUE(WaitFor([&] { return routes.blocked == 2; }, 10s));
  RawClient front(h.port());
  front.Send(Get("/front"));
  // `/front` runs on the front lane's own thread, so busy workers do not hold it up.
  EXPECT_NE(front.ReadAnswer(5s).find("GET /front"), std::string::npos);
  RawClient stuck(h.port());  // the front lane's one thread blocked too
  stuck.Send(Get("/front-block"));
  ASSERT_TRUE(WaitFor([&] { return routes.blocked == 3; }, 10s));
  RawClient in(h.port());
  in.Send(Get("/inline"));
  // `/inline` runs on the I/O thread, so it is answered with every pool thread blocked.
  EXPECT_NE(in.ReadAnswer(5s).find("GET /inline"), std::string::npos);
  routes.release.set_value();
  for (auto& b : busy) EXPECT_NE(b->ReadAnswer(5s).find("GET /block"), std::string::npos);
  EXPECT_NE(stuck.ReadAnswer(5s).find("GET /front-block"), std::string::npos);
}

TEST(EventStream, ABoundOnUnwrittenBytesClosesAStreamThatFallsBehind) {
  auto chunk = [](size_t n) { return std::make_shared<const std::string>(n, 'x'); };
  // The fourth argument bounds unwritten bytes at 1000; the chunk count of 32 is not reached here.
  EventStream s(32, 1000ms, "", 1000);
  int closes = 0;
  s.OnClose([&] { closes++; });
  EXPECT_TRUE(s.Offer(chunk(600)));
  // 600 bytes were unwritten when offered, under the bound, so a chunk that takes the total to
  // 2100 is still taken.
  EXPECT_TRUE(s.Offer(chunk(1500)));  // under the bound when offered: one large event still goes
  EXPECT_EQ(s.UnwrittenBytes(), 2100u);
  bool closed = true;
  auto taken = s.Take(closed);
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_EQ(s.UnwrittenBytes(), 2100u);  // taken is not written
  s.Written(600);
  EXPECT_EQ(s.UnwrittenBytes(), 1500u);
  EXPECT_FALSE(s.Overrun());
  // 1500 bytes are still unwritten after `Written(600)`. That exceeds 1000, so the Offer is
  // refused, the stream is marked overrun and closes once.
  EXPECT_FALSE(s.Offer(chunk(10)));  // 1500 still unwritten: over the bound
  EXPECT_TRUE(s.Overrun());
  EXPECT_TRUE(s.Closed());
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(s.Offer(chunk(10)));

  EventStream unbounded(2, 1000ms, "");  // without a bound only the chunk count applies
  EXPECT_TRUE(unbounded.Offer(chunk(1 << 20)));
  EXPECT_TRUE(unbounded.Offer(chunk(1 << 20)));
  EXPECT_FALSE(unbounded.Offer(chunk(1)));
  EXPECT_FALSE(unbounded.Overrun());
}

TEST(HttpServer, AnEventStreamWhoseClientNeverReadsIsClosedWithinItsBound) {
  // The bound is 1 MiB and each chunk 256 KiB. A chunk offered just under the bound is accepted,
  // so the unwritten total can reach 1.25 MiB but no more.
  constexpr size_t kBound = 1 << 20, kChunk = 256 << 10;
  StreamRoute route;
  Harness h([&](Request&) {
    Response res;
    route.stream = std::make_shared<EventStream>(32, std::chrono::milliseconds(60000), "", kBound);
    route.stream->OnClose([&] { route.closed++; });
    route.stream->Offer(std::make_shared<const std::string>("event: connected\ndata: {}\n\n"));
    res.stream = route.stream;
    return res;
  });
  RawClient c(h.port());
  c.Send(Get("/events"));
  c.ReadUntil("event: connected");  // from here on the client reads nothing
  auto chunk = std::make_shared<const std::string>(kChunk, 'x');
  size_t most = 0;
  // At most 400 chunks (100 MiB) are offered; the loop ends as soon as the overrun closes the
  // stream.
  for (int i = 0; i < 400 && !route.stream->Closed(); ++i) {
    route.stream->Offer(chunk);
    most = std::max(most, route.stream->UnwrittenBytes());
    std::this_thread::sleep_for(5ms);  // lets the writer fill the socket's buffers first
  }
  EXPECT_TRUE(route.stream->Closed());
  EXPECT_TRUE(route.stream->Overrun());
  EXPECT_LE(most, kBound + kChunk);
  EXPECT_EQ(route.closed, 1);
  EXPECT_TRUE(c.WaitClosed(20s));  // what the kernel holds arrives, then the end
}


// A client that ends its sending after a whole request (a half-close) is still reading: every
// lane answers it, and its request is not stopped.
TEST(HttpServer, AClientThatHalfClosesAfterItsRequestGetsItsAnswerInEveryLane) {
  Options o = FastOptions();
  o.lane_for = [](std::string_view, std::string_view path) {
    if (path == "/inline") return Lane::kInline;
    if (path == "/front") return Lane::kFront;
    return Lane::kWorker;
  };
  PollRoutes routes;
  Harness h([&](Request& r) -> Response {
    // Time for the end of stream to reach the server while the request is being answered.
    if (r.path == "/front" || r.path == "/work") (void)common::SleepFor(r.stop, 300ms);
    return routes.handler()(r);
  }, o);
  struct Case {
    std::string request, answer;
    int times;
  };
  const std::vector<Case> cases = {
      {Get("/inline"), "GET /inline q= len=0\r", 20},  // "stopped" would follow "len=0"
      {Get("/front"), "GET /front q= len=0\r", 3},
      {Get("/work"), "GET /work q= len=0\r", 3},
      {Post("/work", "hello"), "POST /work q= len=5\r", 3},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < c.times; ++i) {
      RawClient client(h.port());
      ASSERT_TRUE(client.Send(c.request));
      client.HalfClose();
      std::string answer = client.ReadAnswer(5s) + "\r";
      EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << c.request << answer;
      EXPECT_NE(answer.find(c.answer), std::string::npos) << c.request << answer;
      // Once the answer is written, the server closes its side too, since the client will send
      // nothing more.
      EXPECT_TRUE(client.WaitClosed(5s));  // and then the server closes its side too
    }
  }
  // A long poll whose client half-closed waits on and gives its answer when it comes.
  RawClient poll(h.port());
  ASSERT_TRUE(poll.Send(Get("/poll")));
  poll.HalfClose();
  ASSERT_TRUE(WaitFor([&] { return routes.group.Waiting() == 1; }, 10s));
  std::this_thread::sleep_for(200ms);  // the end of stream has reached the server by now
  // The half-closed client still waits after 200ms; an end of stream after a whole request is not
  // a client gone.
  EXPECT_EQ(routes.group.Waiting(), 1u);
  routes.ready = true;
  routes.group.WakeAll();
  EXPECT_NE(poll.ReadAnswer(5s).find("news"), std::string::npos);
  // A request cut short by the end of stream is a client gone: no answer.
  RawClient cut(h.port());
  // Content-Length 10 with only 3 bytes, then end of stream: the request is incomplete, so the
  // client counts as gone and gets no answer.
  ASSERT_TRUE(cut.Send("POST /work HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  cut.HalfClose();
  EXPECT_TRUE(cut.WaitClosed(5s));
  EXPECT_EQ(cut.Received(), "");
}

// The server's admission of bodies: what the headers refuse is never read, and the bodies held at
// once stay within their bound whoever sends them.
TEST(HttpServer, ABodyRefusedFromItsHeadersIsNotReadAndTheAnswerComesAtOnce) {
  Options o = FastOptions();
  // With a 30s request deadline, only an answer sent without reading the 8 MiB body arrives within
  // the 5s read.
  o.timing.request_timeout = 30s;  // only an answer that does not wait for the body comes in time
  // A room of 0 refuses the body unread. `X-Pass: yes` opens 16 MiB, so the same route can take a
  // body.
  o.body_room = [](const Request& head) -> size_t { return head.Header("X-Pass") == "yes" ? 16 << 20 : 0; };
  Harness h(Echo, o);
  // Chunked encoding declares no length, yet it is refused from its headers all the same.
  for (const char* encoding : {"Content-Length: 8388608", "Transfer-Encoding: chunked"}) {
    RawClient c(h.port());
    ASSERT_TRUE(c.Send(std::string("POST /up HTTP/1.1\r\nHost: x\r\n") + encoding + "\r\n\r\n" + "abc"));
    std::string answer = c.ReadAnswer(5s);
    EXPECT_NE(answer.find("POST /up q= len=0 refused"), std::string::npos) << encoding << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_TRUE(c.WaitClosed(5s));
  }
  RawClient passed(h.port());
  ASSERT_TRUE(passed.Send("POST /up HTTP/1.1\r\nHost: x\r\nX-Pass: yes\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_TRUE(passed.ReadAnswer(5s).ends_with("POST /up q= len=3"));
  // A request with no body is never judged: it has nothing to refuse.
  RawClient get(h.port());
  ASSERT_TRUE(get.Send(Get("/plain")));
  EXPECT_TRUE(get.ReadAnswer(5s).ends_with("GET /plain q= len=0"));
}

TEST(HttpServer, BodiesPastTheBoundOfThoseHeldAtOnceAreRefusedAtOnce) {
  Options o = FastOptions();
  o.timing.request_timeout = 30s;
  // A 64 KiB bound, with `small_body` 0 so every body counts in it. The two 30720-byte (30 KiB)
  // stalls hold 60 KiB, and 4 KiB more fills it exactly.
  o.bodies_limit = 64 << 10;
  o.small_body = 0;  // every body in the one share
  Harness h(Echo, o);
  auto head = [](size_t length) {
    return "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // Two stalled bodies hold 60 KiB of the 64 between them. The go-ahead to send a body comes once
  // the server has counted it.
  RawClient a(h.port()), b(h.port());
  for (RawClient* c : {&a, &b}) {
    ASSERT_TRUE(c->Send("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 30720\r\n\r\n"));
    ASSERT_NE(c->ReadUntil("100 Continue\r\n\r\n").find("HTTP/1.1 100 Continue"), std::string::npos);
    ASSERT_TRUE(c->Send("abc"));
  }
  RawClient first(h.port());  // 4 KiB more fits: answered once it is read
  ASSERT_TRUE(first.Send(head(4 << 10) + std::string(4 << 10, 'c')));
  EXPECT_TRUE(first.ReadAnswer(5s).ends_with("len=4096"));
  // 5000 declared bytes would exceed 64 KiB. A chunked body declares none and counts at the
  // route's limit (1 MiB here), so it is refused too.
  for (const char* encoding : {"Content-Length: 5000", "Transfer-Encoding: chunked"}) {
    RawClient over(h.port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(over.Send(std::string("POST /up HTTP/1.1\r\nHost: x\r\n") + encoding + "\r\n\r\n"));
    std::string answer = over.ReadAnswer(5s);
    EXPECT_NE(answer.find("len=0 busy"), std::string::npos) << encoding << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(over.WaitClosed(5s));
  }
  // A stalled body that finishes frees its share.
  ASSERT_TRUE(a.Send(std::string((30 << 10) - 3, 'a')));
  std::string done = a.ReadAnswer(5s);  // after the go-ahead
  // The go-ahead sent before the body may still be unread, so it is skipped.
  if (done.starts_with("HTTP/1.1 100")) done = a.ReadAnswer(5s);
  EXPECT_TRUE(done.ends_with("len=30720")) << done;
  RawClient after(h.port());
  ASSERT_TRUE(after.Send(head(5000) + std::string(5000, 'd')));
  EXPECT_TRUE(after.ReadAnswer(5s).ends_with("len=5000"));
}

// Small bodies have a share of their own: large ones held up by their senders leave them
// answered, and they are bounded among themselves.
TEST(HttpServer, SmallBodiesKeepTheirOwnShare) {
  Options o = FastOptions();
  o.timing.request_timeout = 30s;
  o.bodies_limit = 64 << 10;
  // Bodies of at most 4 KiB go to a share of 8 KiB of their own; larger ones go to the 64 KiB
  // share.
  o.small_body = 4 << 10;
  o.small_bodies_limit = 8 << 10;
  Harness h(Echo, o);
  auto stall = [&](RawClient& c, size_t length) {
    ASSERT_TRUE(c.Send("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                       std::to_string(length) + "\r\n\r\n"));
    ASSERT_NE(c.ReadUntil("100 Continue\r\n\r\n").find("HTTP/1.1 100 Continue"), std::string::npos);
    ASSERT_TRUE(c.Send("abc"));
  };
  auto answer = [&](size_t length) {
    RawClient c(h.port());
    EXPECT_TRUE(c.Send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
                       std::string(length, 'x')));
    return c.ReadAnswer(5s);
  };
  RawClient large(h.port());
  // 64 KiB fills the large share, so 5 KiB, over `small_body`, is busy, while 200 bytes go to the
  // small share.
  stall(large, 64 << 10);  // the large share is full
  EXPECT_NE(answer(5 << 10).find("len=0 busy"), std::string::npos);
  EXPECT_TRUE(answer(200).ends_with("len=200"));
  RawClient small_a(h.port()), small_b(h.port());
  stall(small_a, 4 << 10);
  // Two 4 KiB bodies, each at `small_body`, fill the small share's 8 KiB.
  stall(small_b, 4 << 10);  // and now the small one too
  EXPECT_NE(answer(200).find("len=0 busy"), std::string::npos);
  small_a.Reset();
  // The reset frees its share only once the server sees it, so the 200-byte request is retried
  // until it passes.
  ASSERT_TRUE(WaitFor([&] { return answer(200).ends_with("len=200"); }, 20s));
}

}  // namespace
}  // namespace http
