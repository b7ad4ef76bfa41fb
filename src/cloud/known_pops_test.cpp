/*
 * Tests the stored relay-node list and nearby helpers: LoadKnownPoPs on several stored texts, the
 * order and time stamp SaveKnownPoPs writes, LocalRFC3339 under several TZ values, and the
 * spellings DiscoveryOffValue accepts. The fixture empties the process-wide registry before and
 * after each test, because KnownPoPs is shared state that would otherwise carry over between
 * tests.
 */
#include "cloud/known_pops.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <regex>

#include "cloud/base64.h"
#include "cloud/node_settings.h"
#include "common/timefmt.h"
#include "db/store.h"
#include "platform/environment.h"
#include "support/process.h"

namespace cloud {
namespace {

// Builds a self-consistent record: the key is 32 copies of fill, and the id is derived from that
// key by PopFingerprint, so the loader accepts it; a different fill gives a different id.
PoP Valid(std::string url, char fill, std::string name = "") {
  std::string key(32, fill);
  return PoP{std::move(url), PopFingerprint(key), EncodeBase64(key), std::move(name), ""};
}

class KnownPoPsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetKnownPoPs({});
    auto s = db::InitLocalDB(dir_ / "agent.db");
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
  }
  void TearDown() override { SetKnownPoPs({}); }
  testsupport::TempDir dir_;
  std::unique_ptr<db::LocalStore> store_;
};

TEST_F(KnownPoPsTest, StoredListLoadsOnlyValidEntries) {
  PoP a = Valid("https://b.example", 'a', "São Paulo"), b = Valid("HTTPS://A.example:443", 'b');
  PoP wrong_id = Valid("https://c.example", 'c');
  // Overwriting the id breaks the match between id and key, so the loader drops this entry but
  // keeps the others.
  wrong_id.pop_id = std::string(32, '0');
  nlohmann::ordered_json list = nlohmann::ordered_json::array({a, b, wrong_id});
  struct Case {
    const char* name;
    std::string stored;
    std::vector<std::string> loaded;
  } cases[] = {
      {"valid and invalid entries", list.dump(), {"https://b.example", "https://a.example"}},
      {"not JSON", "[{\"url\":", {}},
      {"not a list", R"({"url":"https://b.example"})", {}},
      {"a member of the wrong type", R"([{"url":"https://b.example","pop_id":1}])", {}},
      {"only an id that does not match its key", nlohmann::ordered_json::array({wrong_id}).dump(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry is reset to one unrelated entry before each case, so the size check below
    // counts only this case's loads on top of it.
    SetKnownPoPs({Valid("https://z.example", 'z')});
    ASSERT_TRUE(store_->SaveConfig("pop_list", c.stored));
    std::vector<std::string> got;
    for (const auto& p : LoadKnownPoPs(*store_)) got.push_back(p.url);
    EXPECT_EQ(got, c.loaded);
    // The registry keeps what it knew and gains what loaded.
    EXPECT_EQ(KnownPoPs().size(), 1 + c.loaded.size());
  }
}

TEST_F(KnownPoPsTest, SavedListIsSortedWithTheCheckTime) {
  SetKnownPoPs({Valid("https://b.example", 'b', "Nó B"), Valid("https://a.example", 'a')});
  SaveKnownPoPs(*store_);
  auto text = store_->GetConfig("pop_list").value_or("");
  auto j = nlohmann::json::parse(text);
  ASSERT_EQ(j.size(), 2u);
  // Saving sorts by URL, so a.example comes first even though it was set second.
  EXPECT_EQ(j[0]["url"], "https://a.example");
  EXPECT_FALSE(j[0].contains("name"));
  // Members in record order, empty ones left out.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\{"url":"https://b.example","pop_id":"[0-9a-f]{32}","public_key":"[^"]+","name":"Nó B"\})")))
      << text;
  // node_checked_at is local time, ending in Z or in a numeric offset.
  EXPECT_TRUE(std::regex_match(store_->GetConfig("node_checked_at").value_or(""),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")));
}

TEST(LocalTimeTest, OffsetOrZ) {
  // TZ is process-wide, so the old value, or its absence, is saved and restored afterwards; tzset
  // rereads it after each change.
  const std::optional<std::string> saved = platform::GetEnv("TZ");
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {{"UTC0", "2024-05-01T12:34:56Z"},
               {"BRT3", "2024-05-01T09:34:56-03:00"},
               {"IST-5:30", "2024-05-01T18:04:56+05:30"}};
  for (const auto& c : cases) {
    platform::SetEnv("TZ", c.tz);
    tzset();
    // The UTC case fixes 1714566896 as 12:34:56 UTC. In POSIX TZ syntax BRT3 is three hours west,
    // giving 09:34:56-03:00, and IST-5:30 is five and a half hours east, giving 18:04:56+05:30.
    EXPECT_EQ(common::LocalRFC3339(1714566896), c.want) << c.tz;
  }
  if (saved) {
    platform::SetEnv("TZ", *saved);
  } else {
    platform::UnsetEnv("TZ");
  }
  tzset();
}

TEST(NodeSettingsTest, DiscoveryOffValues) {
  // Off words match regardless of case and surrounding white space; an empty value, any other word
  // or an inner space leaves discovery on.
  for (const char* off : {"0", "no", "off", "false", "  OFF ", "False", "\tNo\n"}) EXPECT_TRUE(DiscoveryOffValue(off)) << off;
  for (const char* on : {"", "1", "yes", "on", "disabled", "of f"}) EXPECT_FALSE(DiscoveryOffValue(on)) << on;
}

}  // namespace
}  // namespace cloud
