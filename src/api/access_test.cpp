/*
 * Table tests for the access helpers and the print-name choices: loopback addresses, Host headers,
 * https origin patterns, and which shortened badge names a full name offers and accepts.
 */
#include "api/access.h"

#include <gtest/gtest.h>

#include "api/print_names.h"
#include "api/server.h"

namespace api {
namespace {

TEST(Access, IsLoopback) {
  struct Case {
    const char* in;
    bool want;
  } cases[] = {{"127.0.0.1:8080", true}, {"127.1.2.3", true},  {"localhost", true},     {"localhost:80", true},
               {"[::1]:8080", true},     {"::1", true},        {"0.0.0.0:8080", false}, {"", false},
               {"example.com", false},   {"192.168.0.5:80", false}, {"::ffff:127.0.0.1", true}, {"[::]:80", false}};
  for (const auto& c : cases) EXPECT_EQ(IsLoopback(c.in), c.want) << c.in;
}

TEST(Access, HostHeader) {
  // Port, brackets and letter case are ignored; a name that only begins with localhost is refused.
  for (const char* ok : {"localhost", "LOCALHOST:8080", "127.0.0.1:1", "[::1]:9", "[::1]"}) EXPECT_TRUE(HostHeaderOK(ok)) << ok;
  for (const char* bad : {"", "192.168.0.5:8080", "localhost.evil.com", "127.0.0.2", "evil.com:8080"})
    EXPECT_FALSE(HostHeaderOK(bad)) << bad;
}

TEST(Access, OriginPatterns) {
  const std::string p = "https://*.painel.example";
  EXPECT_TRUE(MatchOriginPattern(p, "https://a.painel.example"));
  EXPECT_TRUE(MatchOriginPattern(p, "https://x.y.painel.example:8443"));
  EXPECT_TRUE(MatchOriginPattern("HTTPS://*.PAINEL.example", "https://A.painel.example"));
  // The bare domain, plain http, user information and a host that merely ends in the domain's text
  // are all refused.
  EXPECT_FALSE(MatchOriginPattern(p, "https://painel.example"));
  EXPECT_FALSE(MatchOriginPattern(p, "http://a.painel.example"));
  EXPECT_FALSE(MatchOriginPattern(p, "https://u:p@a.painel.example"));
  EXPECT_FALSE(MatchOriginPattern(p, "https://apainel.example"));
  EXPECT_FALSE(MatchOriginPattern("http://*.painel.example", "http://a.painel.example"));  // https only
  EXPECT_FALSE(MatchOriginPattern("https://painel.example", "https://painel.example"));    // not a pattern
}

TEST(Access, PrintNameOptions) {
  struct Case {
    const char* full;
    std::vector<std::string> names;
  } cases[] = {{"Aaa Bbb de Ccc", {"Aaa Ccc", "Aaa Bbb"}},
               {"Aaa da Ccc", {}},
               {"Aaa Bbb dos", {}},
               {"Aaa Ccc", {}},
               {"Aaa De. Bbb Ccc", {"Aaa Ccc", "Aaa Bbb"}},
               {"  Aaa\u00a0 Bbb \tCcc ", {"Aaa Ccc", "Aaa Bbb"}}};
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // In these cases a name of three or more words other than connectors offers first plus last
    // and first plus second; connectors such as de, da, dos and "De." are not counted, and tabs
    // and no-break spaces are collapsed.
    for (const auto& o : printNameOptions(c.full)) got.push_back(o.name);
    EXPECT_EQ(got, c.names) << c.full;
  }
  // validPrintName returns the chosen name with its spaces collapsed, accepts the full name
  // itself, and refuses a lone word or blank text.
  EXPECT_EQ(validPrintName("Aaa Bbb de Ccc", " Aaa   Ccc "), "Aaa Ccc");
  EXPECT_EQ(validPrintName("Aaa Bbb de Ccc", "Aaa  Bbb de  Ccc"), "Aaa Bbb de Ccc");
  EXPECT_FALSE(validPrintName("Aaa Bbb de Ccc", "Ccc"));
  EXPECT_FALSE(validPrintName("Aaa Bbb de Ccc", "   "));
}

}  // namespace
}  // namespace api
