// The kiosk configuration and its pictures, and the event map, against pictures and maps served by
// the fake cloud. Promises: the kiosk works offline once every picture is embedded; a picture that
// fails leaves a usable configuration and is tried again; downloads are bounded in size and time
// and never carry the kiosk's bearer token; nothing unchanged is written or announced twice.
#include <gmock/gmock.h>

#include "cloud/kiosk_config.h"
#include "cloud/kiosk_map.h"
#include "cloud/manifest_pull.h"
#include "manifest_fixture.h"

namespace manifesttest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The explicit length of 16 keeps the zero bytes inside the literal, which a pointer-only
// constructor would stop at.
const std::string kPNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Runs the kiosk configuration code against pictures served by the fake event, keeping every text
// passed to the announce callback so each test can count announcements.
class KioskConfigTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    event.SetPicture("slide.png", {200, "image/png", kPNG});
    // The "sniffed" picture sends image bytes under a text type, and "unknown" sends non-image
    // bytes under a generic type; together they drive the media type fallbacks tested below.
    event.SetPicture("sniffed", {200, "text/plain", kPNG});
    event.SetPicture("unknown", {200, "application/octet-stream", "abc"});
    event.SetPicture("logo.png", {200, "image/png", kPNG});
  }
  // The result has one remote slide, one slide that is already a data URL, and a logo given as a
  // cloud-relative path padded with spaces; a failed logo download shows that path trimmed and
  // prefixed with the cloud URL.
  std::string Config(const std::string& slide, const std::string& media = "logo.png") {
    nlohmann::json c = {{"slides", {{{"image_url", event.PictureURL(slide)}}, {{"image_url", "data:image/gif;base64,R0"}}}},
                        {"operation", {{"logo_url", " /api/v1/public/media/" + media + " "}, {"mode", "rest"}}},
                        {"behavior", {{"allow_self_register", true}}}};
    return c.dump(2);  // indented: the source must be kept as written
  }
  // Uses a fresh stop source that is never stopped, so the apply always runs to completion.
  void Apply(const std::string& raw, cloud::PictureLimits limits = {}) {
    std::stop_source stop;
    cloud::ApplyKioskConfig(stop.get_token(), S(), raw, cloud.URL(), [this](const std::string& c) { announced.push_back(c); },
                            limits);
  }
  // Dereferences the stored value without a check, so it may only be called after an Apply has
  // stored a configuration.
  nlohmann::json Stored() { return nlohmann::json::parse(*S().GetConfig("kiosk_config")); }
  // Counts slide and logo downloads together, which lets a test prove that a repeated apply
  // fetched nothing.
  size_t PictureRequests() {
    size_t n = 0;
    for (const auto& r : cloud.Requests()) {
      if (r.path.starts_with("/pictures/") || r.path.starts_with("/api/v1/public/media/")) ++n;
    }
    return n;
  }

  std::vector<std::string> announced;
};

TEST_F(KioskConfigTest, EmbedsEveryPictureOnceAndRecordsTheSource) {
  const std::string raw = Config("slide.png");
  Apply(raw);
  auto c = Stored();
  // This is the 16-byte kPNG in base64: five full 3-byte groups and one leftover byte give 22
  // characters plus "==" padding.
  const std::string png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==";
  EXPECT_EQ(c["slides"][0]["image_url"], png);
  EXPECT_EQ(c["slides"][1]["image_url"], "data:image/gif;base64,R0");  // already local
  EXPECT_EQ(c["operation"]["logo_url"], png);
  EXPECT_EQ(c["operation"]["mode"], "rest");
  // The source text is recorded only after every picture is embedded, and that record is what lets
  // the second apply skip downloading.
  EXPECT_EQ(*S().GetConfig("kiosk_config_src"), raw);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], *S().GetConfig("kiosk_config"));

  // The same text again: no download, no write, no announcement.
  size_t before = PictureRequests();
  Apply(raw);
  EXPECT_EQ(PictureRequests(), before);
  EXPECT_EQ(announced.size(), 1u);
}

TEST_F(KioskConfigTest, MediaTypeFromHeaderElseSniffedElseJPEG) {
  // The "unknown" body is three bytes, so it encodes to exactly four base64 characters with no
  // padding.
  for (auto [name, want] : {std::pair{"sniffed", "data:image/png;base64,"}, std::pair{"unknown", "data:image/jpeg;base64,YWJj"}}) {
    Apply(Config(name));
    EXPECT_THAT(Stored()["slides"][0]["image_url"].get<std::string>(), ::testing::StartsWith(want)) << name;
  }
}

TEST_F(KioskConfigTest, FailedPicturesKeepTheConfigUsableAndAreTriedAgain) {
  const std::string raw = Config("missing.png", "missing-logo.png");
  Apply(raw);
  auto c = Stored();
  EXPECT_EQ(c["slides"][0]["image_url"], event.PictureURL("missing.png"));                          // left as it was
  EXPECT_EQ(c["operation"]["logo_url"], cloud.URL() + "/api/v1/public/media/missing-logo.png");     // made absolute
  // The source is left empty because a picture failed, so the same raw text will not be skipped
  // next time.
  EXPECT_EQ(*S().GetConfig("kiosk_config_src"), "");
  EXPECT_EQ(announced.size(), 1u);

  // Next manifest, same text: tried again; once the pictures answer, complete.
  size_t before = PictureRequests();
  event.SetPicture("missing.png", {200, "image/png", kPNG});
  event.SetPicture("missing-logo.png", {200, "image/png", kPNG});
  Apply(raw);
  // Only the two remote pictures are requested again; the data URL slide needs no download.
  EXPECT_EQ(PictureRequests(), before + 2);
  EXPECT_EQ(*S().GetConfig("kiosk_config_src"), raw);
  EXPECT_THAT(Stored()["slides"][0]["image_url"].get<std::string>(), ::testing::StartsWith("data:image/png"));
  EXPECT_EQ(announced.size(), 2u);
}

TEST_F(KioskConfigTest, PictureSizeLimit) {
  // 3 << 20 is 3,145,728 bytes. A body of exactly that size is embedded, while one byte more or an
  // empty body is not.
  const size_t limit = 3u << 20;
  event.SetPicture("exact", {200, "image/png", std::string(limit, 'x')});
  event.SetPicture("over", {200, "image/png", std::string(limit + 1, 'x')});
  event.SetPicture("empty", {200, "image/png", ""});
  for (auto [name, embedded] : {std::pair{"exact", true}, std::pair{"over", false}, std::pair{"empty", false}}) {
    // Clears the stored configuration and its source, so each case is judged from an empty store.
    ASSERT_EQ(R().Exec("DELETE FROM agent_config"), "");
    Apply(Config(name));
    auto url = Stored()["slides"][0]["image_url"].get<std::string>();
    EXPECT_EQ(url.starts_with("data:"), embedded) << name;
    EXPECT_EQ(S().GetConfig("kiosk_config_src")->empty(), !embedded) << name;
  }
}

TEST_F(KioskConfigTest, StalledPictureIsBoundedInTime) {
  // The fake cloud holds this picture's answer for 20 s. Finishing well under 5 s shows the 300 ms
  // limit cut the download short.
  cloud.AddScript("GET", "/pictures/slow", fake::Script{std::nullopt, std::chrono::seconds(20), fake::Fault::kNone, 1});
  cloud::PictureLimits limits;
  limits.timeout = std::chrono::milliseconds(300);
  auto t0 = std::chrono::steady_clock::now();
  Apply(Config("slow"), limits);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(Stored()["slides"][0]["image_url"], event.PictureURL("slow"));
  EXPECT_EQ(*S().GetConfig("kiosk_config_src"), "");
}

// Runs the picture downloads through a full manifest pull. The two picture requests are the slide
// and the logo, and every other request must carry the Authorization header.
TEST_F(KioskConfigTest, PicturesNeverCarryTheBearerToken) {
  event.Generate(1);
  event.SetKioskConfig(Config("slide.png"));
  cloud::ManifestPull pull(S(), *client, {}, {});
  std::stop_source stop;
  ASSERT_TRUE(pull.Pull(stop.get_token(), false, "ev-1", token));
  ASSERT_EQ(PictureRequests(), 2u);
  for (const auto& r : cloud.Requests()) {
    bool picture = r.path.starts_with("/pictures/") || r.path.starts_with("/api/v1/public/media/");
    EXPECT_EQ(r.Header("Authorization").empty(), picture) << r.path;
  }
  EXPECT_THAT(*S().GetConfig("kiosk_config"), HasSubstr("data:image/png"));
  EXPECT_THAT(*S().GetConfig("kiosk_config"), Not(HasSubstr(token)));
}

TEST_F(KioskConfigTest, LiveConfigurationEmptiesTheSource) {
  Apply(Config("slide.png"));
  ASSERT_FALSE(S().GetConfig("kiosk_config_src")->empty());
  std::stop_source stop;
  // A null announcer is passed, so this path is checked only through its return value and the
  // store.
  std::string text = cloud::ApplyLiveKioskConfig(stop.get_token(), S(), R"({"brand":{"logo_url":"/api/v1/public/media/logo.png"}})",
                                                 cloud.URL(), nullptr);
  EXPECT_THAT(text, HasSubstr("data:image/png"));
  EXPECT_EQ(*S().GetConfig("kiosk_config"), text);
  // Once the source is emptied, the stored configuration no longer counts as built from the
  // earlier raw text.
  EXPECT_EQ(*S().GetConfig("kiosk_config_src"), "");
}

class KioskMapTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    // Each change notification increments notes. The one-hour interval is the spacing that an
    // unforced Pull respects.
    map = std::make_unique<cloud::KioskMap>(S(), *client, [this] { ++notes; },
                                            cloud::KioskMapTiming{std::chrono::hours(1), std::chrono::seconds(5)});
  }
  void Pull(bool force) {
    std::stop_source stop;
    map->Pull(stop.get_token(), "ev-1", token, force);
  }
  size_t Requests() { return cloud.Count("GET", "/api/v1/events/ev-1/kiosk-map"); }

  int notes = 0;
  std::unique_ptr<cloud::KioskMap> map;
};

TEST_F(KioskMapTest, StoredRawAnnouncedOnlyWhenChangedFetchedWhenDue) {
  // The spacing in this text is unusual on purpose: the map is stored byte for byte, not
  // re-serialised.
  const std::string raw = R"({ "floors": [ {"name":"Térreo"} ] })";
  event.SetMap(raw);
  Pull(false);
  EXPECT_EQ(*S().GetConfig("kiosk_map"), raw);
  EXPECT_EQ(notes, 1);
  Pull(false);  // not due for an hour
  EXPECT_EQ(Requests(), 1u);
  Pull(true);  // forced, unchanged
  EXPECT_EQ(Requests(), 2u);
  EXPECT_EQ(notes, 1);
  // Only a change in the text raises a note, so forced pulls of the same text add requests but no
  // notes.
  event.SetMap(R"({"floors":[]})");
  Pull(true);
  EXPECT_EQ(notes, 2);
  event.SetMap("null");
  Pull(true);
  EXPECT_EQ(*S().GetConfig("kiosk_map"), "null");  // the cloud cleared the map: the kiosk follows
  EXPECT_EQ(notes, 3);
}

TEST_F(KioskMapTest, FailedFetchIsRetriedByTheNextPull) {
  // Only the first map request is dropped, so the retry gets a real answer.
  cloud.AddScript("GET", "/api/v1/events/ev-1/kiosk-map", fake::Script{std::nullopt, {}, fake::Fault::kDrop, 1});
  event.SetMap(R"({"a":1})");
  Pull(false);
  EXPECT_EQ(*S().GetConfig("kiosk_map"), "");
  Pull(false);  // the failed fetch cleared its stamp
  EXPECT_EQ(Requests(), 2u);
  EXPECT_EQ(*S().GetConfig("kiosk_map"), R"({"a":1})");
}

}  // namespace
}  // namespace manifesttest
