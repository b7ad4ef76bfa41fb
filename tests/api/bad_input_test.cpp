// Malformed and hostile input over raw sockets.
#include <gtest/gtest.h>

#include "api_harness.h"
#include "http/test_client.h"

namespace apitest {
namespace {

using http::testing::RawClient;

std::string PostRaw(uint16_t port, std::string_view path, std::string_view extra_headers, std::string_view body) {
  return std::string("POST ") + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-Agent-Key: " + kKey + "\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

TEST(BadInput, BodiesOfEveryDecodingRoute) {
  Harness h;
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* error_prefix;
  } cases[] = {
      {"malformed", "{\"code\":", 400, "JSON inv\u00e1lido: "},
      {"array", "[]", 400, "JSON inv\u00e1lido: "},
      {"wrong_type", "{\"code\":5}", 400, "JSON inv\u00e1lido: "},
      {"bool_as_text", "{\"code\":\"x\",\"auto_print\":\"false\"}", 400, "JSON inv\u00e1lido: "},
      {"empty_is_object", "", 400, "C\u00f3digo do participante"},  // decoded as {}, then the empty code
      {"null_is_object", "null", 400, "C\u00f3digo do participante"},
      {"trailing_junk_ignored", "{\"code\":\"nada\"} junk", 404, "Participante 'nada'"},
  };
  for (const auto& c : cases) {
    Answer a = Call(h.port(), "POST", "/api/v1/checkin", c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    ASSERT_TRUE(a.json.is_object()) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << c.name << ": " << a.body;
  }
}

TEST(BadInput, BodyOverTheLimitByLengthAndChunked) {
  Harness h;
  const std::string big((1 << 20) + 1, ' ');
  {
    RawClient c(h.port());
    c.Send(PostRaw(h.port(), "/api/v1/checkin", "Content-Length: " + std::to_string(big.size()) + "\r\n", big));
    std::string got = c.ReadUntil("}\n");
    EXPECT_NE(got.find("HTTP/1.1 400"), std::string::npos) << got.substr(0, 300);
    EXPECT_NE(got.find("JSON inv\u00e1lido: "), std::string::npos);
    EXPECT_TRUE(c.WaitClosed(std::chrono::seconds(3)));
  }
  {
    RawClient c(h.port());
    std::string req = PostRaw(h.port(), "/api/v1/checkin", "Transfer-Encoding: chunked\r\n", "");
    for (int i = 0; i < 40; ++i) req += "10000\r\n" + std::string(65536, ' ') + "\r\n";  // 2.5 MiB
    req += "0\r\n\r\n";
    c.Send(req);
    std::string got = c.ReadUntil("}\n");
    EXPECT_NE(got.find("HTTP/1.1 400"), std::string::npos) << got.substr(0, 300);
    EXPECT_NE(got.find("JSON inv\u00e1lido: "), std::string::npos);
  }
  // Exactly at the limit is read and decoded.
  std::string at = "{\"code\":\"nada\"}";
  at.resize(1 << 20, ' ');
  EXPECT_EQ(Call(h.port(), "POST", "/api/v1/checkin", at).status, 404);
}

TEST(BadInput, HeadersDrippedOneByteEveryThreeSecondsAreCutOff) {
  Harness h;  // the real header deadline (5 s)
  RawClient c(h.port());
  auto start = std::chrono::steady_clock::now();
  const std::string req = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  bool closed = false;
  for (char ch : req) {
    if (!c.Send(std::string_view(&ch, 1)) || (closed = c.WaitClosed(std::chrono::seconds(3)))) break;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6500));
  EXPECT_EQ(c.Received().find("online"), std::string::npos);
}

}  // namespace
}  // namespace apitest
