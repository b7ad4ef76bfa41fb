// Nesting is input too: every decoder of outside JSON (request bodies, cloud answers, manifest pages,
// live events, stored documents) takes 64 levels and refuses 65, and a body deep enough to exhaust a
// worker's stack is answered 400 by a server that keeps serving.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/exact_json.h"
#include "api_harness.h"
#include "cloud/answers.h"
#include "cloud/live_events.h"
#include "cloud/manifest_page.h"
#include "cloud/print_orders.h"
#include "common/json_read.h"

namespace apitest {
namespace {

// A value `levels` arrays deep ("[]" is one level); zero levels is a number.
std::string Nested(int levels) {
  // For example, Nested(3) is "[[[]]]", while Nested(0) is the bare number 1.
  if (levels <= 0) return "1";
  return std::string(levels, '[') + std::string(levels, ']');
}

// The depths straddle the cap: 63 and 64 must pass, 65 is the first refused, and 100000 is deep
// enough to matter for recursion.
constexpr int kDepths[] = {63, 64, 65, 100000};
constexpr int kCap = 64;  // levels of arrays and objects every decoder takes
bool Allowed(int depth) { return depth <= kCap; }

struct Entry {
  const char* name;
  // The entry's input with a total nesting of `depth`.
  std::function<std::string(int depth)> text;
  std::function<bool(std::string_view)> accepts;
};

TEST(DeepJson, EveryDecoderTakesTheCapAndRefusesOneLevelMore) {
  // Shared by reference with its entry's lambda below.
  cloud::ManifestPageReader pages;
  // Each wrapper counts its own levels toward `depth`. For example, slides at d=64 is one outer
  // object plus Nested(63), which is 64 levels. The manifest and print orders entries nest two
  // objects before the filler, so they use d-2.
  const Entry entries[] = {
      {"stored settings and cloud answers (ParseJSON)", Nested,
       [](std::string_view t) { return common::ParseJSON(t).has_value(); }},
      {"stored kiosk documents (ParseExact)", Nested,
       [](std::string_view t) { return api::ParseExact(t).has_value(); }},
      {"kiosk configuration bodies (ObjectMembers)",
       [](int d) { return R"({"slides":)" + Nested(d - 1) + "}"; },
       [](std::string_view t) { return api::ObjectMembers(t).has_value(); }},
      {"manifest page",
       [](int d) { return R"({"success":true,"data":{"participants":[],"kiosk_config":)" + Nested(d - 2) + "}}"; },
       [&pages](std::string_view t) { return pages.Read(t).has_value(); }},
      {"live kiosk configuration event",
       [](int d) { return R"({"event_id":"ev1","kiosk_config":)" + Nested(d - 1) + "}"; },
       [](std::string_view t) { return cloud::DecodeKioskConfigUpdated(t).has_value(); }},
      {"remote print orders answer",
       [](int d) { return R"({"success":true,"data":{"jobs":[],"extra":)" + Nested(d - 2) + "}}"; },
       [](std::string_view t) { return cloud::DecodePulledJobs(t).has_value(); }},
      {"sync answer",
       [](int d) { return R"({"success":true,"extra":)" + Nested(d - 1) + "}"; },
       [](std::string_view t) { return cloud::DecodeSyncAnswer(t).has_value(); }},
  };
  for (const auto& e : entries) {
    for (int depth : kDepths) {
      EXPECT_EQ(e.accepts(e.text(depth)), Allowed(depth)) << e.name << ", " << depth << " níveis";
    }
  }
  // Brackets inside strings are no nesting.
  std::string text = "{\"a\":\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"}";
  EXPECT_TRUE(common::ParseJSON(text).has_value());
  EXPECT_TRUE(api::ParseExact(text).has_value());
}

struct Endpoint {
  const char* path;
  std::function<std::string(int depth)> body;
};

// Each body nests the filler inside members the endpoint accepts, so only depth decides the
// answer. The GET that follows each post shows the server is still answering.
TEST(DeepJson, RequestBodiesPastTheCapAreRefusedAndTheServerKeepsServing) {
  Harness h;
  const Endpoint endpoints[] = {
      {"/api/v1/kiosk-config", [](int d) { return R"({"slides":[],"deep":)" + Nested(d - 1) + "}"; }},
      {"/api/v1/kiosk-config",
       [](int d) { return R"({"kiosk_config":{"slides":[],"deep":)" + Nested(d - 2) + "}}"; }},
      {"/api/v1/totem/mode", [](int d) { return R"({"mode":"staff","deep":)" + Nested(d - 1) + "}"; }},
      {"/api/v1/onboarding/complete", [](int d) { return R"({"completed":true,"deep":)" + Nested(d - 1) + "}"; }},
  };
  for (const auto& e : endpoints) {
    for (int depth : kDepths) {
      SCOPED_TRACE(std::string(e.path) + ", " + std::to_string(depth) + " níveis");
      // The raw text is sent as written, so the depth reaches the server unchanged.
      Answer a = Call(h.port(), "POST", e.path, e.body(depth));
      if (Allowed(depth)) {
        EXPECT_EQ(a.status, 200) << a.body;
      } else {
        EXPECT_EQ(a.status, 400) << a.body;
        EXPECT_TRUE(a.json.value("error", "").starts_with("JSON inválido")) << a.body;
      }
      Answer cfg = h.Get("/api/v1/kiosk-config");
      ASSERT_EQ(cfg.status, 200) << cfg.body;
    }
  }
}

// Stored documents past the cap read as absent. The configuration falls back to its default text,
// the map reports unavailable, and changing the mode still works.
TEST(DeepJson, AStoredDocumentTooDeepIsTreatedAsAbsent) {
  Harness h;
  ASSERT_TRUE(h.store().SaveConfig("kiosk_config", R"({"slides":[],"deep":)" + Nested(100000) + "}"));
  ASSERT_TRUE(h.store().SaveConfig("kiosk_map", R"({"zones":)" + Nested(100000) + "}"));
  Answer cfg = h.Get("/api/v1/kiosk-config");
  ASSERT_EQ(cfg.status, 200) << cfg.body;
  // The too-deep stored configuration is not served, even in part.
  EXPECT_FALSE(cfg.json["kiosk_config"].contains("deep")) << cfg.body;
  EXPECT_EQ(cfg.json["kiosk_config"]["cta_text"], "Toque na tela para fazer seu Credenciamento");
  Answer mode = h.Post("/api/v1/totem/mode", {{"mode", "staff"}});
  EXPECT_EQ(mode.status, 200) << mode.body;
  Answer map = h.Get("/api/v1/map");
  EXPECT_EQ(map.status, 200) << map.body;
  EXPECT_EQ(map.json["available"], false) << map.body;
}

}  // namespace
}  // namespace apitest
