// The status the kiosk page polls: its members, when the kiosk counts as paired, the printer state
// reused for 20 s and probed after, a printer that is off, and an answer even when the store fails.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include "api_harness.h"
#include "fake_printer.h"
#include "fake_updater.h"
#include "process.h"

namespace apitest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(Status, CarriesEveryMember) {
  FakeUpdater updater;
  Harness h("127.0.0.1", [&](api::Deps& d) { d.Updater = &updater; });
  ASSERT_TRUE(h.store().SaveConfig("event_name", "Feira <B>").has_value());
  ASSERT_TRUE(h.store().SaveConfig("onboarding_completed", "true").has_value());
  ASSERT_TRUE(h.store().SaveConfig("hostname", "Balcão Sul").has_value());
  h.AddParticipant("p-1", "Ana", "QR-1");
  Answer a = h.Get("/api/v1/status");
  ASSERT_EQ(a.status, 200) << a.body;
  const json& s = a.json;
  EXPECT_EQ(s["success"], true);
  EXPECT_EQ(s["status"], "online");
  EXPECT_EQ(s["hostname"], "Balcão Sul");
  // The hostname saved in the store is what the server itself reports as well, not only what the
  // status answer shows.
  EXPECT_EQ(h.server().Hostname(), "Balcão Sul");
  EXPECT_EQ(s["event_id"], "ev1");
  EXPECT_EQ(s["event_name"], "Feira <B>");
  EXPECT_NE(a.body.find("Feira \\u003cB\\u003e"), std::string::npos);
  // Values this test never saves, such as event_id and version, are the ones the harness starts
  // with; endpoint_id starts empty.
  EXPECT_EQ(s["endpoint_id"], "");
  EXPECT_EQ(s["event_location"], "");
  EXPECT_EQ(s["cloud_url"], "http://127.0.0.1:9");
  // Not paired, because endpoint_id is empty: pairing needs both identifiers, as the next test
  // checks case by case.
  EXPECT_EQ(s["paired"], false);
  EXPECT_EQ(s["onboarding_completed"], true);
  EXPECT_EQ(s["store_managed"], false);
  EXPECT_EQ(s["totem_mode"], "self_service");
  EXPECT_EQ(s["version"], "9.9.9");
  EXPECT_EQ(s["update"], json(updater.Status()));
  // No USB monitor is given to the harness, so the usb member reports it as disabled, with no
  // printers and sequence 0.
  EXPECT_EQ(s["usb"], json({{"monitor", "disabled"}, {"printers", json::array()}, {"seq", 0}}));
  // Every counter must be an integer under stats; a few of them also appear at the top level with
  // the same values.
  for (const char* k : {"total_participants", "total_checked_in", "pending_registrations", "registration_errors",
                        "pending_sync", "sync_rejected", "jobs_queued", "jobs_printing", "jobs_failed"})
    EXPECT_TRUE(s["stats"][k].is_number_integer()) << k;
  EXPECT_EQ(s["stats"]["total_participants"], 1);
  EXPECT_EQ(s["total_participants"], 1);
  EXPECT_EQ(s["total_checked_in"], 0);
  EXPECT_EQ(s["pending_sync"], 0);
  for (const char* k : {"online", "running", "last_cycle_at", "last_success_at", "consecutive_failures", "total_pushed",
                        "last_pulled", "unauthorized"})
    EXPECT_TRUE(s["sync"].contains(k)) << k;
  const json& p = s["printer"];
  EXPECT_EQ(p["name"], "Zebra");
  EXPECT_EQ(s["default_printer"], "Zebra");
  EXPECT_TRUE(p["ready"].is_boolean());
  EXPECT_TRUE(p["problem"].is_string());
  EXPECT_TRUE(p.contains("hardware"));
  // checked_at must be UTC ending in Z with optional fractional seconds, while time may carry a
  // numeric offset instead of Z.
  EXPECT_TRUE(RE2::FullMatch(p["checked_at"].get<std::string>(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)"))
      << p["checked_at"];
  EXPECT_TRUE(RE2::FullMatch(s["time"].get<std::string>(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))
      << s["time"];
  // The update route wraps the same updater status with an enabled flag.
  EXPECT_EQ(h.Get("/api/v1/update/status").json, json({{"enabled", true}, {"status", json(updater.Status())}}));
}

TEST(Status, PairedOnlyWithBothIdentifiers) {
  struct Case {
    std::string endpoint, event;
    bool paired;
  };
  // Each case saves both keys before reading, so an empty string overwrites the value left by the
  // previous case.
  const Case cases[] = {{"", "", false}, {"ep-1", "", false}, {"", "ev1", false}, {"ep-1", "ev1", true}};
  Harness h;
  // Whatever the cloud state says: credentials in memory do not make a kiosk paired.
  h.syncer().UseCredentials({"ep-x", "tn", "ev-x", "token"});
  for (const auto& c : cases) {
    ASSERT_TRUE(h.store().SaveConfig("endpoint_id", c.endpoint).has_value());
    ASSERT_TRUE(h.store().SaveConfig("event_id", c.event).has_value());
    EXPECT_EQ(h.Get("/api/v1/status").json["paired"], c.paired) << c.endpoint << "/" << c.event;
    // Bootstrap is called with no agent key header and must report the same paired value as the
    // status route.
    EXPECT_EQ(Call(h.port(), "GET", "/api/v1/bootstrap", "", {}).json["paired"], c.paired);
  }
}

TEST(Status, APrinterStateYoungerThanItsFreshnessIsReusedThenProbedAgain) {
  fakes::FakePrinter printer;
  // A new harness is built for each freshness value, and both share the one fake printer.
  for (auto fresh : {std::chrono::milliseconds(20000), std::chrono::milliseconds(0)}) {
    Harness h("127.0.0.1", [&](api::Deps& d) { d.timing.state_fresh = fresh; });
    h.server().deps().Printers->SetDefaultPrinter(printer.Target());
    json first = h.Get("/api/v1/status").json["printer"];
    EXPECT_EQ(first["name"], printer.Target());
    EXPECT_EQ(first["ready"], true) << first.dump();
    EXPECT_EQ(first["problem"], "");
    if (fresh.count() > 0) {
      // With 20 s freshness, two more calls within that window return the first checked_at
      // unchanged: the cached state is reused, not probed again.
      EXPECT_EQ(h.Get("/api/v1/status").json["printer"]["checked_at"], first["checked_at"]);
      EXPECT_EQ(h.Get("/api/v1/status").json["printer"]["checked_at"], first["checked_at"]);
    } else {
      // Every call probes: a later answer carries a later check.
      EXPECT_TRUE(testsupport::WaitFor(
          [&] { return h.Get("/api/v1/status").json["printer"]["checked_at"] != first["checked_at"]; }, 10s));
    }
  }
}

TEST(Status, APrinterThatIsOffIsNotReady) {
  // Nothing listens on a port just found free, so the probe cannot connect.
  const std::string target = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  Harness h;
  h.server().deps().Printers->SetDefaultPrinter(target);
  Answer a = h.Get("/api/v1/status");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.json["printer"]["name"], target);
  EXPECT_EQ(a.json["printer"]["ready"], false);
  EXPECT_NE(a.json["printer"]["problem"], "");
  // hardware is null when the printer could not be reached.
  EXPECT_TRUE(a.json["printer"]["hardware"].is_null());
  EXPECT_EQ(a.json["default_printer"], target);
  // The printers list reports the same target in its first state.
  EXPECT_EQ(h.Get("/api/v1/printers").json["states"][0]["printer"], target);
}

TEST(Status, AnswersWhenTheStoreFails) {
  Harness h;
  h.AddParticipant("p-1", "Ana", "QR-1");
  // After Close the store cannot answer. The status is still 200 with success, the counter falls
  // back to 0 though one participant was added, and paired is false.
  h.store().Close();
  Answer a = h.Get("/api/v1/status");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["success"], true);
  EXPECT_EQ(a.json["stats"]["total_participants"], 0);
  EXPECT_EQ(a.json["paired"], false);
}

}  // namespace
}  // namespace apitest
