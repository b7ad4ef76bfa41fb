// Every decoder of a cloud answer is total: starting from a good answer of each route, each member
// replaced by every other kind of JSON value, and the body cut at every byte, must give a value or
// a clean error, never an exception or a crash (the sanitizer run checks the latter).
#include "cloud/answers.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/kiosk_pictures.h"
#include "cloud/manifest_page.h"
#include "cloud/self_registration.h"
#include "common/json_read.h"

namespace cloud {
namespace {

// A decoder under test: true when it accepted the body as a successful answer.
using Decode = std::function<bool(std::string_view)>;

template <class T>
bool Accepted(const common::Result<T>& r) {
  return r.has_value() && r->success;
}

struct Route {
  const char* name;
  std::string sample;  // a recorded good answer, compact
  Decode decode;
};

std::vector<Route> Routes() {
  return {
      {"refresh", R"({"success":true,"data":{"token":"aaa.bbb.ccc"}})",
       [](std::string_view b) { return Accepted(DecodeRefreshAnswer(b)); }},
      {"checkin",
       R"({"success":true,"error":"","data":{"results":[{"client_id":"c1","status":"OK","error":""},)"
       R"({"client_id":"c2","status":"REJECTED","error":"duplicado"}]}})",
       [](std::string_view b) { return Accepted(DecodeSyncAnswer(b)); }},
      {"kiosk-session",
       R"({"success":true,"data":{"url":"https://e.example/k","checkin_url":"https://e.example/c",)"
       R"("register_url":"https://e.example/r","origin":"https://e.example","published":true,)"
       R"("expires_at":"2026-01-01T00:00:00Z"}})",
       [](std::string_view b) { return Accepted(DecodeKioskPageAnswer(b)); }},
      {"pairing",
       R"({"success":true,"error":"","data":{"endpoint_id":"ep","tenant_id":"t","event_id":"ev",)"
       R"("event_name":"Feira","name":"Totem 1","kind":"checkin","token":"tok","edge_url":"https://edge.example",)"
       R"("pops":[{"url":"https://pop.example","pop_id":"0123456789abcdef0123456789abcdef",)"
       R"("public_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","name":"SP","region":"br"}]}})",
       [](std::string_view b) { return Accepted(DecodePairingAnswer(b)); }},
      {"self-register",
       R"({"success":true,"data":{"id":"p9","client_id":"offline-1","event_id":"ev","name":"Ana Lima",)"
       R"("document":"","category":"Participante","qr_code":"QL-1","email":"a@b.co","company":"X",)"
       R"("job_title":"Y","custom_fields":{"Telefone":"11999990000"}}})",
       [](std::string_view b) {
         ManifestPageReader r;
         return Accepted(r.ReadParticipantAnswer(b));
       }},
      {"manifest",
       R"({"success":true,"data":{"event_name":"Feira","event_location":"SP","kiosk_config":{"behavior":{}},)"
       R"("zpl_template":"^XA^XZ","templates":[{"category":"vip","zpl":"^XA^FDv^XZ"}],)"
       R"("participants":[{"id":"p1","event_id":"ev","name":"Ana","document":"123","email":"a@b.co",)"
       R"("phone":"11","category":"vip","qr_code":"Q1","company":"X","job_title":"Y",)"
       R"("custom_fields":{"celular":"11"},"checked_in":1,"checkin_at":"2026-01-01T10:00:00Z",)"
       R"("aliases":["A1"]}],"has_more":false,"cursor_ts":"2026-01-01T10:00:00Z","cursor_id":"p1",)"
       R"("server_time":"2026-01-01T10:00:01Z","deleted":["p0"],"deleted_cursor":"2026-01-01T09:00:00Z",)"
       R"("full_resync":false}})",
       [](std::string_view b) {
         ManifestPageReader r;
         return Accepted(r.Read(b));
       }},
      {"kiosk-map", R"({"success":true,"error":"","data":{"floors":[{"name":"T","pins":[{"x":1,"y":2}]}]}})",
       [](std::string_view b) {
         ManifestPageReader r;
         return Accepted(r.ReadEnvelope(b));
       }},
      // Not an envelope: the kiosk configuration as the cloud sends it, and a walk-up request body.
      {"kiosk-config",
       R"({"slides":[{"image_url":"data:image/png;base64,AA=="}],"operation":{"logo_url":"","background_image_url":""},)"
       R"("brand":{"logo_url":"data:image/png;base64,AA=="},"behavior":{"allow_self_register":true}})",
       [](std::string_view b) {
         (void)InlineKioskImagesFull(std::stop_token{}, b, "");
         return false;
       }},
      {"self-register-input",
       R"({"name":"Ana Lima","email":"a@b.co","phone":"11999990000","company":"X","job_title":"Y",)"
       R"("city":"SP","document":"","skip_email":false,"category":"Participante","client_id":"c","event_id":"e"})",
       [](std::string_view b) {
         auto j = common::ParseJSON(b);
         return j && SelfRegisterInputFromJSON(*j).has_value();
       }},
  };
}

// Every other kind of JSON value, as raw text (1e309 cannot be held by a decoded document).
const char* const kReplacements[] = {"null", "true", "0", "-1", "1e309", R"("")", R"("x")", "[]", "{}"};
const std::string kMarker = "\x01swap\x01";

// Calls `visit(path, value)` on every member and element below `v`, depth first.
void Walk(nlohmann::ordered_json& v, const std::string& path,
          const std::function<void(const std::string&, nlohmann::ordered_json&)>& visit) {
  if (v.is_object()) {
    for (auto& [k, child] : v.items()) {
      visit(path + "." + k, child);
      Walk(child, path + "." + k, visit);
    }
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) {
      visit(path + "[" + std::to_string(i) + "]", v[i]);
      Walk(v[i], path + "[" + std::to_string(i) + "]", visit);
    }
  }
}

// Runs the decoder, failing the test (instead of the process) when it throws.
bool DecodeSafely(const Route& r, std::string_view body, const std::string& what) {
  try {
    return r.decode(body);
  } catch (const std::exception& e) {
    ADD_FAILURE() << r.name << ": " << what << " threw " << e.what() << "\n" << body;
  } catch (...) {
    ADD_FAILURE() << r.name << ": " << what << " threw\n" << body;
  }
  return false;
}

TEST(CloudAnswerDecoders, EveryMemberOfEveryTypeNeverThrows) {
  for (const auto& route : Routes()) {
    auto doc = nlohmann::ordered_json::parse(route.sample);
    ASSERT_EQ(doc.dump(), route.sample) << route.name << ": samples are written compact";
    bool envelope = doc.contains("success");
    if (envelope) {
      EXPECT_TRUE(DecodeSafely(route, route.sample, "sample")) << route.name;
    }
    int variants = 0;
    Walk(doc, "", [&](const std::string& path, nlohmann::ordered_json& slot) {
      nlohmann::ordered_json saved = slot;
      slot = kMarker;
      std::string text = doc.dump();
      slot = std::move(saved);
      size_t at = text.find(nlohmann::ordered_json(kMarker).dump());
      ASSERT_NE(at, std::string::npos);
      for (const char* repl : kReplacements) {
        std::string body = text;
        body.replace(at, nlohmann::ordered_json(kMarker).dump().size(), repl);
        bool ok = DecodeSafely(route, body, path + " = " + repl);
        ++variants;
        // The fault that stopped the agent: a `success` that is not true must never pass.
        if (path == ".success" && std::string_view(repl) != "true") {
          EXPECT_FALSE(ok) << route.name << ": success = " << repl;
        }
      }
    });
    EXPECT_GT(variants, 9) << route.name;
  }
}

TEST(CloudAnswerDecoders, EveryCutOfTheBodyIsRefused) {
  for (const auto& route : Routes()) {
    for (size_t n = 0; n < route.sample.size(); ++n) {
      EXPECT_FALSE(DecodeSafely(route, std::string_view(route.sample).substr(0, n), "cut at " + std::to_string(n)))
          << route.name << " cut at " << n;
    }
  }
}

TEST(CloudAnswerDecoders, WrongTypedMembersAreRefusedWithTheirName) {
  struct Case {
    std::string body;
    std::string want;  // part of the error text
  };
  const Case cases[] = {
      {R"({"success":1,"data":{"token":"t"}})", "campo success"},
      {R"({"success":"true","data":{"token":"t"}})", "campo success"},
      {R"({"success":true,"data":{"token":5}})", "campo data.token"},
      {R"({"success":true,"data":[]})", "campo data"},
      {"[1]", "não é um objeto"},
      {R"({"success":true)", "JSON inválido"},
  };
  for (const auto& c : cases) {
    auto a = DecodeRefreshAnswer(c.body);
    ASSERT_FALSE(a) << c.body;
    EXPECT_NE(a.error().Text().find(c.want), std::string::npos) << c.body << " -> " << a.error().Text();
  }
  auto ok = DecodeRefreshAnswer(R"({"success":true,"error":null,"data":{"token":"t","other":[1]},"x":{}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->token, "t");
}

}  // namespace
}  // namespace cloud
