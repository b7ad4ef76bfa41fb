/*
 * Tests the decoders on real payload shapes and on every malformed variant the test can build. It
 * checks that the raw kiosk configuration is kept byte for byte, that null members read as absent,
 * that escapes are decoded and that unknown members are ignored. It also checks totality: each bad
 * input gives an error result, never an exception or a partial success.
 */
#include "cloud/live_events.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace cloud {
namespace {

using nlohmann::json;

TEST(LiveEventsTest, KioskConfigIsKeptAsWritten) {
  // The spacing inside the configuration, the number written as 2.50 and the non-ASCII text all
  // survive, while the spaces around the value and the extra member x are dropped.
  auto k = DecodeKioskConfigUpdated(R"( {"event_id":"ev1", "kiosk_config" : {"b": [1, 2.50], "a":"é"} , "x":1} )");
  ASSERT_TRUE(k) << k.error().Text();
  EXPECT_EQ(k->EventID, "ev1");
  EXPECT_EQ(k->KioskConfig, R"({"b": [1, 2.50], "a":"é"})");
  const struct {
    const char* data;
    const char* raw;
  } cases[] = {{"{}", ""}, {"null", ""}, {R"({"kiosk_config":null})", "null"}, {R"({"kiosk_config":"t"})", "\"t\""},
               {R"({"kiosk_config":[1] })", "[1]"}, {R"({"kiosk_config":7 })", "7"}};
  for (const auto& c : cases) {
    auto r = DecodeKioskConfigUpdated(c.data);
    ASSERT_TRUE(r) << c.data;
    EXPECT_EQ(r->KioskConfig, c.raw) << c.data;
  }
}

TEST(LiveEventsTest, ParticipantDeleted) {
  auto p = DecodeParticipantDeleted(R"({"event_id":null,"participant_id":"p\u00e9","n":[{}]})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->EventID, "");
  EXPECT_EQ(p->ParticipantID, "pé");
}

TEST(LiveEventsTest, CheckinCreatedNamesItsKiosk) {
  auto c = DecodeCheckinCreated(R"({"event_id":"ev1","endpoint_id":"end-1","client_id":"c1","participant_id":"p1"})");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->EventID, "ev1");
  EXPECT_EQ(c->EndpointID, "end-1");
  // Without endpoint_id the field is "", which OwnCheckin treats as not this kiosk's check-in.
  auto none = DecodeCheckinCreated("{}");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->EndpointID, "");
}

// Each member swapped for every other JSON type: text members refuse all but text and null; every
// cut of a good payload is refused; nothing throws.
TEST(LiveEventsTest, DecodersAreTotal) {
  const json good = {{"event_id", "ev1"}, {"participant_id", "p1"}, {"kiosk_config", {{"a", 1}}}, {"endpoint_id", "end-1"}};
  const json others[] = {json(nullptr), json(true), json(7), json(-1.5), json("t"), json::array({1}), json::object()};
  for (const std::string key : {"event_id", "participant_id", "kiosk_config", "endpoint_id"}) {
    for (const auto& other : others) {
      json doc = good;
      doc[key] = other;
      // Only kiosk_config accepts every type, because it is kept raw; a text member accepts only a
      // string or null.
      bool text_member = key != "kiosk_config";
      bool fine = !text_member || other.is_null() || other.is_string();
      // A decoder refuses only its own members of the wrong type.
      auto reads = [&](std::initializer_list<const char*> own) {
        // A key that a decoder does not read never makes it fail, whatever the type of its value.
        return std::find(own.begin(), own.end(), key) == own.end() || fine;
      };
      EXPECT_EQ(DecodeParticipantDeleted(doc.dump()).has_value(), reads({"event_id", "participant_id"}))
          << key << "=" << other.dump();
      EXPECT_EQ(DecodeKioskConfigUpdated(doc.dump()).has_value(), reads({"event_id", "kiosk_config"}))
          << key << "=" << other.dump();
      EXPECT_EQ(DecodeCheckinCreated(doc.dump()).has_value(), reads({"event_id", "endpoint_id"}))
          << key << "=" << other.dump();
    }
  }
  std::string body = good.dump();
  // Every strict prefix of the valid body, including the empty one, is refused because the whole
  // text is validated before any member is read.
  for (size_t n = 0; n < body.size(); ++n) {
    EXPECT_FALSE(DecodeParticipantDeleted(body.substr(0, n))) << n;
    EXPECT_FALSE(DecodeKioskConfigUpdated(body.substr(0, n))) << n;
    EXPECT_FALSE(DecodeCheckinCreated(body.substr(0, n))) << n;
  }
  // A root that is not an object, a broken object, an invalid UTF-8 byte and text after a complete
  // object are each refused by all three decoders.
  for (const char* bad : {"[]", "\"x\"", "1", "{p4", "\xff", "{\"a\":1} x"}) {
    EXPECT_FALSE(DecodeParticipantDeleted(bad)) << bad;
    EXPECT_FALSE(DecodeKioskConfigUpdated(bad)) << bad;
    EXPECT_FALSE(DecodeCheckinCreated(bad)) << bad;
  }
}

}  // namespace
}  // namespace cloud
