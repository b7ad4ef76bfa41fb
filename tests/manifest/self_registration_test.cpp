// Walk-up self-registration: the checks against the kiosk configuration, and the promise that a
// person registered offline can check in with the offline QR code before and after the cloud
// confirms the registration.
#include "cloud/self_registration.h"

#include <gmock/gmock.h>

#include "cloud/syncer.h"
#include "manifest_fixture.h"

namespace manifesttest {
namespace {

using ::testing::StartsWith;

// Every test starts with a syncer that holds credentials for event ev-1 and a kiosk whose
// behaviour allows self-registration. Tests that need other field modes call Configure again
// before registering.
class SelfRegisterTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    // The syncer gets raw pointers to the fixture's store and client. SelfRegister takes the
    // syncer by reference, so it must exist before any Register call.
    syncer = std::make_unique<cloud::Syncer>(&S(), client.get());
    // The third credential is the event id: it comes back as event_id "ev-1" in the stored
    // payload.
    syncer->UseCredentials({"ep-1", "tn-1", "ev-1", token});
    Configure(R"({"allow_self_register":true})");
  }
  void TearDown() override {
    // The syncer is reset before the base teardown because it points at the store and client that
    // CloudFixture owns.
    syncer.reset();
    CloudFixture::TearDown();
  }
  // The behaviour text must be a JSON object. It is spliced into a kiosk_config with no slides.
  // The ASSERT inside this void helper ends only the helper, not the calling test.
  void Configure(const std::string& behavior) {
    ASSERT_TRUE(S().SaveConfig("kiosk_config", R"({"slides":[],"behavior":)" + behavior + "}"));
  }
  common::Result<db::ParticipantRecord> Register(cloud::SelfRegisterInput in) {
    return cloud::SelfRegister(*syncer, std::move(in));
  }
  static cloud::SelfRegisterInput Input(std::string name, std::string email = "ana@exemplo.com") {
    cloud::SelfRegisterInput in;
    in.name = std::move(name);
    in.email = std::move(email);
    return in;
  }
  // The status and text of a refusal; {0, text} for a plain error.
  static std::pair<int, std::string> Refusal(const common::Result<db::ParticipantRecord>& r) {
    // A success maps to {200, ""}. A case that should have been refused then fails the pair
    // comparison with a visible status.
    if (r) return {200, ""};
    // Only a UserError carries a status. Any other error yields 0, as the no-credentials check
    // below expects.
    auto* u = common::As<cloud::UserError>(r.error());
    return {u ? u->Status : 0, r.error().Text()};
  }
  std::string Payload(const std::string& id) {
    return R().One("SELECT payload FROM pending_registrations WHERE id = '" + id + "'");
  }

  std::unique_ptr<cloud::Syncer> syncer;
};

TEST_F(SelfRegisterTest, Refusals) {
  const std::string modes =
      R"({"allow_self_register":true,"self_register":{"phone":"optional","document":"optional","company":"required"}})";
  // Starts from an input that is valid under `modes`, where company is required, and applies one
  // change. Each case then fails for a single reason.
  auto with = [](auto f) {
    auto in = Input("Ana Souza");
    in.company = "ACME";
    f(in);
    return in;
  };
  struct Case {
    const char* name;
    std::string behavior;
    cloud::SelfRegisterInput in;
    int status;
    std::string msg;
  } cases[] = {
      {"not allowed", R"({"allow_self_register":false})", Input("Ana Souza"), 403,
       "Este totem não faz cadastro. Procure a recepção."},
      {"mode not a text", R"({"allow_self_register":true,"self_register":{"phone":true}})", Input("Ana Souza"), 403,
       "Este totem não faz cadastro. Procure a recepção."},
      {"one word", modes, with([](auto& in) { in.name = "  Ana  "; }), 400, "Digite seu nome e sobrenome."},
      {"two characters", modes, with([](auto& in) { in.name = "A "; }), 400, "Digite seu nome e sobrenome."},
      {"e-mail required by default", R"({"allow_self_register":true})", Input("Ana Souza", ""), 400,
       "Preencha todos os campos obrigatórios."},
      {"required company", modes, with([](auto& in) { in.company = "  "; }), 400,
       "Preencha todos os campos obrigatórios."},
      {"too long", modes, with([](auto& in) { in.company = std::string(121, 'x'); }), 400,
       "Confira os dados informados."},
      {"no dot", modes, with([](auto& in) { in.email = "ana@exemplo"; }), 400, "Confira o e-mail."},
      {"display name", modes, with([](auto& in) { in.email = "Ana <ana@exemplo.com>"; }), 400, "Confira o e-mail."},
      {"9 digits", modes, with([](auto& in) { in.phone = "98765-4321"; }), 400, "Confira o telefone com DDD."},
      {"equal digits", modes, with([](auto& in) { in.document = "111.111.111-11"; }), 400, "Confira o CPF."},
  };
  // Each case installs its own behaviour, since the cases mix the plain, the mode-less and the
  // `modes` configurations.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.behavior);
    EXPECT_EQ(Refusal(Register(c.in)), (std::pair<int, std::string>{c.status, c.msg}));
  }
  // None of the refused attempts may leave a pending registration behind.
  EXPECT_EQ(R().Int("SELECT count(*) FROM pending_registrations"), 0);

  // With empty credentials there is no event, and the refusal is a plain error rather than a
  // UserError, hence status 0.
  syncer->UseCredentials({});
  EXPECT_EQ(Refusal(Register(Input("Ana Souza"))),
            (std::pair<int, std::string>{0, "Este totem ainda não está conectado a um evento."}));
}

// Traced normalisation: "  ana   de\tSouza " collapses to "ana de Souza" with its case kept. The
// e-mail is trimmed and lowercased. The phone and CPF keep digits only. The job title is dropped
// because its mode is off. The category is capitalised in the record but stays as typed in the
// payload.
TEST_F(SelfRegisterTest, NormalisedRecordAndPayload) {
  Configure(R"({"allow_self_register":true,"self_register":{"phone":"optional","document":"optional","city":"optional"}})");
  auto in = Input("  ana   de\tSouza ", " Ana.Souza@Exemplo.COM ");
  in.phone = "(11) 98765-4321";
  in.document = "529.982.247-25";
  in.company = " ACME ";
  in.job_title = "Diretora";  // mode off by default: dropped
  in.city = " São   Paulo ";
  in.category = "palestrante";
  auto r = Register(in);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_THAT(r->ID, StartsWith("offline-"));
  // The id is "offline-" (8 characters) followed by a 36-character UUID, so 44 in all.
  EXPECT_EQ(r->ID.size(), 8u + 36u);
  EXPECT_THAT(r->QRCode, StartsWith("QL-OFF-"));
  // 39 characters: the 7 of "QL-OFF-" plus 32 more.
  EXPECT_EQ(r->QRCode.size(), 39u);
  EXPECT_EQ(r->Name, "ana de Souza");
  EXPECT_EQ(r->Email, "ana.souza@exemplo.com");
  EXPECT_EQ(r->Phone, "11987654321");
  EXPECT_EQ(r->Document, "52998224725");
  EXPECT_EQ(r->Company, "ACME");
  EXPECT_EQ(r->JobTitle, "");
  EXPECT_EQ(r->Category, "Palestrante");
  // The phone appears in the custom fields under the label "Telefone", and the city appears with
  // its spaces collapsed.
  EXPECT_EQ(r->CustomFields, R"({"Telefone":"11987654321","city":"São Paulo"})");
  EXPECT_EQ(Payload(r->ID), R"({"client_id":")" + r->ID + R"(","event_id":"ev-1","qr_code":")" + r->QRCode +
                                R"(","name":"ana de Souza","email":"ana.souza@exemplo.com","phone":"11987654321",)"
                                R"("company":"ACME","city":"São Paulo","document":"52998224725","category":"palestrante"})");
  EXPECT_TRUE(cloud.Requests().empty());  // nothing goes to the cloud here

  // The same e-mail again, before any upload: refused as a duplicate.
  auto again = Register(Input("Outra Pessoa", "ANA.SOUZA@exemplo.com"));
  EXPECT_EQ(Refusal(again).first, 409);
  EXPECT_EQ(again.error().Text(), "Você já tem cadastro neste evento. Use o QR Code, digite seu CPF ou procure a recepção.");
}

// "Convidado" is not a configured category, so it falls back to "Participante". A configured
// "Imprensa" is used when the input gives none. skip_email lets an empty e-mail pass under the
// default mode that requires it.
TEST_F(SelfRegisterTest, CategoryFallsBackToTheConfiguredOneThenParticipante) {
  auto in = Input("Ana Souza");
  in.category = "Convidado";
  auto plain = Register(in);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Category, "Participante");
  Configure(R"({"allow_self_register":true,"self_register":{"category":"Imprensa"}})");
  auto configured = Register(Input("Bia Lima", "bia@exemplo.com"));
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->Category, "Imprensa");
  auto skipped = Input("Caio Reis", "");
  skipped.skip_email = true;
  EXPECT_TRUE(Register(skipped));
}

TEST_F(SelfRegisterTest, OfflineQRChecksInBeforeAndAfterTheCloudConfirms) {
  // The cloud answers with a QR code of its own. After the sync, the offline QR therefore no
  // longer matches the confirmed participant directly.
  cloud.SetRegistrationFilter([](nlohmann::json& data) { data["qr_code"] = "QL-NUVEM-77"; });
  auto r = Register(Input("Ana Souza"));
  ASSERT_TRUE(r) << r.error().Text();
  const std::string offline_qr = r->QRCode;
  // Before any upload, the offline QR resolves to the offline record itself.
  auto before = S().ResolveParticipantForEvent("ev-1", offline_qr);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->ID, r->ID);

  std::stop_source stop;
  ASSERT_TRUE(syncer->SyncNow(stop.get_token(), false));
  auto uploaded = cloud.Registrations();
  ASSERT_EQ(uploaded.size(), 1u);
  // The upload is keyed by the offline id.
  EXPECT_EQ(uploaded.begin()->first, r->ID);

  auto after = S().ResolveParticipantForEvent("ev-1", offline_qr);
  ASSERT_TRUE(after) << after.error().Text();
  // After confirmation, the same offline QR resolves to the cloud participant.
  EXPECT_THAT(after->ID, StartsWith("cloud-p-"));
  auto checkin = S().CheckIn(*after, "ep-1", nullptr);
  ASSERT_TRUE(checkin) << checkin.error().Text();
  ASSERT_TRUE(syncer->SyncNow(stop.get_token(), false));
  auto checkins = cloud.Checkins();
  ASSERT_EQ(checkins.size(), 1u);
  // The check-in made after confirmation reaches the cloud under the cloud participant's id, not
  // the offline one.
  EXPECT_EQ(checkins.begin()->second.entry["participant_id"], after->ID);
}

// A try whose answer was lost comes again with the form's request id: it gets the first
// registration, before and after the cloud confirmed it, and nothing more is stored or uploaded.
TEST_F(SelfRegisterTest, RepeatedRequestIdAnswersTheFirstRegistration) {
  cloud.SetRegistrationFilter([](nlohmann::json& data) { data["qr_code"] = "QL-NUVEM-78"; });
  // Neither e-mail nor CPF: nothing else would tell the two tries apart.
  auto in = Input("Ana Souza", "");
  in.skip_email = true;
  // Given in upper case, the request id shows up lowercased in the record id below.
  in.request_id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  auto first = Register(in);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->ID, "offline-3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  EXPECT_EQ(Payload(first->ID).find("request_id"), std::string::npos) << "the cloud's payload is unchanged";
  // The same request id returns the stored record. The counts below show that no second pending
  // row or offline participant was created.
  auto again = Register(in);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->ID, first->ID);
  EXPECT_EQ(again->QRCode, first->QRCode);
  EXPECT_EQ(R().Int("SELECT count(*) FROM pending_registrations"), 1);
  EXPECT_EQ(R().Int("SELECT count(*) FROM offline_participants"), 1);

  std::stop_source stop;
  ASSERT_TRUE(syncer->SyncNow(stop.get_token(), false));
  ASSERT_EQ(cloud.Registrations().size(), 1u);
  EXPECT_EQ(cloud.Registrations().begin()->first, first->ID);
  // Once the cloud has confirmed, the same request id answers with the cloud record. The next sync
  // uploads nothing new.
  auto confirmed = Register(in);
  ASSERT_TRUE(confirmed) << confirmed.error().Text();
  EXPECT_THAT(confirmed->ID, StartsWith("cloud-p-"));
  ASSERT_TRUE(syncer->SyncNow(stop.get_token(), false));
  EXPECT_EQ(cloud.Registrations().size(), 1u);

  // Another form, or an id that is not a UUID (ignored), registers anew.
  for (const char* id : {"6fa459ea-ee8a-4ca4-894e-db77e160355e", "", "abc", "3f2504e0+4f89-41d3-9a0c-0305e82c3301"}) {
    SCOPED_TRACE(id);
    auto other = Input("Bia Lima", "");
    other.skip_email = true;
    other.request_id = id;
    auto r = Register(other);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_NE(r->ID, first->ID);
    if (std::string_view(id).size() == 36 && id[8] == '-') { EXPECT_EQ(r->ID, std::string("offline-") + id); }
  }
  // 1 for the first registration, still counted after its upload, plus 4 from the loop.
  EXPECT_EQ(R().Int("SELECT count(*) FROM pending_registrations"), 5);
}

}  // namespace
}  // namespace manifesttest
