/*
 * Drives Client and Perform against fake::FakeCloud servers and checks what reaches the wire and
 * what comes back. The tests cover headers, the bearer gate, status and transport mapping onto
 * error texts, time-outs and stops, redirects, masking of secrets, body limits and UTF-8
 * replacement. The trust book in cloud_trust is process-wide, so a test that sends a token first
 * names its fake cloud's URL with NameCloudURL. A kSettings name given in one test stays for the
 * rest of the process.
 */
#include "cloud/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "cloud/cloud_trust.h"
#include "cloud/errors.h"
#include "cloud/http_transfer.h"
#include "fake_cloud.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;

// The constructor trims outer blanks and trailing slashes as SetBaseURL does, and a blank
// SetBaseURL keeps the last base.
TEST(ClientTest, BaseURLIsTrimmedAndBlankIsIgnored) {
  Client c("  http://127.0.0.1:9///  ");
  EXPECT_EQ(c.BaseURL(), "http://127.0.0.1:9");
  c.SetBaseURL("   ");
  EXPECT_EQ(c.BaseURL(), "http://127.0.0.1:9");
  c.SetBaseURL("https://x.example/");
  EXPECT_EQ(c.BaseURL(), "https://x.example");
}

TEST(ClientTest, HeadersOnEveryRequest) {
  fake::FakeCloud cloud;
  cloud.Route("GET", "/echo", [](const fake::Request&) { return fake::Reply::Ok(nullptr); });
  // The URL is named before the client is used so that the call with "tok-1" passes the trust
  // gate.
  NameCloudURL(cloud.URL(), NamedBy::kSettings);
  Client c(cloud.URL());
  ASSERT_TRUE(c.Do({}, "GET", "/echo?a=1", "", std::nullopt, 0ms));
  ASSERT_TRUE(c.Do({}, "GET", "/echo", "tok-1", std::nullopt, 0ms));
  cloud.Route("POST", "/echo", [](const fake::Request&) { return fake::Reply::Ok(nullptr); });
  ASSERT_TRUE(c.Do({}, "POST", "/echo", "", std::string(R"({"a":1})"), 0ms));
  // A POST with no body still sends an empty one, and the server sees Content-Length 0.
  ASSERT_TRUE(c.Do({}, "POST", "/echo", "", std::nullopt, 0ms));
  auto posts = cloud.Requests("POST", "/echo");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, R"({"a":1})");
  EXPECT_EQ(posts[1].body, "");
  EXPECT_EQ(posts[1].Header("Content-Length"), "0");
  auto reqs = cloud.Requests("GET", "/echo");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // The query carried in path reaches the server apart from the path, so the route on "/echo"
  // still matches.
  EXPECT_EQ(reqs[0].query, "a=1");
  EXPECT_EQ(reqs[0].Header("Authorization"), "");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer tok-1");
}

TEST(ClientTest, ATokenGoesOnlyToAVouchedBase) {
  fake::FakeCloud cloud;
  cloud.Route("GET", "/echo", [](const fake::Request&) { return fake::Reply::Ok(nullptr); });
  Client c(cloud.URL());
  // The URL is not named here, so the token call fails before any request, while the next call
  // without a token goes through.
  auto refused = c.Do({}, "GET", "/echo", "tok-unnamed", std::nullopt, 0ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "credencial do totem não enviada: a nuvem " + cloud.URL() +
                                        " não foi indicada pelo operador nem provou ser um nó");
  EXPECT_EQ(cloud.Count("GET", "/echo"), 0u) << "nothing is sent";
  ASSERT_TRUE(c.Do({}, "GET", "/echo", "", std::nullopt, 0ms)) << "a call without the token still goes";
  // The trailing "/" is canonicalised away, so this name matches the client's base.
  NameCloudURL(cloud.URL() + "/", NamedBy::kSettings);
  ASSERT_TRUE(c.Do({}, "GET", "/echo", "tok-named", std::nullopt, 0ms));
  auto reqs = cloud.Requests("GET", "/echo");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer tok-named");
}

// Only 401 and 403 carry ErrUnauthorized. A 500 becomes an HTTPError with its body cut to 300
// bytes, and 304, below 400, succeeds.
TEST(ClientTest, StatusMapping) {
  fake::FakeCloud cloud;
  std::string big(1000, 'x');
  cloud.AddScript("GET", "/u401", {fake::Reply::Error(401, "no")});
  cloud.AddScript("GET", "/u403", {fake::Reply::Error(403, "no")});
  fake::Reply r500;
  r500.status = 500;
  r500.body = big;
  cloud.AddScript("GET", "/e500", {r500});
  fake::Reply r302;
  r302.status = 304;
  r302.body = "";
  cloud.AddScript("GET", "/n304", {r302});
  NameCloudURL(cloud.URL(), NamedBy::kSettings);
  Client c(cloud.URL());

  for (const char* path : {"/u401", "/u403"}) {
    auto res = c.Do({}, "GET", path, "t", std::nullopt, 0ms);
    ASSERT_FALSE(res) << path;
    EXPECT_TRUE(common::Is(res.error(), ErrUnauthorized));
    // path + 2 skips the "/u" and leaves the status digits, so "/u401" expects "(HTTP 401)".
    EXPECT_EQ(res.error().Text(), ErrUnauthorized.Text() + " (HTTP " + std::string(path + 2) + ")");
  }
  auto res = c.Do({}, "GET", "/e500", "t", std::nullopt, 0ms);
  ASSERT_FALSE(res);
  const HTTPError* he = common::As<HTTPError>(res.error());
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(he->status, 500);
  EXPECT_EQ(he->body.size(), 300u);
  EXPECT_EQ(res.error().Text(), "erro da API central (HTTP 500): " + std::string(300, 'x'));
  EXPECT_FALSE(common::Is(res.error(), ErrUnauthorized));
  EXPECT_TRUE(c.Do({}, "GET", "/n304", "t", std::nullopt, 0ms));
}

TEST(ClientTest, TransportAndReadFailures) {
  fake::FakeCloud cloud;
  // Both faults strike after the request was taken, so the test expects the read-error prefix
  // rather than the no-connection one.
  cloud.AddScript("POST", "/drop", {fake::Reply::Ok(1), 0ms, fake::Fault::kDrop});
  cloud.AddScript("POST", "/trunc", {fake::Reply::Ok(std::string(100, 'y')), 0ms, fake::Fault::kTruncate});
  NameCloudURL(cloud.URL(), NamedBy::kSettings);
  Client c(cloud.URL());
  auto drop = c.Do({}, "POST", "/drop", "secret-token", "{}", 0ms);
  ASSERT_FALSE(drop);
  EXPECT_TRUE(drop.error().Text().starts_with("erro lendo resposta da nuvem: ")) << drop.error().Text();
  auto trunc = c.Do({}, "POST", "/trunc", "secret-token", "{}", 0ms);
  ASSERT_FALSE(trunc);
  EXPECT_TRUE(trunc.error().Text().starts_with("erro lendo resposta da nuvem: ")) << trunc.error().Text();

  std::string dead = cloud.URL();
  cloud.Stop();
  Client gone(dead);  // named above: the failure is the transport's
  auto refused = gone.Do({}, "GET", "/x?token=secret-token", "secret-token", std::nullopt, 0ms);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("sem conexão com a nuvem: ")) << refused.error().Text();
  // Neither the bearer nor the same secret in the query may appear in the connection error text.
  EXPECT_EQ(refused.error().Text().find("secret-token"), std::string::npos);
}

TEST(ClientTest, PerCallTimeoutAndStopInterruptAStalledAnswer) {
  fake::FakeCloud cloud;
  // The reply waits 30 s, so only the 300 ms per-call time-out or the stop can end each call
  // early.
  cloud.AddScript("GET", "/slow", {fake::Reply::Ok(1), 30s, fake::Fault::kNone, -1});
  Client c(cloud.URL());

  auto t0 = std::chrono::steady_clock::now();
  // No token is sent, so the unnamed fake cloud needs no trust, and the time-out surfaces as a
  // no-connection error.
  auto res = c.Do({}, "GET", "/slow", "", std::nullopt, 300ms);
  EXPECT_FALSE(res);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(res.error().Text().starts_with("sem conexão com a nuvem: ")) << res.error().Text();

  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  t0 = std::chrono::steady_clock::now();
  auto res2 = c.Do(stop.get_token(), "GET", "/slow", "", std::nullopt, 0ms);
  auto took = std::chrono::steady_clock::now() - t0;
  stopper.join();
  ASSERT_FALSE(res2);
  const auto* info = common::As<TransferError>(res2.error());
  ASSERT_NE(info, nullptr);
  // The stop shows on the TransferError payload as cancelled.
  EXPECT_TRUE(info->cancelled);
  EXPECT_LT(took, 5s);  // the answer would take 30 s
}

TEST(ClientTest, StopInterruptsAConnectThatNeverCompletes) {
  // 10.255.255.1 is not on this machine's loopback; packets to it go nowhere (or fail fast).
  // Either way the call must return soon after the stop.
  Client c("http://10.255.255.1:9");
  // No token is sent, so the unnamed address needs no name in the trust book.
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto res = c.Do(stop.get_token(), "GET", "/", "", std::nullopt, 0ms);
  auto took = std::chrono::steady_clock::now() - t0;
  stopper.join();
  EXPECT_FALSE(res);
  EXPECT_LT(took, 5s);  // the answer would take 30 s
}

TEST(ClientTest, RedirectElsewhereDropsTheBearer) {
  fake::FakeCloud origin, other;
  other.Route("GET", "/landing", [](const fake::Request&) { return fake::Reply::Ok(1); });
  origin.Route("GET", "/same", [](const fake::Request&) { return fake::Reply::Ok(2); });
  // The first Location points at another server, where the bearer must be dropped. A relative
  // Location stays on the origin and keeps it.
  fake::Reply away;
  away.status = 302;
  away.headers = {{"Location", other.URL() + "/landing"}};
  origin.AddScript("GET", "/go", {away});
  fake::Reply here;
  here.status = 302;
  here.headers = {{"Location", "/same"}};
  origin.AddScript("GET", "/stay", {here});
  NameCloudURL(origin.URL(), NamedBy::kSettings);
  Client c(origin.URL());

  ASSERT_TRUE(c.Do({}, "GET", "/go", "tok", std::nullopt, 0ms));
  auto landed = other.Requests("GET", "/landing");
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].Header("Authorization"), "");

  ASSERT_TRUE(c.Do({}, "GET", "/stay", "tok", std::nullopt, 0ms));
  auto same = origin.Requests("GET", "/same");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].Header("Authorization"), "Bearer tok");
}

TEST(ClientTest, ErrorTextsHoldNeitherTheBearerNorTheQuery) {
  HttpRequest req;
  req.url = "http://127.0.0.1:1/api/v1/events/ev/live?token=query-secret";
  req.bearer = "bearer-secret";
  // Perform is called directly, bypassing Client's trust gate, against port 1, where the
  // connection is expected to fail.
  auto resp = Perform({}, req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text().find("query-secret"), std::string::npos) << resp.error().Text();
  EXPECT_EQ(resp.error().Text().find("bearer-secret"), std::string::npos) << resp.error().Text();

  // An error answer that echoes the token does not carry it into the error either.
  fake::FakeCloud cloud;
  // The handler echoes the bearer in a 400 body, which Do must mask before it builds the
  // HTTPError.
  cloud.Route("POST", "/echo", [](const fake::Request& r) { return fake::Reply::Error(400, "token " + r.Bearer()); });
  NameCloudURL(cloud.URL(), NamedBy::kSettings);
  Client c(cloud.URL());
  auto res = c.Do({}, "POST", "/echo", "bearer-secret", "{}", 0ms);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text().find("bearer-secret"), std::string::npos) << res.error().Text();
}

TEST(ClientTest, BodyLimitCutsWithoutError) {
  fake::FakeCloud cloud;
  fake::Reply big;
  big.body = std::string(10000, 'z');
  cloud.AddScript("GET", "/big", {big});
  HttpRequest req;
  req.url = cloud.URL() + "/big";
  // A 10000-byte body read with max_body 4096 comes back as 4096 bytes with truncated set, not as
  // an error.
  req.max_body = 4096;
  auto resp = Perform({}, req);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body.size(), 4096u);
  EXPECT_TRUE(resp->truncated);
}

TEST(ClientTest, InvalidUTF8InABodyIsReplacedNotRefused) {
  // A host name or printer name with bytes that are not UTF-8 must not stop the call.
  fake::FakeCloud cloud;
  Client c(cloud.URL());
  // Each of the two invalid bytes becomes one U+FFFD, three bytes in UTF-8. The call's result is
  // not checked, only what was sent.
  auto res = c.DoJSON({}, "POST", "/x", "", nlohmann::json{{"hostname", std::string("Totem\xff\xfe")}}, 0ms);
  ASSERT_EQ(cloud.Requests().size(), 1u);
  EXPECT_EQ(cloud.Requests()[0].body, "{\"hostname\":\"Totem\xef\xbf\xbd\xef\xbf\xbd\"}");
}

TEST(ClientTest, JoinedErrorsKeepTheUnauthorizedMark) {
  common::Error a("ping: sem conexão");
  common::Error b = common::Error::Wrap(common::Error::WithCause("credencial (HTTP 401)", ErrUnauthorized), "manifesto");
  // Each error's text goes on its own line, and b's ErrUnauthorized mark survives the join, while
  // two plain errors carry none.
  auto joined = JoinErrors({a, b});
  EXPECT_EQ(joined.Text(), "ping: sem conexão\nmanifesto: credencial (HTTP 401)");
  EXPECT_TRUE(common::Is(joined, ErrUnauthorized));
  EXPECT_FALSE(common::Is(JoinErrors({a, a}), ErrUnauthorized));
}

}  // namespace
}  // namespace cloud
