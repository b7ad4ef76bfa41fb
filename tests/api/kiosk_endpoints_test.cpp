// The kiosk's screen endpoints over a real store file with a live stream open: totem mode words
// and kinds, kiosk configuration bodies (stored bytes compared) and their broadcasts, the shared
// lock of the document's writers, onboarding, the event map, self-registration's switch, printers
// and QR images decoded by zbar.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "api_harness.h"
#include "common/log.h"
#include "http/test_client.h"
#include "process.h"

namespace apitest {
namespace {

using http::testing::RawClient;
using nlohmann::json;
using namespace std::chrono_literals;

// An open live stream on the harness's server.
class LiveReader {
 public:
  // Opens the stream with a raw HTTP request carrying the agent key. It waits up to 5 s for the
  // "connected" event, so later searches only see events sent after the subscription was in place.
  explicit LiveReader(uint16_t port) : c_(port) {
    c_.Send("GET /api/v1/live?agent_key=" + std::string(kKey) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    c_.ReadUntil("event: connected", 5s);
  }
  // The data of the next `event` event after what was read so far.
  json Next(std::string_view event) {
    // Counts waits in which nothing new arrived. 25 such 200 ms waits (about 5 s) give up and
    // return a null json.
    int idle = 0;
    const std::string head = "event: " + std::string(event) + "\ndata: ";
    for (;;) {
      // A zero timeout returns the text received so far without blocking.
      const std::string& got = c_.ReadUntil("\n\n", 0ms);
      // The search starts at from_, which sits just past the last event returned. Repeated calls
      // therefore yield successive events rather than the first one again.
      size_t at = got.find(head, from_);
      if (at != std::string::npos) {
        size_t end = got.find("\n\n", at);
        if (end != std::string::npos) {
          from_ = end + 2;
          return json::parse(got.substr(at + head.size(), end - at - head.size()));
        }
      }
      size_t before = got.size();
      // '\x01' never appears in the stream, so this simply collects whatever arrives within 200
      // ms.
      c_.ReadUntil(std::string(1, '\x01'), 200ms);  // read whatever arrives for a moment
      if (c_.Received().size() == before && ++idle > 25) return json();  // 5 s without the event
    }
  }

  // Reads until `total` `event` events arrived since the stream opened (at most 5 s).
  void AwaitCount(std::string_view event, size_t total) {
    const std::string head = "event: " + std::string(event) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      size_t n = 0;
      // Counts every occurrence of the event header since the stream opened, ignoring from_, so
      // the total includes events already returned by Next.
      for (size_t at = c_.Received().find(head); at != std::string::npos; at = c_.Received().find(head, at + 1)) ++n;
      if (n >= total || std::chrono::steady_clock::now() > deadline) return;
      c_.ReadUntil(std::string(1, '\x01'), 5ms);
    }
  }

 private:
  RawClient c_;
  // Offset in the received text just past the last event Next returned.
  size_t from_ = 0;
};

// "?" marks a key that could not be read, so it never equals a stored value.
std::string Config(Harness& h, std::string_view key) { return h.store().GetConfig(key).value_or("?"); }

Answer PostRaw(Harness& h, std::string_view path, std::string_view body) { return Call(h.port(), "POST", path, body); }

// Any word other than the staff words becomes "self_service", including an empty or missing body.
// "balcao" (trimmed, any case), "ROBUST", "advanced" and "Staff" become "staff". Both route
// spellings store the same value.
TEST(TotemMode, WordsAreStoredAsTheTwoModes) {
  struct Case {
    std::string body;
    std::string mode;
  };
  const Case cases[] = {
      {R"({"mode":"participant"})", "self_service"}, {R"({"mode":"PARTICIPANT"})", "self_service"},
      {R"({"mode":""})", "self_service"},            {"", "self_service"},
      {R"({"mode":"qualquer"})", "self_service"},    {R"({"mode":"  BALCAO  "})", "staff"},
      {R"({"mode":"ROBUST"})", "staff"},             {R"({"mode":"advanced"})", "staff"},
      {R"({"mode":"Staff"})", "staff"},
  };
  Harness h;
  for (const auto& c : cases) {
    for (const char* path : {"/api/v1/totem/mode", "/api/v1/totem-mode"}) {
      // Reset to a value neither mode uses, so a passing check proves this post stored the mode.
      ASSERT_TRUE(h.store().SaveConfig("totem_mode", "unset").has_value());
      Answer a = PostRaw(h, path, c.body);
      ASSERT_EQ(a.status, 200) << c.body << a.body;
      EXPECT_EQ(a.json["totem_mode"], c.mode) << c.body;
      EXPECT_EQ(a.json["success"], true);
      EXPECT_EQ(Config(h, "totem_mode"), c.mode) << path << " " << c.body;
    }
  }
  // A mode that is not a string is refused instead of treated as an unknown word.
  EXPECT_EQ(PostRaw(h, "/api/v1/totem/mode", R"({"mode":7})").status, 400);
}

// A stored mode wins and is normalised: " Staff " becomes staff. With none stored, only the exact
// lowercase kind "balcao" gives staff. "Balcao" and an empty kind fall back to self_service.
TEST(TotemMode, ReadBackFromTheStoredModeOrTheKioskKind) {
  struct Case {
    std::string stored_mode, kind, expected;
  };
  const Case cases[] = {
      {"", "balcao", "staff"},       {"", "Balcao", "self_service"},  {"", "", "self_service"},
      {" Staff ", "totem", "staff"}, {"self_service", "balcao", "self_service"},
  };
  Harness h;
  for (const auto& c : cases) {
    ASSERT_TRUE(h.store().SaveConfig("totem_mode", c.stored_mode).has_value());
    ASSERT_TRUE(h.store().SaveConfig("totem_kind", c.kind).has_value());
    Answer a = h.Get("/api/v1/totem/mode");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.json["totem_mode"], c.expected) << c.stored_mode << "/" << c.kind;
    EXPECT_EQ(a.json["totem_kind"], c.kind);
    EXPECT_EQ(h.Get("/api/v1/kiosk-config").json["totem_mode"], c.expected);
  }
}

TEST(TotemMode, RewritesTheStoredDocumentSortedWithExactNumbersAndBroadcastsIt) {
  Harness h;
  LiveReader live(h.port());
  ASSERT_TRUE(h.store()
                  .SaveConfig("kiosk_config", R"({ "z": 1, "a": {"n": 12345678901234567890123, "f": 1.10, "e": 2E3},
                                  "behavior": {"totem_mode": "x", "allow_cpf": false}, "s": "<b>" })")
                  .has_value());
  Answer a = h.Post("/api/v1/totem/mode", {{"mode", "balcao"}});
  ASSERT_EQ(a.status, 200);
  const std::string want =
      R"({"a":{"e":2E3,"f":1.10,"n":12345678901234567890123},"behavior":{"allow_cpf":false,"totem_mode":"staff"},)"
      R"("s":"\u003cb\u003e","totem_mode":"staff","z":1})";
  EXPECT_EQ(Config(h, "kiosk_config"), want);
  json ev = live.Next("kiosk_config_updated");
  EXPECT_EQ(ev["totem_mode"], "staff");
  EXPECT_EQ(ev["kiosk_config"]["behavior"]["totem_mode"], "staff");
  EXPECT_EQ(ev["kiosk_config"]["z"], 1);
}

// Each stored value is not a JSON object, or is empty. The mode change must leave those bytes as
// they are and broadcast a null document. The GET still answers with the built-in defaults and the
// new mode.
TEST(TotemMode, AnUnusableStoredDocumentIsLeftAloneAndAnsweredAsTheDefault) {
  Harness h;
  LiveReader live(h.port());
  for (std::string stored : {"null", "[]", "{\"a\":", "\"texto\"", ""}) {
    ASSERT_TRUE(h.store().SaveConfig("kiosk_config", stored).has_value());
    ASSERT_EQ(h.Post("/api/v1/totem/mode", {{"mode", "staff"}}).status, 200);
    EXPECT_EQ(Config(h, "kiosk_config"), stored);
    json ev = live.Next("kiosk_config_updated");
    EXPECT_TRUE(ev.contains("kiosk_config") && ev["kiosk_config"].is_null()) << stored << " " << ev.dump();
    Answer got = h.Get("/api/v1/kiosk-config");
    ASSERT_EQ(got.status, 200);
    const json& doc = got.json["kiosk_config"];
    EXPECT_EQ(doc["idle_timeout_seconds"], 25) << stored;
    EXPECT_EQ(doc["slide_duration_sec"], 8);
    EXPECT_EQ(doc["enabled"], true);
    EXPECT_EQ(doc["cta_text"], "Toque na tela para fazer seu Credenciamento");
    EXPECT_EQ(doc["slides"], json::array());
    EXPECT_EQ(doc["totem_mode"], "staff");
  }
}

TEST(TotemMode, AChangeWaitsForAnotherWriterOfTheDocumentAndEditsWhatThatWriterStored) {
  Harness h;
  ASSERT_TRUE(h.store().SaveConfig("kiosk_config", R"({"v":1})").has_value());
  std::future<Answer> change;
  {
    // Holds the lock the document's writers share, just as another writer would.
    std::lock_guard<std::mutex> writer(h.store().KioskConfigMutex());  // the cloud storing a document
    change = std::async(std::launch::async, [&h] { return h.Post("/api/v1/totem/mode", {{"mode", "staff"}}); });
    // The post is still blocked after 300 ms, so it waits for the lock.
    EXPECT_EQ(change.wait_for(300ms), std::future_status::timeout);
    // Nor is the mode saved while the other writer holds the document.
    EXPECT_NE(Config(h, "totem_mode"), "staff");
    // Changes the document while the post is blocked. The final check shows the post read the
    // document only after taking the lock, and so edits {"v":2} rather than {"v":1}.
    ASSERT_TRUE(h.store().SaveConfig("kiosk_config", R"({"v":2})").has_value());
  }
  EXPECT_EQ(change.get().status, 200);
  EXPECT_EQ(Config(h, "kiosk_config"), R"({"totem_mode":"staff","v":2})");
  EXPECT_EQ(Config(h, "totem_mode"), "staff");
}

// With no mode stored, the kind "balcao" yields staff. That mode is inserted into the answered
// document, at the top level and inside "behavior", while the stored document keeps its original
// bytes. 0.30 survives without being reformatted to 0.3.
TEST(KioskConfig, ReadSetsTheModeInTheAnswerOnly) {
  Harness h;
  ASSERT_TRUE(h.store().SaveConfig("kiosk_config", R"({"behavior":{"allow_map":true},"ratio":0.30})").has_value());
  ASSERT_TRUE(h.store().SaveConfig("totem_kind", "balcao").has_value());
  ASSERT_TRUE(h.store().SaveConfig("event_name", "Feira").has_value());
  Answer a = h.Get("/api/v1/kiosk-config");
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.body.find(R"("kiosk_config":{"behavior":{"allow_map":true,"totem_mode":"staff"},"ratio":0.30,"totem_mode":"staff"})"),
            std::string::npos)
      << a.body;
  EXPECT_EQ(a.json["event_id"], "ev1");
  EXPECT_EQ(a.json["event_name"], "Feira");
  EXPECT_EQ(a.json["event_location"], "");
  EXPECT_EQ(a.json["totem_kind"], "balcao");
  EXPECT_EQ(Config(h, "kiosk_config"), R"({"behavior":{"allow_map":true},"ratio":0.30})");
}

TEST(KioskConfig, BodiesStoreTheDocumentByteForByteAndBroadcastIt) {
  // When "kiosk_config" holds an object, that inner text is stored as sent. When it is null or
  // absent, the whole body is stored. A top-level "balcao" sets staff even though the inner
  // document says self_service. With a non-string top-level mode, "behavior" decides. An empty
  // mode leaves self_service.
  struct Case {
    std::string body;
    std::string stored;  // "" = the body itself
    std::string mode;    // the stored mode afterwards (it starts as "self_service")
  };
  // Odd spacing, a newline, 1.10 and an integer too large for 64 bits are used to show the bytes
  // are kept untouched.
  const std::string inner = "{ \"a\" : 1.10,\n  \"big\": 98765432109876543210 }";
  const Case cases[] = {
      {"{\"kiosk_config\": " + inner + ", \"x\": 1}", inner, "self_service"},
      {"{\"kiosk_config\": " + inner + ", \"slides\": []}", "", "self_service"},
      {R"({"kiosk_config": null, "y": 2})", "", "self_service"},
      {R"({"totem_mode": 5, "behavior": {"totem_mode": "staff"}})", "", "staff"},
      {R"({"totem_mode": "balcao", "kiosk_config": {"totem_mode": "self_service"}})", R"({"totem_mode": "self_service"})",
       "staff"},
      {R"({"kiosk_config": {"behavior": {"totem_mode": " robust "}}})", R"({"behavior": {"totem_mode": " robust "}})",
       "staff"},
      {R"({"enabled": false, "totem_mode": ""})", "", "self_service"},
  };
  Harness h;
  LiveReader live(h.port());
  for (const auto& c : cases) {
    // Restores the starting mode before each body, so each expected mode comes only from that
    // body.
    ASSERT_TRUE(h.store().SaveConfig("totem_mode", "self_service").has_value());
    Answer a = PostRaw(h, "/api/v1/kiosk-config", c.body);
    ASSERT_EQ(a.status, 200) << c.body << a.body;
    EXPECT_EQ(a.json["message"], "Configuração salva localmente");
    EXPECT_EQ(a.json["totem_mode"], c.mode) << c.body;
    const std::string& stored = c.stored.empty() ? c.body : c.stored;
    EXPECT_EQ(Config(h, "kiosk_config"), stored) << c.body;
    EXPECT_EQ(Config(h, "totem_mode"), c.mode) << c.body;
    json ev = live.Next("kiosk_config_updated");
    EXPECT_EQ(ev["totem_mode"], c.mode);
    // The broadcast is compared after parsing, so it must match the stored document's content.
    EXPECT_EQ(ev["kiosk_config"], json::parse(stored)) << c.body;
  }
  // The broadcast keeps the document's numbers as they were written.
  ASSERT_EQ(PostRaw(h, "/api/v1/kiosk-config", R"({"kiosk_config": {"f": 1.10}})").status, 200);
  live.Next("kiosk_config_updated");
  // The GET answer must still contain the number as 1.10 rather than a reformatted value.
  EXPECT_EQ(h.Get("/api/v1/kiosk-config").body.find("\"f\":1.10") != std::string::npos, true);
}

TEST(KioskConfig, RefusedBodiesChangeNothing) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Non-object JSON, empty text, truncated text and trailing text all give "JSON inválido". An 8
  // MiB body fails earlier, while the payload is being read.
  const Case cases[] = {
      {"[1, 2]", "JSON inválido"},
      {"null", "JSON inválido"},
      {"", "JSON inválido"},
      {"{\"a\": ", "JSON inválido"},
      {"{\"a\": 1} trailing", "JSON inválido"},
      {"{\"pad\":\"" + std::string(8 * 1024 * 1024, 'x') + "\"}", "falha ao ler payload"},
  };
  Harness h;
  ASSERT_TRUE(h.store().SaveConfig("kiosk_config", R"({"kept":true})").has_value());
  for (const auto& c : cases) {
    Answer a = PostRaw(h, "/api/v1/kiosk-config", c.body);
    EXPECT_EQ(a.status, 400) << c.body.substr(0, 40);
    EXPECT_EQ(a.json["error"], c.error) << c.body.substr(0, 40);
    EXPECT_EQ(a.json["success"], false);
    EXPECT_EQ(Config(h, "kiosk_config"), R"({"kept":true})");
  }
  // Pictures make documents far larger than other bodies: 7 MiB passes this route.
  const std::string big = "{\"pad\":\"" + std::string(7 * 1024 * 1024, 'y') + "\"}";
  // 7 MiB is accepted, so this route's size limit lies between 7 and 8 MiB. The stored length
  // matches the body byte for byte.
  EXPECT_EQ(PostRaw(h, "/api/v1/kiosk-config", big).status, 200);
  EXPECT_EQ(Config(h, "kiosk_config").size(), big.size());
}

// An empty body completes onboarding and keeps the current hostname without storing one. A given
// hostname is trimmed, stored and reported by /health. A non-boolean "completed" is refused and
// changes nothing.
TEST(Onboarding, CompletesAndNamesTheKiosk) {
  Harness h;
  const std::string before = h.server().Hostname();
  Answer a = h.Post("/api/v1/onboarding/complete", json::object());
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.json["onboarding_completed"], true);
  EXPECT_EQ(a.json["hostname"], before);
  EXPECT_EQ(Config(h, "onboarding_completed"), "true");
  EXPECT_EQ(Config(h, "hostname"), "");

  a = h.Post("/api/v1/onboarding/complete", {{"completed", false}, {"hostname", "  Balcão 2 "}});
  EXPECT_EQ(a.json["onboarding_completed"], false);
  EXPECT_EQ(a.json["hostname"], "Balcão 2");
  EXPECT_EQ(Config(h, "onboarding_completed"), "false");
  EXPECT_EQ(Config(h, "hostname"), "Balcão 2");
  EXPECT_EQ(h.Get("/health").json["hostname"], "Balcão 2");

  EXPECT_EQ(h.Post("/api/v1/onboarding/complete", {{"completed", "yes"}}).status, 400);
  EXPECT_EQ(Config(h, "onboarding_completed"), "false");
}

TEST(Onboarding, SavesThatFailAreLoggedAndTheAnswersStillSucceed) {
  Harness h;
  // Closing the store makes every later save fail.
  h.store().Close();
  common::LogCapture cap;
  Answer a = h.Post("/api/v1/onboarding/complete", {{"hostname", "Balcão 3"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.json["hostname"], "Balcão 3");
  EXPECT_EQ(h.Post("/api/v1/totem/mode", {{"mode", "staff"}}).status, 200);
  for (const char* key : {"onboarding_completed", "hostname", "totem_mode"})
    EXPECT_TRUE(cap.Contains(std::string("[Agent API] ⚠️ não foi possível gravar ") + key + ": ")) << key << cap.Text();
  // Unlike the onboarding and mode saves, which only log, a failed document save answers 500.
  EXPECT_EQ(PostRaw(h, "/api/v1/kiosk-config", "{}").status, 500);  // this one save is reported
}

TEST(EventMap, TheStoredDocumentGoesOutAsItWasOnlyCompacted) {
  struct Case {
    std::string stored;
    std::string map;  // "" = not available
  };
  const Case cases[] = {
      {"  { \"zona\" : [ 1.50, -2e3 ],\n \"nome\": \"A<B & C\", \"\\u00e9\": 0 }  ",
       R"({"zona":[1.50,-2e3],"nome":"A\u003cB \u0026 C","\u00e9":0})"},
      {"", ""},
      {"   ", ""},
      {"{\"zona\": ", ""},
  };
  Harness h;
  for (const auto& c : cases) {
    ASSERT_TRUE(h.store().SaveConfig("kiosk_map", c.stored).has_value());
    Answer a = h.Get("/api/v1/map");
    ASSERT_EQ(a.status, 200);
    if (c.map.empty()) {
      EXPECT_EQ(a.json, json({{"success", false}, {"available", false}})) << c.stored;
    } else {
      // Compared byte for byte, including the answer's own keys in sorted order and the trailing
      // newline.
      EXPECT_EQ(a.body, R"({"available":true,"map":)" + c.map + R"(,"success":true})" + "\n");
    }
  }
}

// Only a boolean true under "behavior" enables self-registration. A string, a number, a top-level
// flag or an unreadable document all leave it off.
TEST(SelfRegister, OnlyTheLiteralTrueSwitchesItOn) {
  struct Case {
    std::string config;
    bool allowed;
  };
  const Case cases[] = {
      {R"({"behavior":{"allow_self_register":true}})", true},
      {R"({"behavior":{"allow_self_register":"true"}})", false},
      {R"({"behavior":{"allow_self_register":1}})", false},
      {R"({"allow_self_register":true})", false},
      {R"({"behavior":{"allow_self_register":true})", false},
      {"", false},
  };
  Harness h;
  for (const auto& c : cases) {
    ASSERT_TRUE(h.store().SaveConfig("kiosk_config", c.config).has_value());
    // The body is not read when the switch is off.
    Answer a = PostRaw(h, "/api/v1/self-register", "{not json");
    if (c.allowed) {
      EXPECT_EQ(a.status, 400) << c.config;
    } else {
      EXPECT_EQ(a.status, 403) << c.config;
      EXPECT_EQ(a.json["error"], "Este totem não faz cadastro. Procure a recepção.");
    }
  }
}

// Before pairing the answer is 503 with a plain message. After UseCredentials the person is
// registered with an offline "QL-OFF-" code. Registering the same person again gives 409, and a
// wrongly typed name gives 400.
TEST(SelfRegister, StatusesOfTheRegistrationReachTheCaller) {
  Harness h;
  ASSERT_TRUE(h.store().SaveConfig("kiosk_config", R"({"behavior":{"allow_self_register":true}})").has_value());
  const json person = {{"name", "Rita Nova"}, {"email", "rita@exemplo.com.br"}, {"document", "52998224725"}};
  Answer a = h.Post("/api/v1/self-register", person);
  EXPECT_EQ(a.status, 503);  // not paired: a plain error
  EXPECT_EQ(a.json["error"], "Este totem ainda não está conectado a um evento.");

  h.syncer().UseCredentials({"ep-1", "tn-1", "ev1", "token"});
  a = h.Post("/api/v1/self-register", person);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["participant"]["name"], "Rita Nova");
  EXPECT_TRUE(a.json["participant"]["qr_code"].get<std::string>().starts_with("QL-OFF-"));
  a = h.Post("/api/v1/self-register", person);
  EXPECT_EQ(a.status, 409);  // the person's own mistake keeps its status
  EXPECT_EQ(h.Post("/api/v1/self-register", {{"name", 5}}).status, 400);
}

// The printers list carries no "success" key. The default is "Zebra" and the recorded states start
// empty.
TEST(Printers, DefaultInstalledAndRecordedStatesWithoutSuccess) {
  Harness h;
  Answer a = h.Get("/api/v1/printers");
  ASSERT_EQ(a.status, 200);
  EXPECT_FALSE(a.json.contains("success"));
  EXPECT_EQ(a.json["default"], "Zebra");
  EXPECT_TRUE(a.json["printers"].is_array());
  EXPECT_EQ(a.json["states"], json::array());
}

// The PNG's size from its header, and what zbar reads in it.
struct Decoded {
  int width = 0, height = 0;
  std::string text;
};
// Returns zero sizes and empty text unless bytes 1–3 read "PNG". Width and height are the
// big-endian words at offsets 16 and 20, inside the PNG header chunk. zbarimg, limited to QR
// codes, prints only the decoded data, and trailing newlines are removed.
Decoded ReadQR(const std::string& png, const testsupport::TempDir& dir) {
  Decoded d;
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return d;
  auto be32 = [&png](size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  d.width = be32(16);
  d.height = be32(20);
  const std::string file = dir / "qr.png";
  testsupport::WriteFile(file, png);
  if (FILE* p = ::popen(("zbarimg --raw -q -Sdisable -Sqrcode.enable " + file + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) d.text.append(buf, n);
    ::pclose(p);
  }
  while (!d.text.empty() && d.text.back() == '\n') d.text.pop_back();
  return d;
}

// Percent-encodes every byte, even plain letters: "a" becomes "%61". Any URL then survives the
// query string unchanged.
std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("%{:02X}", c);
  return out;
}

// Links are drawn as 512×512 PNGs marked no-store. Only lowercase http and https are accepted, up
// to exactly 1800 characters. 1801 characters, other schemes, uppercase schemes, blank or missing
// data all answer 400. Surrounding spaces are trimmed before encoding.
TEST(QR, ImagesOfLinksUpToTheLimit) {
  struct Case {
    std::string data;
    int status;
  };
  const std::string base = "https://eventos.exemplo/e/ev-1?c=";
  // Pads the base URL so the whole link is exactly 1800 characters.
  const std::string longest = base + std::string(1800 - base.size(), 'a');
  const Case cases[] = {
      {"https://eventos.exemplo/e/ev-1", 200},
      {"http://127.0.0.1/x", 200},
      {longest, 200},
      {longest + "a", 400},
      {"ftp://eventos.exemplo/x", 400},
      {"HTTPS://eventos.exemplo/x", 400},
      {"   ", 400},
      {"", 400},
  };
  Harness h;
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    Answer a = h.Get("/api/v1/qr?data=" + Escaped(c.data));
    ASSERT_EQ(a.status, c.status) << c.data.substr(0, 40) << " " << c.data.size();
    if (c.status != 200) {
      EXPECT_EQ(a.json["error"], "informe um endereço http(s)");
      continue;
    }
    EXPECT_EQ(a.Header("Content-Type"), "image/png");
    EXPECT_EQ(a.Header("Cache-Control"), "no-store");
    Decoded d = ReadQR(a.body, dir);
    EXPECT_EQ(d.width, 512);
    EXPECT_EQ(d.height, 512);
    // zbar's decoding must return the exact link, so the image is more than a placeholder.
    EXPECT_EQ(d.text, c.data) << c.data.size();
  }
  EXPECT_EQ(h.Get("/api/v1/qr").status, 400);
  EXPECT_EQ(ReadQR(h.Get("/api/v1/qr?data=" + Escaped("  https://a.exemplo/x  ")).body, dir).text, "https://a.exemplo/x");
}

// The totem mode and the kiosk document race from two callers: whichever lands last, the stored
// mode is the stored document's, and the last broadcast carries what is stored.
TEST(KioskConfig, ConcurrentModeAndDocumentWritersLeaveThemAgreeing) {
  Harness h;
  LiveReader live(h.port());
  constexpr int kRounds = 200;
  int disagreeing = 0, stale_broadcasts = 0;
  for (int i = 0; i < kRounds; ++i) {
    // Alternating by round means both values change every round, so a stale leftover cannot pass
    // by chance.
    const std::string doc_mode = i % 2 ? "staff" : "self_service";
    const std::string other = i % 2 ? "self_service" : "staff";
    std::promise<void> go;
    // Both posts wait on the same shared future, so they are released at the same instant.
    std::shared_future<void> start = go.get_future().share();
    auto doc = std::async(std::launch::async, [&] {
      start.wait();
      return PostRaw(h, "/api/v1/kiosk-config", R"({"slides":[],"totem_mode":")" + doc_mode + R"("})");
    });
    auto mode = std::async(std::launch::async, [&] {
      start.wait();
      return PostRaw(h, "/api/v1/totem/mode", R"({"mode":")" + other + R"("})");
    });
    go.set_value();
    ASSERT_EQ(doc.get().status, 200);
    ASSERT_EQ(mode.get().status, 200);
    const std::string stored_mode = Config(h, "totem_mode");
    const json stored_doc = json::parse(Config(h, "kiosk_config"));
    // The stored mode and the stored document's own totem_mode must match, whichever post ran
    // last.
    if (stored_doc.value("totem_mode", "") != stored_mode) ++disagreeing;
    // Each round sends two broadcasts. Waiting for 2×(i+1) of them makes both of this round's
    // events available before they are read.
    live.AwaitCount("kiosk_config_updated", 2 * (i + 1));
    (void)live.Next("kiosk_config_updated");
    // The first of the round's two events is skipped. The second, the last sent, must carry
    // exactly what ended up stored.
    json last = live.Next("kiosk_config_updated");
    ASSERT_FALSE(last.is_null()) << "rodada " << i;
    if (last["totem_mode"] != stored_mode || last["kiosk_config"] != stored_doc) ++stale_broadcasts;
  }
  EXPECT_EQ(disagreeing, 0) << "de " << kRounds;
  EXPECT_EQ(stale_broadcasts, 0) << "de " << kRounds;
}

}  // namespace
}  // namespace apitest
