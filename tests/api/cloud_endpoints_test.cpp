// The endpoints that act on the kiosk's link with the cloud, against the fake cloud: sync and the
// re-sending of rejected check-ins, the cloud discovery's fallback candidates, pairing hints and
// a pairing cut short by shutdown, and the update endpoints with and without an updater.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "api_harness.h"
#include "cloud/cloud_trust.h"
#include "cloud/manifest_pull.h"
#include "fake_cloud.h"
#include "fake_cloud_manifest.h"
#include "fake_cloud_pairing.h"
#include "fake_updater.h"
#include "process.h"

namespace apitest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The environment variable set for one scope.
class EnvVar {
 public:
  // Only the pointer is kept, so `name` must outlive the object; the string literals passed here
  // do. An existing value is overwritten, and the variable is unset when the scope ends.
  EnvVar(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~EnvVar() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// A loopback URL on a port taken from testsupport::FreePort. The tests use it as a cloud address
// that nobody answers.
std::string DeadURL() { return "http://127.0.0.1:" + std::to_string(testsupport::FreePort()); }

// An agent API whose synchroniser talks to a fake cloud with an event of `participants`.
struct CloudRig {
  // The members are built in declaration order: `pairing` and `manifest` take `cloud`, so `cloud`
  // is declared first. The tweak runs after `local_clouds` is cleared, so a test can still add
  // entries there. The fake's participants are generated before the syncer is pointed at the fake.
  explicit CloudRig(int participants = 0, std::function<void(api::Deps&)> tweak = {})
      : pairing(cloud), manifest(cloud, "ev1"), h("127.0.0.1", [tweak](api::Deps& d) {
          d.pairing.local_clouds.clear();  // never this computer's development ports
          if (tweak) tweak(d);
        }) {
    manifest.Generate(participants);
    cloud::NameCloudURL(cloud.URL(), cloud::NamedBy::kSettings);  // the kiosk's own cloud
    h.syncer().SetCloudURL(cloud.URL());
    // The returned pull is held in `pull` for as long as the rig lives.
    pull = cloud::InstallManifestPull(h.syncer());
  }
  // Saves the endpoint id and a one-hour token to the store, then hands the same credentials to
  // the syncer. An ASSERT failing here returns only from Pair, not from the calling test.
  void Pair() {
    token = cloud.IssueToken(std::chrono::hours(1));
    ASSERT_TRUE(h.store().SaveConfigs({{"endpoint_id", "ep-1"}, {"token", token}}).has_value());
    h.syncer().UseCredentials({"ep-1", "tn-1", "ev1", token});
  }

  fake::FakeCloud cloud;
  fake::PairingCloud pairing;
  fake::ManifestCloud manifest;
  // Built after the fakes, so it is destroyed before them and the server shuts down while the fake
  // cloud still answers.
  Harness h;
  std::shared_ptr<cloud::ManifestPull> pull;
  std::string token;
};

// Covers three states. Unpaired gives 502 with a count of 0. Paired, a full sync pulls all 12. A
// failing cloud gives 502 but still reports the 12 already held.
TEST(Sync, UnpairedPairedAndFailingAnswersCarryTheCounts) {
  CloudRig rig(12);
  Answer a = rig.h.Post("/api/v1/sync", {{"full", true}});
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.json["success"], false);
  EXPECT_EQ(a.json["error"], "totem ainda não foi pareado com um evento");
  EXPECT_EQ(a.json["total_participants"], 0);

  rig.Pair();
  a = rig.h.Post("/api/v1/sync", {{"full", true}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["success"], true);
  EXPECT_EQ(a.json["message"], "Sincronização executada com sucesso");
  EXPECT_EQ(a.json["stats"]["total_participants"], 12);
  EXPECT_EQ(a.json["total_participants"], 12);
  EXPECT_EQ(a.json["sync"]["last_pulled"], 12);

  // The manifest fake answers with a scripted HTTP 500. The error text must name that status, and
  // the answer carries no "message".
  rig.manifest.FailRequest(1, fake::Script{fake::Reply::Error(500, "banco da nuvem fora do ar")});
  a = rig.h.Post("/api/v1/sync", json::object());
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.json["success"], false);
  EXPECT_NE(a.json["error"].get<std::string>().find("HTTP 500"), std::string::npos) << a.body;
  EXPECT_EQ(a.json["total_participants"], 12);
  EXPECT_FALSE(a.json.contains("message"));
  // A "full" that is not a boolean is refused with 400 before any sync runs.
  EXPECT_EQ(rig.h.Post("/api/v1/sync", {{"full", "sim"}}).status, 400);
}

// A manifest page that says more pages follow but gives no cursor ends nothing: the full sync
// fails, the kiosk keeps every participant and still finds them, and the next sync completes.
TEST(Sync, ContradictoryManifestPageLeavesTheParticipants) {
  CloudRig rig(300);
  rig.Pair();
  ASSERT_EQ(rig.h.Post("/api/v1/sync", {{"full", true}}).status, 200);
  ASSERT_EQ(rig.h.Get("/api/v1/status").json["total_participants"], 300);
  // The scripted page says has_more is true but leaves both cursor fields empty.
  rig.manifest.FailRequest(1, fake::Script{fake::Reply::JSON({{"success", true},
                                                              {"data", {{"participants", json::array()},
                                                                        {"has_more", true},
                                                                        {"cursor_ts", ""},
                                                                        {"cursor_id", ""}}}})});
  Answer a = rig.h.Post("/api/v1/sync", {{"full", true}});
  EXPECT_EQ(a.status, 502) << a.body;
  EXPECT_NE(a.json.value("error", "").find("manifesto inválido: a nuvem anunciou mais páginas sem informar o cursor"),
            std::string::npos) << a.body;
  // The failed sync must not drop what the earlier full sync stored.
  EXPECT_EQ(a.json["total_participants"], 300);
  // A preview of a pulled code still succeeds, so the participants remain searchable and not just
  // counted.
  Answer found = rig.h.Post("/api/v1/checkin/preview", {{"code", "QR-000300"}});
  EXPECT_EQ(found.status, 200) << found.body;
  // With no failure scripted, the next full sync completes with the same 300.
  a = rig.h.Post("/api/v1/sync", {{"full", true}});
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["total_participants"], 300);
}

// A check-in the cloud rejects is counted by sync. Retrying requeues it once, and a second retry
// finds nothing left to requeue. After one more sync, the cloud has seen the check-in twice.
TEST(Sync, RejectedCheckinsAreSentAgain) {
  CloudRig rig(2);
  rig.Pair();
  ASSERT_EQ(rig.h.Post("/api/v1/sync", {{"full", true}}).status, 200);
  // auto_print false keeps printing out of this test.
  Answer in = rig.h.Post("/api/v1/checkin", {{"code", "QR-000001"}, {"auto_print", false}});
  ASSERT_EQ(in.status, 200) << in.body;
  const std::string id = in.json["checkin_id"];
  rig.cloud.RejectCheckin(id, "participante bloqueado");
  Answer s = rig.h.Post("/api/v1/sync", json::object());
  EXPECT_EQ(s.json["stats"]["sync_rejected"], 1) << s.body;

  Answer r = rig.h.Post("/api/v1/sync/retry-rejected", json::object());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json, json({{"success", true}, {"requeued", 1}}));
  // The requeued check-in shows up as pending again.
  EXPECT_EQ(rig.h.Get("/api/v1/status").json["pending_sync"], 1);
  EXPECT_EQ(rig.h.Post("/api/v1/sync/retry-rejected", json::object()).json["requeued"], 0);
  rig.h.Post("/api/v1/sync", json::object());
  size_t sent = 0;
  // Counts the sync posts that carry this check-in's id: the first from the sync after the
  // check-in, the second from the sync after the retry.
  for (const auto& req : rig.cloud.Requests("POST", "/api/v1/sync/checkin"))
    if (req.body.find(id) != std::string::npos) ++sent;
  EXPECT_EQ(sent, 2u);  // sent again after the retry
}

// The clouds suggested here are the operator's (named as the operator names one), but for those
// that may not receive the kiosk's token.
TEST(CloudDiscover, FallbackProbesTheTrustedSuggestionsInOrder) {
  // `a` and `b` answer. `dead` is named but unreachable. `unnamed` is never named, so it must
  // never be probed.
  fake::FakeCloud a, b, unnamed;
  const std::string dead = DeadURL();
  for (const auto& url : {a.URL(), b.URL(), dead}) cloud::NameCloudURL(url, cloud::NamedBy::kSettings);
  struct Case {
    std::string what;
    bool discovery_off;
    json body;
    std::string header;
    std::string found;  // "" = nothing answers
  };
  const Case cases[] = {
      {"dead body URL, then a candidate", true, {{"cloud_url", dead}, {"candidates", {b.URL()}}}, "", b.URL()},
      {"header before the candidates", true, {{"cloud_url", dead}, {"candidates", {a.URL()}}}, b.URL(), b.URL()},
      {"untrusted suggestions are never probed", true,
       {{"candidates", {"https://painel.exemplo.com", "http://exemplo.com", unnamed.URL(), a.URL() + "/"}}}, "", a.URL()},
      {"discovery on: its nodes fail, the fallback answers", false, {{"candidates", {a.URL()}}}, "", a.URL()},
  };
  // Each case gets a fresh rig whose syncer points at a dead URL, so any URL found comes from the
  // endpoint's search.
  for (const auto& c : cases) {
    CloudRig rig;
    rig.h.syncer().SetCloudURL(DeadURL());
    // Clearing the logs lets the Count below see only this case's requests.
    a.ClearLog();
    b.ClearLog();
    // The optional ties the variable to one iteration. The padded, upper-case " OFF " must still
    // switch discovery off.
    std::optional<EnvVar> off;
    if (c.discovery_off) off.emplace("QUILLORA_DISCOVERY", " OFF ");
    std::map<std::string, std::string> headers = {{"X-Agent-Key", kKey}};
    if (!c.header.empty()) headers["X-Quillora-Cloud-URL"] = c.header;
    // Call is used instead of Post so the cloud URL header can be sent along with the agent key.
    Answer r = Call(rig.h.port(), "POST", "/api/v1/cloud/discover", c.body.dump(), headers);
    ASSERT_EQ(r.status, 200) << c.what << r.body;
    EXPECT_EQ(r.json["success"], true);
    EXPECT_EQ(r.json["reachable"], true) << c.what << r.body;
    EXPECT_EQ(r.json["cloud_url"], c.found) << c.what;
    EXPECT_TRUE(r.json["latency_ms"].is_number_integer());
    EXPECT_EQ(r.json["nodes"], json::array());
    // The URL found becomes the syncer's cloud and is also saved as central_url.
    EXPECT_EQ(rig.h.syncer().CloudURL(), c.found) << c.what;
    EXPECT_EQ(rig.h.store().GetConfig("central_url").value_or(""), c.found) << c.what;
    // In the first two cases `b` is found. When `b` came from the header, `a` was a candidate and
    // must not have been asked for /health.
    if (c.found == b.URL()) {
      EXPECT_EQ(a.Count("GET", "/health"), 0u) << c.what;
    }
  }
  // Being listed among the candidates never made `unnamed` trusted.
  EXPECT_TRUE(unnamed.Requests().empty());
}

// A suggestion that may not receive the kiosk's token is refused and changes nothing; one that may
// is kept for when the network is back.
TEST(CloudDiscover, NothingAnsweringKeepsATrustedBodyURLForLater) {
  // "False" switches discovery off for the whole test.
  EnvVar off("QUILLORA_DISCOVERY", "False");
  for (bool trusted : {true, false}) {
    CloudRig rig;
    // Both URLs are dead when trusted. The untrusted one is a public host over plain http.
    const std::string before = DeadURL(), asked = trusted ? DeadURL() : "http://exemplo.com.br";
    cloud::NameCloudURL(before, cloud::NamedBy::kSettings);
    if (trusted) cloud::NameCloudURL(asked, cloud::NamedBy::kSettings);
    rig.h.syncer().SetCloudURL(before);
    const std::string savedBefore = rig.h.store().GetConfig("central_url").value_or("");
    Answer r = rig.h.Post("/api/v1/cloud/discover", {{"cloud_url", asked}});
    // The refusal names the current cloud and leaves both the syncer and the saved URL as they
    // were.
    if (!trusted) {
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(r.json["error"], "A nuvem http://exemplo.com.br não pode receber a credencial do totem: ela não foi "
                                 "indicada pelo operador nem é uma nuvem oficial em https. O totem continua em " +
                                     before + ".");
      EXPECT_EQ(rig.h.syncer().CloudURL(), before);
      EXPECT_EQ(rig.h.store().GetConfig("central_url").value_or(""), savedBefore);
      continue;
    }
    // A trusted but unreachable URL is answered 200 with reachable false, and is saved for
    // reconnecting later.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["reachable"], false);
    EXPECT_EQ(r.json["nodes"], json::array());
    EXPECT_EQ(r.json["message"], "Nó ainda inacessível; URL salva para conexão automática quando a rede voltar.");
    EXPECT_EQ(r.json["cloud_url"], asked);
    EXPECT_EQ(rig.h.store().GetConfig("central_url").value_or(""), asked);
  }
  CloudRig rig;
  // "candidates" must be an array; a string is refused with 400.
  EXPECT_EQ(rig.h.Post("/api/v1/cloud/discover", {{"candidates", "x"}}).status, 400);
}

TEST(Pair, RefusalsChangeNothingAndUntrustedHintsAreIgnored) {
  CloudRig rig;
  const std::string before = rig.h.server().Hostname();
  // A code of only whitespace counts as missing, and the hostname sent with it is neither applied
  // nor saved.
  Answer blank = rig.h.Post("/api/v1/pair", {{"pairing_code", " \t "}, {"hostname", "Novo Nome"}});
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.json["error"], "pairing_code é obrigatório");
  EXPECT_EQ(rig.h.server().Hostname(), before);
  // Using "?" as the fallback means the check expects a stored empty value, not a missing key.
  EXPECT_EQ(rig.h.store().GetConfig("hostname").value_or("?"), "");

  // The hint points at a public host over plain http: the pairing goes to the current cloud.
  Answer refused = rig.h.Post("/api/v1/pair", {{"pairing_code", "999"}, {"cloud_url", "http://exemplo.com.br"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json["error"], "pareamento rejeitado: código inválido ou expirado");
  EXPECT_EQ(rig.h.syncer().CloudURL(), rig.cloud.URL());
  // Code 999 was never added to the fake, so the single pairing request that reached the current
  // cloud is rejected.
  EXPECT_EQ(rig.cloud.Count("POST", "/api/v1/sync/pairing"), 1u);
  EXPECT_EQ(rig.h.store().GetConfig("token").value_or("?"), "");
  EXPECT_EQ(rig.h.store().GetConfig("onboarding_completed").value_or("?"), "");
}

// The fake cloud holds the pairing request for up to 60s. Shutdown must end it within 15s, and the
// pairing must answer with a network error.
TEST(Pair, ShutdownEndsAPairingTheCloudHoldsUp) {
  CloudRig rig;
  rig.pairing.AddCode("123456", {});
  std::atomic<bool> held{false};
  // `held` tells the test the request reached the cloud before shutdown starts.
  rig.cloud.OnRequest("POST", "/api/v1/sync/pairing", [&](const fake::Request&) {
    held = true;
    rig.cloud.Wait(60s);
  });
  // Runs on its own thread because Post blocks until the server answers.
  auto pairing = std::async(std::launch::async, [&] { return rig.h.Post("/api/v1/pair", {{"pairing_code", "123456"}}); });
  ASSERT_TRUE(testsupport::WaitFor([&] { return held.load(); }, 10s));
  const auto start = std::chrono::steady_clock::now();
  // The 30s deadline is longer than the 15s bound below, so passing shows the shutdown interrupted
  // the held request instead of waiting out its deadline.
  EXPECT_TRUE(rig.h.server().Shutdown(std::chrono::steady_clock::now() + 30s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  Answer a = pairing.get();
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_TRUE(a.json.value("error", "").starts_with("erro de rede no pareamento")) << a.body;
  // Stopping the fake releases the handler that is still waiting.
  rig.cloud.Stop();
}

TEST(EventPage, TheCloudsLinkWithoutItsExpiry) {
  // Declared before the rig, so the pages outlive the harness that holds a raw pointer to them.
  std::unique_ptr<cloud::KioskPages> pages;
  CloudRig rig(0, [&pages](api::Deps& d) {
    pages = std::make_unique<cloud::KioskPages>(*d.Syncer);
    d.Pages = pages.get();
  });
  // Before pairing there is no event to link to, so the answer is 503.
  Answer a = rig.h.Get("/api/v1/kiosk/event-page?scope=phone");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.json["error"], "Este totem ainda não está conectado a um evento.");
  rig.Pair();
  a = rig.h.Get("/api/v1/kiosk/event-page?scope=phone");
  ASSERT_EQ(a.status, 200) << a.body;
  // Exact equality means the answer carries these members and nothing else.
  EXPECT_EQ(a.json, json({{"success", true},
                          {"url", "https://eventos.exemplo/e/ev-1"},
                          {"checkin_url", "https://eventos.exemplo/e/ev-1/checkin"},
                          {"register_url", "https://eventos.exemplo/e/ev-1/cadastro"},
                          {"origin", "https://eventos.exemplo"},
                          {"published", true}}));
  // A harness without the tweak has no pages set, and answers 503 even with no scope.
  Harness without;
  EXPECT_EQ(without.Get("/api/v1/kiosk/event-page").status, 503);
}

TEST(Update, WithoutAnUpdater) {
  Harness h;
  EXPECT_EQ(h.Get("/api/v1/update/status").json, json({{"enabled", false}, {"version", "9.9.9"}}));
  EXPECT_EQ(h.Get("/api/v1/status").json["update"], json({{"enabled", false}}));
  // Both check and apply refuse in the same way when no updater is set.
  for (const char* path : {"/api/v1/update/check", "/api/v1/update/apply"}) {
    Answer a = h.Post(path, json::object());
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json, json({{"success", false}, {"error", "atualizador não disponível"}}));
  }
}

// One updater serves every case, so the apply count adds up across cases. Only the first case
// starts an apply; the later cases must leave the count at 1.
TEST(Update, CheckAndApplyWithAnUpdater) {
  const nlohmann::ordered_json info = {{"version", "9.10.0"}, {"download_url", "https://x/a.exe"}, {"sha256", "ab"}};
  struct Case {
    std::string what;
    bool newer;
    nlohmann::ordered_json info;
    std::string check_error;
    int check_status, apply_status;
    json apply_answer;  // without the members checked elsewhere
    size_t applies;     // applies started after this case
    std::string refused = "";  // why the updater will not apply the offer
  };
  const json started = {{"success", true},
                        {"message", "Atualização iniciada em segundo plano. O totem reiniciará em instantes."}};
  const json current = {{"success", false}, {"message", "O agente já está na versão mais recente."}};
  const Case cases[] = {
      {"newer", true, info, "", 200, 200, started, 1},
      {"newer, refused on this computer", true, info, "", 200, 409,
       {{"success", false}, {"message", "Atualização recusada: a versão 9.10.0 não funcionou neste totem."}}, 1,
       "a versão 9.10.0 não funcionou neste totem"},
      {"same version", false, info, "", 200, 200, current, 1},
      {"newer without a record", true, nullptr, "", 200, 200, current, 1},
      {"check fails", false, nullptr, "sem conexão com a nuvem: recusada", 500, 500,
       {{"success", false}, {"error", "sem conexão com a nuvem: recusada"}}, 1},
  };
  FakeUpdater updater;
  Harness h("127.0.0.1", [&](api::Deps& d) { d.Updater = &updater; });
  for (const auto& c : cases) {
    // SetOffer also clears any check failure left by an earlier case.
    updater.SetOffer(c.newer, c.info, c.refused);
    if (!c.check_error.empty()) updater.FailChecks(c.check_error);
    Answer chk = h.Post("/api/v1/update/check", json::object());
    EXPECT_EQ(chk.status, c.check_status) << c.what;
    if (c.check_status == 200) {
      // A null info is echoed as null.
      EXPECT_EQ(chk.json, json({{"success", true}, {"update_available", c.newer}, {"info", json(c.info)}})) << c.what;
    }
    Answer app = h.Post("/api/v1/update/apply", json::object());
    EXPECT_EQ(app.status, c.apply_status) << c.what;
    EXPECT_EQ(app.json, c.apply_answer) << c.what;
    // The apply runs in the background, so the count is polled until it reaches the expected
    // value.
    EXPECT_TRUE(testsupport::WaitFor([&] { return updater.Applies() == c.applies; }, 10s)) << c.what;
  }
  // The one apply that started received the offer's info unchanged.
  EXPECT_EQ(updater.Applied(0), info);
}

TEST(Update, AnApplyUnderWayEndsWithTheServer) {
  FakeUpdater updater;
  // Holding makes Apply block until the server's stop token fires.
  updater.Hold(true);
  updater.SetOffer(true, {{"version", "10.0.0"}});
  {
    Harness h("127.0.0.1", [&](api::Deps& d) { d.Updater = &updater; });
    // The endpoint answers 200 while the apply is still blocked.
    ASSERT_EQ(h.Post("/api/v1/update/apply", json::object()).status, 200);
    ASSERT_TRUE(testsupport::WaitFor([&] { return updater.Applies() == 1; }, 10s));
  }  // the server's shutdown stops the apply's task and joins it
  EXPECT_TRUE(updater.SawStop());
}

}  // namespace
}  // namespace apitest

namespace apitest {
namespace {

// A second pairing attempt during a held one gets 409 and leaves the first one's results in place.
// Once the first finishes, the second runs normally.
TEST(Pair, OnePairingAtATimeAndWhatIsSavedIsWhatRuns) {
  CloudRig rig;
  fake::PairingCloud::Code first, second;
  first.event_id = "ev1";
  second.event_id = "ev-outro";
  second.endpoint_id = "ep-2";
  rig.pairing.AddCode("111111", first);
  rig.pairing.AddCode("222222", second);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> hold_next{true};
  std::atomic<bool> held{false};
  rig.cloud.OnRequest("POST", "/api/v1/sync/pairing", [&](const fake::Request&) {
    // exchange clears the flag, so only the first pairing request is held and later ones pass
    // straight through.
    if (!hold_next.exchange(false)) return;
    held = true;
    // The bound keeps the fake from blocking forever if release is never set.
    released.wait_for(60s);
  });
  auto a = std::async(std::launch::async, [&] { return rig.h.Post("/api/v1/pair", {{"pairing_code", "111111"}}); });
  ASSERT_TRUE(testsupport::WaitFor([&] { return held.load(); }, 10s));

  Answer b = rig.h.Post("/api/v1/pair", {{"pairing_code", "222222"}, {"hostname", "Outro Nome"}});
  // Released only after `b` has answered, so `b` was decided while `a` was still in flight.
  release.set_value();
  EXPECT_EQ(b.status, 409) << b.body;
  EXPECT_EQ(b.json["error"], "Já existe um pareamento em andamento neste totem. Aguarde ele terminar.") << b.body;

  Answer done = a.get();
  ASSERT_EQ(done.status, 200) << done.body;
  // A single request shows the refused attempt never reached the cloud.
  EXPECT_EQ(rig.cloud.Count("POST", "/api/v1/sync/pairing"), 1u);
  EXPECT_EQ(rig.h.store().GetConfig("event_id").value_or("?"), "ev1");
  EXPECT_EQ(rig.h.syncer().CurrentCreds().EventID, "ev1");
  // The hostname sent with the refused attempt was not applied.
  EXPECT_NE(rig.h.server().Hostname(), "Outro Nome");

  // Once the first has ended, the next pairing runs.
  Answer again = rig.h.Post("/api/v1/pair", {{"pairing_code", "222222"}});
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(rig.h.store().GetConfig("event_id").value_or("?"), "ev-outro");
  EXPECT_EQ(rig.h.syncer().CurrentCreds().EventID, "ev-outro");
}

}  // namespace
}  // namespace apitest
