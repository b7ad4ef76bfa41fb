// Pairing by code and the kiosk page link against the fake cloud. Promise: the pairing keys
// change together or not at all, so a failed pairing leaves the old one whole and working.
#include "cloud/pairing.h"

#include <gmock/gmock.h>

#include "cloud/kiosk_session.h"
#include "cloud/node_identity.h"
#include "cloud/manifest_pull.h"
#include "cloud/syncer.h"
#include "fake_cloud_pairing.h"
#include "manifest_fixture.h"

namespace manifesttest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The nine keys a pairing writes together; SetUp stores "old-" plus the key in each, and
// ExpectOldPairing checks that every one still holds that value after a failed pairing.
const std::vector<std::string> kKeys = {"manifest_cursor_ts", "manifest_deleted_cursor", "manifest_server_time",
                                        "endpoint_id",        "tenant_id",               "token",
                                        "event_id",           "paired_cloud_url",        "paired_edge_url"};

// Each test starts from an old pairing stored in all nine keys and a stopped syncer over the fake
// cloud, where code ABC123 answers with the fake's default fields.
class PairingTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    pairing.AddCode("ABC123", {});
    // An ASSERT in SetUp ends the test before its body runs, so no test starts without the old
    // pairing in place.
    for (const auto& k : kKeys) ASSERT_TRUE(S().SaveConfig(k, "old-" + k));
    // The syncer is built only after the old values are stored, over the fixture's store and
    // client.
    syncer = std::make_unique<cloud::Syncer>(&S(), client.get());
    options.local_clouds.clear();  // never probe whatever runs on this computer's development ports
  }
  void TearDown() override {
    // The syncer holds the store and client by pointer, so it is destroyed before the base fixture
    // tears them down.
    syncer.reset();
    CloudFixture::TearDown();
  }
  // The stop source is never triggered, so the pairing is never cancelled; "caixa-3" is the
  // hostname the success test expects in the request body, and an empty `event` leaves the event
  // to the cloud's answer.
  common::Result<cloud::PairingResult> PairWith(const std::string& code, const std::string& event = "") {
    std::stop_source stop;
    return cloud::Pair(stop.get_token(), *syncer, code, "caixa-3", event, options);
  }
  // The next pairing answer: a success with this `data`.
  void Answer(const nlohmann::json& data) {
    cloud.AddScript("POST", "/api/v1/sync/pairing", {fake::Reply::Ok(data), {}, fake::Fault::kNone, 1});
  }
  // Besides the nine values, a failed pairing must not have started the syncer.
  void ExpectOldPairing() {
    for (const auto& k : kKeys) EXPECT_EQ(Config(k), "old-" + k) << k;
    EXPECT_FALSE(syncer->GetState().Running);
  }
  // A well-formed node entry: any 32 bytes as key, with its fingerprint as id.
  static nlohmann::json Node(const std::string& url, char fill) {
    std::string key(32, fill);
    return {{"url", url}, {"pop_id", cloud::PopFingerprint(key)}, {"public_key", Base64(key)}};
  }
  // Standard Base64 with '=' padding; for example, 32 bytes make ten full groups of three plus one
  // group of two, giving 44 characters that end in a single '='.
  static std::string Base64(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      // The group's first byte fills bits 16 to 23, so `v >> 18` yields its top six bits.
      uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
      out += a[v >> 18];
      out += a[(v >> 12) & 63];
      // A group with only one byte left emits two '=', and a group with two bytes emits one.
      out += i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=';
      out += i + 2 < bytes.size() ? a[v & 63] : '=';
    }
    return out;
  }

  // The pairing fake answers on the fixture's cloud, so the codes it registers are served at
  // cloud.URL().
  fake::PairingCloud pairing{cloud};
  std::unique_ptr<cloud::Syncer> syncer;
  cloud::PairingOptions options;
};

// The manifest pull is installed before pairing, so the syncer that Pair starts runs it as its
// first job.
TEST_F(PairingTest, SuccessStoresEveryKeyAndStartsWithAFullPull) {
  cloud::InstallManifestPull(*syncer);
  event.Generate(2);
  auto r = PairWith("ABC123");
  ASSERT_TRUE(r) << r.error().Text();
  const std::string token = pairing.TokenFor("ABC123");
  EXPECT_EQ(Config("endpoint_id"), "ep-1");
  EXPECT_EQ(Config("tenant_id"), "tn-1");
  EXPECT_EQ(Config("token"), token);
  EXPECT_EQ(Config("event_id"), "ev-1");
  EXPECT_EQ(Config("event_name"), "Evento de Teste");  // trimmed
  EXPECT_EQ(Config("totem_name"), "Totem Entrada");
  EXPECT_EQ(Config("totem_kind"), "totem");
  EXPECT_EQ(Config("central_url"), cloud.URL());
  EXPECT_EQ(r->edge_url, cloud.URL());
  EXPECT_EQ(cloud.Requests("POST", "/api/v1/sync/pairing").at(0).Json(),
            (nlohmann::json{{"pairing_code", "ABC123"}, {"hostname", "caixa-3"}}));
  // The local API hands the result out without the token.
  EXPECT_EQ(cloud::PairingResultJSON(*r, false).dump(),
            R"({"endpoint_id":"ep-1","tenant_id":"tn-1","event_id":"ev-1","event_name":"Evento de Teste",)"
            R"("edge_url":")" + cloud.URL() + R"(","name":"Totem Entrada","kind":"totem"})");
  // The new token is in use in memory as soon as Pair returns, not only in the store.
  EXPECT_EQ(syncer->CurrentCreds().Token, token);
  EXPECT_TRUE(syncer->GetState().Running);
  // The cursors were emptied: the synchroniser's first pull is a full one with the new token.
  ASSERT_TRUE(cloud.WaitForCount("GET", "/api/v1/events/ev-1/manifest", 1, std::chrono::seconds(10)));
  auto first = cloud.Requests("GET", "/api/v1/events/ev-1/manifest").at(0);
  // A request with no `since` parameter is a full pull.
  EXPECT_EQ(first.params.count("since"), 0u);
  EXPECT_EQ(first.Bearer(), token);
}

// All cases run on one fixture, so each case also proves that the cases before it left the old
// pairing and a stopped syncer behind.
TEST_F(PairingTest, FailuresGiveTheirMessagesAndLeaveTheOldPairing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string code;
    std::string want;
  } cases[] = {
      {"rejected code", [] {}, "ZZZ999", "pareamento rejeitado: código inválido ou expirado"},
      {"cloud down",
       [this] {
         cloud::NameCloudURL("http://127.0.0.1:1", cloud::NamedBy::kSettings);  // the operator's, down
         client->SetBaseURL("http://127.0.0.1:1");
       },
       "ABC123",
       "erro de rede no pareamento: sem conexão com a nuvem: "},
      {"error status",
       [this] { cloud.AddScript("POST", "/api/v1/sync/pairing", {fake::Reply::Error(502, "gateway"), {}, fake::Fault::kNone, 1}); },
       "ABC123", "erro de rede no pareamento: erro da API central (HTTP 502): "},
      {"dropped answer",
       [this] { cloud.AddScript("POST", "/api/v1/sync/pairing", {std::nullopt, {}, fake::Fault::kDrop, 1}); }, "ABC123",
       "erro de rede no pareamento: "},
      {"not json",
       [this] { cloud.AddScript("POST", "/api/v1/sync/pairing", {std::nullopt, {}, fake::Fault::kInvalidJSON, 1}); },
       "ABC123", "formato de resposta inválido: "},
      // A success that carries no credential would be stored as a pairing that never syncs.
      {"no token",
       [this] { Answer({{"endpoint_id", "ep-1"}, {"tenant_id", "tn-1"}, {"event_id", "ev-1"}}); }, "ABC123",
       "formato de resposta inválido: "},
      {"blank token",
       [this] { Answer({{"endpoint_id", "ep-1"}, {"event_id", "ev-1"}, {"token", "  "}}); }, "ABC123",
       "formato de resposta inválido: "},
      {"no endpoint id",
       [this] { Answer({{"endpoint_id", ""}, {"event_id", "ev-1"}, {"token", token}}); }, "ABC123",
       "formato de resposta inválido: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Points the client back at the fake each time, because the cloud-down case moves it away and
    // later cases must reach the fake again.
    client->SetBaseURL(cloud.URL());
    c.arrange();
    auto r = PairWith(c.code);
    ASSERT_FALSE(r);
    // Only the prefix is compared, because the rest of the text carries the underlying error's own
    // detail.
    EXPECT_THAT(r.error().Text(), StartsWith(c.want));
    ExpectOldPairing();
  }
}

// SetUp already stored every key, so each pairing write is an UPDATE, and this trigger aborts the
// one for "token".
TEST_F(PairingTest, StoreFailureMidwayLeavesTheOldPairingWhole) {
  // The sixth of the nine writes fails, after five have gone in.
  ASSERT_EQ(R().Exec("CREATE TRIGGER no_token BEFORE UPDATE ON agent_config WHEN NEW.key = 'token' "
                     "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END;"),
            "");
  auto r = PairWith("ABC123");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), StartsWith("erro gravando credenciais: "));
  EXPECT_THAT(r.error().Text(), HasSubstr("disco cheio"));
  // The keys written before the aborted one must also hold their old values, so the writes are
  // undone as a whole.
  ExpectOldPairing();
}

TEST_F(PairingTest, EventIdArgumentWinsAndOneIsNeeded) {
  // The padded argument overrides the cloud's event and is stored trimmed.
  auto r = PairWith("ABC123", "  ev-escolhido ");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Config("event_id"), "ev-escolhido");
  fake::PairingCloud::Code none;
  // An event id of a single space counts as none, so with no argument this code leaves the pairing
  // without an event.
  none.event_id = " ";
  pairing.AddCode("SEMEVENTO", none);
  // The first pairing in this test started the syncer.
  syncer->Stop();
  auto bad = PairWith("SEMEVENTO");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "evento não identificado para este código");
}

TEST_F(PairingTest, EdgeURLAdoptedOnlyAloneAndTrusted) {
  // A second fake on loopback, so its plain http URL counts as trusted, unlike the non-loopback
  // http URL in the third case.
  fake::FakeCloud edge;  // another loopback cloud: trusted under http
  struct Case {
    const char* name;
    std::string edge_url;
    nlohmann::json pops;
    bool adopted;
  } cases[] = {
      {"alone and trusted", edge.URL(), nlohmann::json::array(), true},
      {"with a valid node list", edge.URL(), nlohmann::json::array({Node("https://pop1.exemplo", 'a')}), false},
      {"plain http elsewhere", "http://nuvem.exemplo", nlohmann::json::array(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Known PoPs are global, so each case clears those left by the one before.
    cloud::SetKnownPoPs({});
    // Each case starts with the syncer pointed at the main fake again, whatever the previous
    // pairing adopted.
    syncer->SetCloudURL(cloud.URL());
    fake::PairingCloud::Code code;
    code.edge_url = c.edge_url;
    code.pops = c.pops;
    pairing.AddCode("EDGE", code);
    auto r = PairWith("EDGE");
    ASSERT_TRUE(r) << r.error().Text();
    // When the edge URL is not adopted, the pairing keeps the cloud it paired through.
    EXPECT_EQ(r->edge_url, c.adopted ? edge.URL() : cloud.URL());
    EXPECT_EQ(Config("central_url"), r->edge_url);
    syncer->Stop();
  }
  // The valid node was remembered and stored.
  auto stored = nlohmann::json::parse(Config("pop_list"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["url"], "https://pop1.exemplo");
  // Clears the global PoP state so it does not leak into other tests.
  cloud::SetKnownPoPs({});
}

// The cloud that paired the kiosk is stored beside the credentials when it was vouched for; a
// later pairing through a cloud nobody vouched for is refused before the code goes there, and the
// pairing stays whole. One the request names pairs the kiosk, and the first one's name is withdrawn.
TEST_F(PairingTest, StoresTheCloudItVouchedFor) {
  auto r = PairWith("ABC123");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Config("paired_cloud_url"), cloud.URL());
  // No edge URL was adopted, so none is stored beside the credentials.
  EXPECT_EQ(Config("paired_edge_url"), "");
  const std::string token = Config("token");
  syncer->Stop();

  fake::FakeCloud found;  // answers, but nobody named it
  fake::PairingCloud foundPairing{found};
  foundPairing.AddCode("ABC123", {});
  syncer->SetCloudURL(found.URL());
  auto again = PairWith("ABC123");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "pareamento recusado: a nuvem " + found.URL() +
                                      " não pode receber a credencial do totem (ela não foi indicada pelo operador "
                                      "nem é uma nuvem oficial em https)");
  // The refusal comes before any request, so the pairing code never reaches the unnamed cloud.
  EXPECT_EQ(found.Count("POST", "/api/v1/sync/pairing"), 0u);
  EXPECT_EQ(Config("token"), token);
  EXPECT_EQ(Config("paired_cloud_url"), cloud.URL());
  // A refused cloud gains no right to the credential.
  EXPECT_FALSE(cloud::MayReceiveCredential(found.URL()));

  fake::FakeCloud first, second;
  fake::PairingCloud firstPairing{first}, secondPairing{second};
  firstPairing.AddCode("ABC123", {});
  secondPairing.AddCode("ABC123", {});
  for (auto* c : {&first, &second}) {
    syncer->SetCloudURL(c->URL());
    // Naming the cloud in the request is what lets it pair the kiosk.
    options.requested_cloud = c->URL();
    auto named = PairWith("ABC123");
    ASSERT_TRUE(named) << named.error().Text();
    EXPECT_EQ(Config("paired_cloud_url"), c->URL());
    syncer->Stop();
  }
  // Pairing through `second` withdrew the name that pairing through `first` had given.
  EXPECT_FALSE(cloud::MayReceiveCredential(first.URL()));
  EXPECT_TRUE(cloud::MayReceiveCredential(second.URL()));
  EXPECT_TRUE(cloud::MayReceiveCredential(cloud.URL())) << "named by the settings, not by a pairing";
}

// At start the stored pairing vouches again for what it vouched for, only while it is whole.
TEST_F(PairingTest, StoredPairingVouchesAgainWhileWhole) {
  // Names only: nothing needs to answer there.
  const std::string paired = "http://127.0.0.1:45101", edge = "http://localhost:45102/", orphan = "http://127.0.0.1:45103";
  // The token, the fourth field, is empty here, so the stored keys make no whole pairing.
  ASSERT_TRUE(cloud::SavePairingKeys(S(), {"ep-1", "tn-1", "ev-1", ""}, {orphan, ""}));
  cloud::VouchForStoredPairing(S());  // no token: no pairing to speak of
  EXPECT_FALSE(cloud::MayReceiveCredential(orphan));

  ASSERT_TRUE(cloud::SavePairingKeys(S(), {"ep-1", "tn-1", "ev-1", "tok"}, {paired, edge}));
  // Saving the keys alone vouches for nothing; only VouchForStoredPairing does.
  EXPECT_FALSE(cloud::MayReceiveCredential(paired));
  cloud::VouchForStoredPairing(S());
  EXPECT_TRUE(cloud::MayReceiveCredential(paired));
  EXPECT_TRUE(cloud::MayReceiveCredential(edge));
  EXPECT_FALSE(cloud::MayOfferUpdate(paired)) << "a pairing names no program source";
  // The later save replaced the orphan URL, so it stays unvouched.
  EXPECT_FALSE(cloud::MayReceiveCredential(orphan));
}

TEST(PoPsFromList, KeyAndFingerprintMustMatch) {
  std::string key(32, 'k');
  auto good = [&] {
    cloud::PoP p;
    p.url = "HTTPS://Pop.Exemplo:443/";
    p.public_key = "a2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2s=";  // 32 x 'k'
    p.pop_id = cloud::PopFingerprint(key);
    return p;
  };
  auto wrong_id = good();
  // Thirty-two zeros are not this key's fingerprint.
  wrong_id.pop_id = std::string(32, '0');
  auto short_key = good();
  // Four characters, well short of the 44 that a 32-byte key takes in Base64.
  short_key.public_key = "a2tr";
  auto bad_url = good();
  // A plain http node URL is dropped.
  bad_url.url = "http://pop.exemplo";
  auto valid = cloud::PoPsFromList({good(), wrong_id, short_key, bad_url});
  ASSERT_EQ(valid.size(), 1u);
  EXPECT_EQ(valid[0].url, "https://pop.exemplo");
}

// Reuses the pairing fixture for its syncer, fake cloud and pairing fake.
class KioskPageTest : public PairingTest {};

TEST_F(KioskPageTest, CachedPerScopeUntilItsLifetimeEnds) {
  auto now = std::chrono::steady_clock::now();
  cloud::KioskPageTiming t;
  // The page cache reads time from this fake clock, so the test moves it forward by hand.
  t.now = [&now] { return now; };
  cloud::KioskPages pages(*syncer, t);
  std::stop_source stop;
  // Without credentials the call fails with the operator's message.
  auto unpaired = pages.Get(stop.get_token(), "phone");
  ASSERT_FALSE(unpaired);
  EXPECT_EQ(unpaired.error().Text(), "Este totem ainda não está conectado a um evento.");

  syncer->UseCredentials({"ep-1", "tn-1", "ev-1", token});
  auto count = [&] { return cloud.Count("POST", "/api/v1/sync/kiosk-session"); };
  // The first call for a scope makes one kiosk-session request.
  ASSERT_TRUE(pages.Get(stop.get_token(), "phone"));
  now += std::chrono::minutes(4);
  // Four minutes later the cached page is served and no new request is made.
  auto again = pages.Get(stop.get_token(), "phone");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->url, "https://eventos.exemplo/e/ev-1");
  EXPECT_EQ(count(), 1u);
  ASSERT_TRUE(pages.Get(stop.get_token(), "other"));  // another scope, its own entry
  EXPECT_EQ(count(), 2u);
  // The request for the scope "other" carries an empty scope string.
  EXPECT_EQ(cloud.Requests("POST", "/api/v1/sync/kiosk-session").back().Json(), (nlohmann::json{{"scope", ""}}));
  now += std::chrono::minutes(2);
  // Six minutes after the first fetch, the "phone" entry has expired and is fetched again.
  ASSERT_TRUE(pages.Get(stop.get_token(), "phone"));
  EXPECT_EQ(count(), 3u);

  pairing.SetKioskPage({{"url", "ftp://eventos.exemplo"}});
  now += std::chrono::hours(1);
  // An hour on, the cache has expired, and the fresh answer's ftp URL is refused instead of being
  // served.
  auto bad = pages.Get(stop.get_token(), "phone");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "a nuvem não devolveu o endereço da página do evento");
}

}  // namespace
}  // namespace manifesttest
