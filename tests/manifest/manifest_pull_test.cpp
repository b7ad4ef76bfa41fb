// Paging, deletions, full resynchronisation and refused rows of the manifest pull, against the fake
// cloud's generated event. The promise under test: a pull never removes on a partial list, and
// cursors move only when a pull succeeded, so a failed pull repeats work and never skips it.
#include "cloud/manifest_pull.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cloud/manifest_record.h"
#include "common/log.h"
#include "manifest_fixture.h"
#include "process.h"

namespace manifesttest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class ManifestPullTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    Make(3);
  }
  void Make(int page_size, int max_pages = 1000, cloud::ReachTiming reach = {}) {
    cloud::ManifestOptions o;
    o.page_size = page_size;
    o.max_pages = max_pages;
    o.reach = reach;
    o.page_timeout = std::chrono::seconds(30);
    cloud::ManifestHooks hooks;
    hooks.participants = [this] { ++participant_calls; };
    hooks.kiosk_config = [this](const std::string&) { ++config_calls; };
    pull = std::make_unique<cloud::ManifestPull>(S(), *client, o, hooks);
  }
  common::Result<int64_t> Pull(bool full = false) {
    std::stop_source stop;
    return pull->Pull(stop.get_token(), full, "ev-1", token);
  }
  int64_t Local() { return R().Int("SELECT count(*) FROM offline_participants WHERE event_id = 'ev-1'"); }
  bool Has(const std::string& id) {
    return R().Int("SELECT count(*) FROM offline_participants WHERE id = '" + id + "'") == 1;
  }
  // A participant that only this kiosk knows (the cloud no longer lists it).
  void AddStray() {
    ASSERT_TRUE(S().UpsertParticipants("ev-1", {db::testing::Person("stray", "QR-STRAY", "ev-1")}));
  }
  // A first full pull of `n` participants, then the request log cleared.
  void Synced(int n) {
    event.Generate(n);
    ASSERT_TRUE(Pull());
    cloud.ClearLog();
    event.Advance(std::chrono::minutes(10));
  }

  std::unique_ptr<cloud::ManifestPull> pull;
  int participant_calls = 0;
  int config_calls = 0;
};

TEST_F(ManifestPullTest, OnePage) {
  event.Generate(3);
  AddStray();
  Make(10);
  auto n = Pull();
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 4);  // 3 written, the stray removed
  EXPECT_EQ(Local(), 3);
  EXPECT_FALSE(Has("stray"));
  auto q = ManifestQueries();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0], (std::map<std::string, std::string>{{"limit", "10"}}));
  EXPECT_EQ(Config("manifest_cursor_ts"), fake::ManifestCloud::TimeText(1709287200LL * 1000000 + 2));
  EXPECT_FALSE(Config("manifest_deleted_cursor").empty());  // the server time of a full pull
  EXPECT_EQ(Config("event_name"), "Evento de Teste");
  EXPECT_EQ(Config("templates"), "{}");
  EXPECT_EQ(participant_calls, 1);
  // Fields arrive as the cloud wrote them; the participant's own event id is not used.
  auto p = S().GetParticipant("p-000002");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->EventID, "ev-1");
  EXPECT_EQ(p->CustomFields, R"({"cracha":"C2","versao":1})");
}

TEST_F(ManifestPullTest, ThreePagesCarryTheCursorsOfThePageBefore) {
  event.Generate(7);
  AddStray();
  auto n = Pull();
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 8);
  auto q = ManifestQueries();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].count("since"), 0u);
  const int64_t t0 = 1709287200LL * 1000000;
  EXPECT_EQ(q[1].at("since"), fake::ManifestCloud::TimeText(t0 + 2));  // not moved back
  EXPECT_EQ(q[1].at("after_id"), "p-000003");
  EXPECT_EQ(q[2].at("after_id"), "p-000006");
  for (const auto& page : q) EXPECT_EQ(page.count("deleted_since"), 0u);
  EXPECT_EQ(Local(), 7);
  EXPECT_FALSE(Has("stray"));
  EXPECT_EQ(Config("manifest_cursor_ts"), fake::ManifestCloud::TimeText(t0 + 6));
}

// A full pull that stops before its last page, however it stops, removes nothing, saves no cursor
// and fails as incomplete; what earlier pages wrote stays.
// An event whose ids, documents, e-mails and phones are random (the fake's seeded mode, as a
// real cloud's) pulls over several pages like the sequential one: every participant once, each
// found by its document and e-mail.
TEST_F(ManifestPullTest, RandomIdsPullWhole) {
  event.UseRandomLooks(42);
  event.Generate(25);
  Make(10);
  auto n = Pull();
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 25);
  EXPECT_EQ(Local(), 25);
  for (int i : {1, 13, 25}) {
    auto want = fake::ManifestCloud::Generated(i, 1, 42);
    const std::string id = want["id"];
    EXPECT_EQ(id.size(), 36u) << id;  // a UUID
    EXPECT_TRUE(Has(id));
    EXPECT_EQ(S().ResolveParticipantForEvent("ev-1", want["document"].get<std::string>()).value().ID, id);
    EXPECT_EQ(S().ResolveParticipantForEvent("ev-1", want["email"].get<std::string>()).value().ID, id);
  }
  EXPECT_NE(fake::ManifestCloud::Generated(1, 1, 42)["id"], fake::ManifestCloud::Generated(1, 1, 43)["id"]);
}

TEST_F(ManifestPullTest, FullPullStoppedAtPageTwo) {
  struct Case {
    const char* name;
    fake::Script script;
  } cases[] = {
      {"500", fake::Script{fake::Reply::Error(500, "falha interna"), {}, fake::Fault::kNone, 1}},
      {"dropped", fake::Script{std::nullopt, {}, fake::Fault::kDrop, 1}},
      {"truncated", fake::Script{std::nullopt, {}, fake::Fault::kTruncate, 1}},
      {"not json", fake::Script{std::nullopt, {}, fake::Fault::kInvalidJSON, 1}},
      {"refused", fake::Script{fake::Reply::JSON({{"success", false}, {"error", "evento fechado"}}), {}, fake::Fault::kNone, 1}},
  };
  event.Generate(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(R().Exec("DELETE FROM offline_participants; DELETE FROM agent_config WHERE key LIKE 'manifest_%'"), "");
    AddStray();
    event.FailRequest(2, c.script);
    auto n = Pull();
    ASSERT_FALSE(n);
    EXPECT_THAT(n.error().Text(), HasSubstr("manifesto incompleto: "));
    EXPECT_TRUE(Has("stray"));
    EXPECT_TRUE(Has("p-000001"));  // page one stays
    EXPECT_FALSE(Has("p-000004"));
    EXPECT_EQ(Config("manifest_cursor_ts"), "");
    EXPECT_EQ(Config("manifest_deleted_cursor"), "");
  }
  // Without any page (offline, say) the plain cause comes back, and nothing is removed either.
  event.FailRequest(1, fake::Script{fake::Reply::Error(500, "falha interna"), {}, fake::Fault::kNone, 1});
  auto none = Pull();
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Text(), StartsWith("erro da API central (HTTP 500)"));
  EXPECT_TRUE(Has("stray"));
  // The next pull succeeds and finishes the work.
  ASSERT_TRUE(Pull());
  EXPECT_FALSE(Has("stray"));
  EXPECT_EQ(Local(), 7);
}

TEST_F(ManifestPullTest, FailedIncrementalPullKeepsTheOldCursorAndRepeats) {
  Synced(4);
  const std::string before = Config("manifest_cursor_ts");
  event.TouchAll();  // 4 changes: two pages
  event.FailRequest(2, fake::Script{fake::Reply::Error(503, "ocupado"), {}, fake::Fault::kNone, 1});
  auto n = Pull();
  ASSERT_FALSE(n);
  EXPECT_THAT(n.error().Text(), HasSubstr("HTTP 503"));
  EXPECT_EQ(Config("manifest_cursor_ts"), before);
  // The retry starts again from the same stored cursor and sees every change; the first page's
  // three, stored by the failed pull, come as stored and are not written again.
  auto again = Pull();
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, 1);
  EXPECT_EQ(R().Int("SELECT count(*) FROM offline_participants WHERE job_title = 'Cargo versão 2'"), 4);
  auto q = ManifestQueries();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].at("since"), q[2].at("since"));
  EXPECT_NE(Config("manifest_cursor_ts"), before);
}

TEST_F(ManifestPullTest, CursorIsMovedBackAndUnreadableCursorMeansFull) {
  Synced(2);
  ASSERT_TRUE(S().SaveConfig("manifest_cursor_ts", "2024-03-01T12:00:00.5Z"));
  Make(3);  // a new run: its first pull reaches back the whole overlap
  ASSERT_TRUE(Pull());
  EXPECT_EQ(ManifestQueries().back().at("since"), "2024-03-01T11:55:00.500Z");
  cloud.ClearLog();
  AddStray();
  ASSERT_TRUE(S().SaveConfig("manifest_cursor_ts", "não é data"));
  ASSERT_TRUE(Pull());
  EXPECT_EQ(ManifestQueries().front().count("since"), 0u);
  EXPECT_FALSE(Has("stray"));  // a full pull prunes
}

// An event written at once, long before the cloud's clock, and then left alone is not served
// again, not even by pulls that reach back the whole overlap (here every pull does): the overlap
// is counted back from the cloud's clock at the last pull. A change made after that pull arrives
// with the next one, and so does one the cloud stored 4 minutes late; rows served again inside
// the overlap, as stored, are neither written nor announced.
TEST_F(ManifestPullTest, IdleEventIsNotServedAgain) {
  Make(500, 1000, {.wide = std::chrono::minutes(5), .wide_every = {}});
  for (int batch = 0; batch < 4; ++batch) {  // 2,000 participants written within one minute
    event.Generate(500, 1 + batch * 500);
    event.Advance(std::chrono::seconds(15));
  }
  event.Advance(std::chrono::minutes(10));
  auto first = Pull();
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_EQ(*first, 2000);
  ASSERT_EQ(event.RowsServed(), 2000);
  EXPECT_EQ(participant_calls, 1);
  auto served = [&, before = event.RowsServed()]() mutable {
    const int64_t now = event.RowsServed(), n = now - before;
    before = now;
    return n;
  };
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("idle pull " + std::to_string(cycle));
    auto n = Pull();
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, 0);
    EXPECT_EQ(served(), 0);
  }
  EXPECT_EQ(participant_calls, 1);

  auto changed = fake::ManifestCloud::Generated(7, 2);
  event.Put(changed);
  auto late = fake::ManifestCloud::Generated(8, 2);
  late["name"] = "Gravado com atraso";
  event.Advance(std::chrono::seconds(30));
  ASSERT_EQ(*Pull(), 1);
  EXPECT_EQ(served(), 1);
  EXPECT_EQ(S().GetParticipant("p-000007")->JobTitle, "Cargo versão 2");
  event.Put(late, std::chrono::minutes(4));  // stored now, dated 4 minutes before the cloud's clock
  ASSERT_EQ(*Pull(), 1);
  EXPECT_EQ(S().GetParticipant("p-000008")->Name, "Gravado com atraso");
  EXPECT_EQ(participant_calls, 3);
  // Both changes lie within the overlap of the cloud's clock: they come again, as stored.
  served();
  ASSERT_EQ(*Pull(), 0);
  EXPECT_EQ(served(), 2);
  EXPECT_EQ(participant_calls, 3);

  // The deletions' cursor follows the same rule: never counted back from before the clock.
  const std::string clock = Config("manifest_server_time");
  ASSERT_FALSE(clock.empty());
  ASSERT_TRUE(S().SaveConfig("manifest_deleted_cursor", "2024-03-01T09:00:00Z"));
  cloud.ClearLog();
  ASSERT_TRUE(Pull());
  EXPECT_EQ(ManifestQueries().front().at("deleted_since"), cloud::CursorForQuery(clock, "", std::chrono::minutes(5)));
  EXPECT_EQ(ManifestQueries().front().at("since"), cloud::CursorForQuery(clock, "", std::chrono::minutes(5)));
}

// A first pull into an empty table goes without the lookup indexes until its last transaction.
// Meanwhile a look-up by document still finds a row that an earlier page stored (reading the
// whole table); afterwards every index is back.
TEST_F(ManifestPullTest, LookUpByDocumentDuringAFirstPull) {
  const auto index = [&](const char* name) {
    return R().Int(std::string("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = '") + name + "'");
  };
  event.UseRandomLooks(7);
  event.Generate(30);
  Make(10);
  // The second page's request is held until the look-up is done.
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, release = false;
  cloud.OnRequest("GET", "/api/v1/events/ev-1/manifest", [&](const fake::Request& r) {
    if (!r.params.contains("after_id")) return;
    std::unique_lock lock(mu);
    if (held) return;
    held = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
  });
  common::Result<int64_t> pulled = 0;
  std::thread puller([&] { pulled = Pull(); });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
  }
  const auto first = fake::ManifestCloud::Generated(1, 1, 7);
  const std::string document = first["document"];
  common::Result<db::ParticipantRecord> found = std::unexpected(common::Error("ainda não"));
  // Page one is committed within the pull's commit bound while page two is held.
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        found = S().ResolveParticipantForEvent("ev-1", document);
        return found.has_value();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(index("idx_part_doc"), 0);    // read without its index
  EXPECT_EQ(index("idx_part_qrnorm"), 1);  // a scanned badge keeps its index
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  puller.join();
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(found->ID, first["id"].get<std::string>());
  ASSERT_TRUE(pulled) << pulled.error().Text();
  EXPECT_EQ(*pulled, 30);
  for (const char* name : {"idx_part_event", "idx_part_doc", "idx_part_digits", "idx_part_email", "idx_part_phone",
                           "idx_part_checked_in", "idx_part_qrnorm"})
    EXPECT_EQ(index(name), 1) << name;
  EXPECT_EQ(R().One("PRAGMA integrity_check"), "ok");
}

TEST_F(ManifestPullTest, IncrementalDeletionsComeFirstAndCount) {
  Synced(5);
  event.Delete("p-000002");
  event.Delete("p-000004");
  // Deleted and created again under the same id: listed as deleted and on the page. Only
  // deleting before writing keeps it.
  event.Delete("p-000003");
  event.Put(fake::ManifestCloud::Generated(3, 2));
  event.Put(fake::ManifestCloud::Generated(9, 1));
  auto n = Pull();
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_FALSE(Has("p-000002"));
  EXPECT_FALSE(Has("p-000004"));
  EXPECT_TRUE(Has("p-000003"));
  EXPECT_TRUE(Has("p-000009"));
  // Every remaining row changed within the 5 min overlap, so all come again; the two that come
  // as stored are not written: 2 written, 3 removed.
  EXPECT_EQ(Local(), 4);
  EXPECT_EQ(*n, 2 + 3);
  auto q = ManifestQueries();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].count("deleted_since"), 1u);
  EXPECT_EQ(q[1].count("deleted_since"), 0u);  // first page only
  EXPECT_EQ(q[0].count("since"), 1u);
}

TEST_F(ManifestPullTest, FullResyncRunsAFullPullInTheSameCall) {
  Synced(3);
  AddStray();
  event.RequestFullResync();
  common::LogCapture log;
  auto n = Pull();
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_TRUE(log.Contains("[Sync] Exclusão em massa na nuvem: conferindo a lista inteira de participantes."));
  auto q = ManifestQueries();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].count("since"), 1u);
  EXPECT_EQ(q[1].count("since"), 0u);
  EXPECT_FALSE(Has("stray"));
  EXPECT_EQ(*n, 1);  // the overlap and the full pull re-send 3 as stored (not written); 1 removed

  // On a pull that was already full, the flag changes nothing.
  cloud.ClearLog();
  event.RequestFullResync();
  ASSERT_TRUE(Pull(/*full=*/true));
  EXPECT_EQ(ManifestQueries().size(), 1u);
}

TEST_F(ManifestPullTest, RefusedRowIsLoggedAndThePullSucceeds) {
  auto a = fake::ManifestCloud::Generated(1, 1);
  auto b = fake::ManifestCloud::Generated(2, 1);
  b["qr_code"] = a["qr_code"];  // the same QR code twice on one page
  event.Put(a);
  event.Put(b);
  event.Generate(1, 3);
  common::LogCapture log;
  auto n = Pull();
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 2);
  EXPECT_TRUE(log.Contains("[Sync] ⚠️ 1 participante(s) não puderam ser gravados (ex.: "));
  EXPECT_TRUE(Has("p-000001"));
  EXPECT_FALSE(Has("p-000002"));
  EXPECT_FALSE(Config("manifest_cursor_ts").empty());
}

TEST_F(ManifestPullTest, PageLimitWithMorePagesRemovesNothing) {
  Make(3, /*max_pages=*/5);
  event.Generate(2);
  event.SetEndless(true);
  AddStray();
  auto n = Pull();
  ASSERT_FALSE(n);
  EXPECT_THAT(n.error().Text(), HasSubstr("manifesto incompleto"));
  EXPECT_EQ(ManifestQueries().size(), 5u);
  EXPECT_TRUE(Has("stray"));
  EXPECT_EQ(Config("manifest_cursor_ts"), "");
}

// A page that says more pages follow but carries no cursor is an invalid answer, wherever it
// comes: the pull fails, removes nothing and keeps the cursors; it is logged once while the
// cloud keeps answering so; the next sound answer finishes the work.
TEST_F(ManifestPullTest, MorePagesWithoutACursorFailsAndRemovesNothing) {
  const fake::Script contradictory{fake::Reply::JSON({{"success", true},
                                                      {"data", {{"participants", nlohmann::json::array()},
                                                                {"has_more", true},
                                                                {"cursor_ts", ""},
                                                                {"cursor_id", ""}}}}),
                                   {}, fake::Fault::kNone, 1};
  const std::string logged = "[Sync] ⚠️ A nuvem anunciou mais páginas do manifesto sem informar o cursor";
  struct Case {
    const char* name;
    int request;  // the manifest request answered so
    bool full;
    const char* error;
  } cases[] = {
      {"full, first page", 1, true, "manifesto inválido: a nuvem anunciou mais páginas sem informar o cursor"},
      {"full, second page", 2, true, "manifesto incompleto: manifesto inválido: a nuvem anunciou mais páginas sem informar o cursor"},
      {"incremental, second page", 2, false, "manifesto inválido: a nuvem anunciou mais páginas sem informar o cursor"},
  };
  Synced(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddStray();
    event.TouchAll();
    const std::string cursor = Config("manifest_cursor_ts");
    const std::string deleted = Config("manifest_deleted_cursor");
    common::LogCapture cap;
    for (int i = 0; i < 3; i++) {
      event.FailRequest(c.request, contradictory);
      auto n = Pull(c.full);
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().Text(), c.error);
      EXPECT_TRUE(Has("stray"));
      EXPECT_EQ(Local(), 8);
      EXPECT_EQ(Config("manifest_cursor_ts"), cursor);
      EXPECT_EQ(Config("manifest_deleted_cursor"), deleted);
    }
    size_t lines = 0;
    for (size_t at = cap.Text().find(logged); at != std::string::npos; at = cap.Text().find(logged, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << cap.Text();
    ASSERT_TRUE(Pull(true));
    EXPECT_FALSE(Has("stray"));
    EXPECT_EQ(Local(), 7);
  }
}

TEST_F(ManifestPullTest, FirstPageStoresTemplatesAndEventInfo) {
  event.Generate(4);
  event.SetTemplates("^XA^FDpadrão^XZ", {{{"category", " VIP "}, {"zpl", "^XA^FDvip^XZ"}},
                                         {{"category", "vip"}, {"zpl", "^XA^FDvip2^XZ"}},
                                         {{"category", "Imprensa"}, {"zpl", ""}}});
  event.SetEventInfo("Congresso", "");
  ASSERT_TRUE(Pull());
  EXPECT_EQ(Config("zpl_template"), "^XA^FDpadrão^XZ");
  EXPECT_EQ(Config("templates"), R"({"vip":"^XA^FDvip2^XZ"})");
  EXPECT_EQ(Config("event_name"), "Congresso");
  EXPECT_EQ(Config("event_location"), "");
  event.SetTemplates("", nlohmann::json::array());
  ASSERT_TRUE(Pull());
  EXPECT_EQ(Config("zpl_template"), "^XA^FDpadrão^XZ");  // never cleared
  EXPECT_EQ(Config("templates"), "{}");
}

TEST_F(ManifestPullTest, NoEventNoRequest) {
  std::stop_source stop;
  auto n = pull->Pull(stop.get_token(), false, "", token);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  EXPECT_TRUE(cloud.Requests().empty());
}

}  // namespace
}  // namespace manifesttest
