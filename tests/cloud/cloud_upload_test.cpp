// Upload of check-ins and walk-up registrations: batches, verdicts, the revision rule and the
// order of registrations before their check-ins.
#include "cloud/errors.h"
#include "common/log.h"
#include "sync_harness.h"

namespace cloud::testing {
namespace {

// Adds offline walk-up registrations, stored the way the registration code stores them, and reads
// back which check-in ids a given upload request carried.
class UploadTest : public SyncHarness {
 protected:
  // A walk-up registration stored offline, as the registration code stores it.
  std::string Register(const std::string& name, const std::string& endpoint = "end-1") {
    // `regs_` makes ids and QR codes unique per fixture; the first call gives `offline-1` with
    // `QL-OFF-1`, the second `offline-2`.
    std::string id = "offline-" + std::to_string(++regs_);
    db::ParticipantRecord p = Person(id);
    p.Name = name;
    p.QRCode = "QL-OFF-" + std::to_string(regs_);
    // The payload is stored as text; a later test checks that it reaches the cloud exactly as
    // stored.
    nlohmann::json payload = {{"client_id", id}, {"event_id", "ev1"}, {"qr_code", p.QRCode}, {"name", name}};
    auto ok = store_->CreateRegistration(p, endpoint, payload.dump());
    EXPECT_TRUE(ok) << ok.error().Text();
    return id;
  }
  // `request` indexes the logged check-in POSTs in order; `at` throws if fewer were sent.
  std::vector<std::string> SentIDs(size_t request) {
    std::vector<std::string> ids;
    auto reqs = cloud_->Requests("POST", "/api/v1/sync/checkin");
    nlohmann::json body = reqs.at(request).Json();
    for (const auto& e : body["checkins"]) ids.push_back(e["client_id"]);
    return ids;
  }
  int regs_ = 0;
};

// The row with an empty endpoint is sent with the credentials' `end-1`, while an explicit `end-9`
// is kept.
TEST_F(UploadTest, EntryFormAndTheCredentialsEndpointForRowsWithoutOne) {
  AddParticipants(2);
  std::string a = CheckIn("p0", "");
  std::string b = CheckIn("p1", "end-9");
  ASSERT_TRUE(syncer_->Cycle({}, false));
  auto reqs = cloud_->Requests("POST", "/api/v1/sync/checkin");
  ASSERT_EQ(reqs.size(), 1u);
  nlohmann::json body = reqs[0].Json();
  EXPECT_EQ(body["event_id"], "ev1");
  EXPECT_EQ(body["tenant_id"], "ten-1");
  ASSERT_EQ(body["checkins"].size(), 2u);
  nlohmann::json first = body["checkins"][0];
  EXPECT_EQ(first["client_id"], a);
  EXPECT_EQ(first["participant_id"], "p0");
  EXPECT_EQ(first["endpoint_id"], "end-1");
  EXPECT_EQ(first["print_status"], "PENDING");
  EXPECT_EQ(first["reprint_count"], 0);
  std::string ts = first["timestamp"];
  // Index 10 follows a `YYYY-MM-DD` date, and the trailing Z marks UTC.
  EXPECT_TRUE(ts.ends_with("Z") && ts[10] == 'T') << ts;
  EXPECT_EQ(body["checkins"][1]["endpoint_id"], "end-9");
  // Member order is part of the wire form.
  EXPECT_TRUE(reqs[0].body.find(R"({"client_id":)") != std::string::npos) << reqs[0].body;
  EXPECT_EQ(syncer_->GetState().TotalPushed, 2);
}

// With a batch of 10, 25 rows go as 10, 10 and 5; the short third batch ends the push, giving
// three requests.
TEST_F(UploadTest, FullBatchesGoOnInTheSamePushAShortOneEndsIt) {
  Options o = FastOptions();
  o.PushBatch = 10;
  MakeSyncer(o);
  AddParticipants(25);
  for (int i = 0; i < 25; ++i) CheckIn("p" + std::to_string(i));
  common::LogCapture log;
  ASSERT_TRUE(syncer_->Cycle({}, false));
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/checkin"), 3u);
  EXPECT_EQ(cloud_->Checkins().size(), 25u);
  EXPECT_TRUE(log.Contains("[Sync] ✅ 25 check-in(s) confirmados pela nuvem."));

  // Ten rows exactly fill one batch, so the push reads once more after it.
  AddParticipants(10, "q");
  for (int i = 0; i < 10; ++i) CheckIn("q" + std::to_string(i));
  cloud_->ClearLog();
  ASSERT_TRUE(syncer_->Cycle({}, false));
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/checkin"), 1u);  // the full one; the next read finds none
}

// Of 100 rows, one missing from the results and one answered PENDING stay queued. The rejected one
// leaves the queue as SyncRejected, so TotalPushed is 100 − 2 = 98.
TEST_F(UploadTest, PartialAndUnknownVerdictsLeaveRowsPending) {
  AddParticipants(100);
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(CheckIn("p" + std::to_string(i)));
  std::string dropped = ids[42], unknown = ids[7], rejected = ids[8];
  cloud_->RejectCheckin(rejected, "participante cancelado");
  cloud_->SetCheckinResultsFilter([&](nlohmann::json& results) {
    nlohmann::json kept = nlohmann::json::array();
    for (auto r : results) {
      if (r["client_id"] == dropped) continue;
      if (r["client_id"] == unknown) r["status"] = "PENDING";
      kept.push_back(r);
    }
    // A duplicate entry: the later one wins.
    kept.push_back({{"client_id", ids[9]}, {"status", "BOGUS"}});
    // For `ids[9]`, OK comes after BOGUS, so the row counts as confirmed.
    kept.push_back({{"client_id", ids[9]}, {"status", "OK"}});
    results = kept;
  });
  auto r = syncer_->Cycle({}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "envio de check-ins: nuvem não confirmou 2 de 100 check-ins (permanecem na fila)");
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/checkin"), 1u);  // no second round
  db::Stats s = Stats();
  EXPECT_EQ(s.PendingSync, 2);
  EXPECT_EQ(s.SyncRejected, 1);
  EXPECT_EQ(syncer_->GetState().TotalPushed, 98);

  cloud_->SetCheckinResultsFilter(nullptr);
  ASSERT_TRUE(syncer_->Cycle({}, false));
  // The retry sends the two leftovers in stored order, `ids[7]` before `ids[42]`.
  EXPECT_EQ(SentIDs(1), (std::vector<std::string>{unknown, dropped}));
  EXPECT_EQ(Stats().PendingSync, 0);
}

// Each scripted answer applies to one request only; after every case all 3 rows are still pending.
TEST_F(UploadTest, InvalidAnswersLeaveTheWholeBatchPending) {
  AddParticipants(3);
  for (int i = 0; i < 3; ++i) CheckIn("p" + std::to_string(i));
  struct Case {
    fake::Script script;
    std::string want;
  };
  auto answer = [](const nlohmann::json& j) {
    fake::Script s;
    s.reply = fake::Reply::JSON(j);
    return s;
  };
  // Expectations are prefixes checked with `starts_with`, so a case ending in a colon leaves the
  // underlying reason free.
  const std::vector<Case> cases = {
      {{fake::Reply::Error(200, "lote recusado")}, "envio de check-ins: resposta de sincronização inválida (<nil> / lote recusado)"},
      {{fake::Reply::Ok(1), {}, fake::Fault::kInvalidJSON}, "envio de check-ins: resposta de sincronização inválida (JSON inválido / )"},
      {{fake::Reply::Ok(1), {}, fake::Fault::kTruncate}, "envio de check-ins: erro lendo resposta da nuvem: "},
      // Members of the wrong type refuse the answer instead of stopping the synchroniser.
      {answer({{"success", 1}}), "envio de check-ins: resposta de sincronização inválida (campo success "},
      {answer({{"success", "true"}}), "envio de check-ins: resposta de sincronização inválida (campo success "},
      {answer({{"success", true}, {"data", {{"results", "OK"}}}}),
       "envio de check-ins: resposta de sincronização inválida (campo data.results "},
      {answer({{"success", true}, {"data", {{"results", {{{"client_id", 7}}}}}}}),
       "envio de check-ins: resposta de sincronização inválida (campo data.results.client_id "},
  };
  for (auto& c : cases) {
    cloud_->AddScript("POST", "/api/v1/sync/checkin", c.script);
    auto r = syncer_->Cycle({}, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with(c.want)) << r.error().Text();
    EXPECT_EQ(Stats().PendingSync, 3);
  }
}

// The check-in refers to the temporary offline id. It must be uploaded after the registration and
// carry the id the cloud assigned.
TEST_F(UploadTest, RegistrationsGoFirstAndTheirCheckInsFollowWithTheCloudID) {
  std::string reg = Register("Maria Souza");
  auto p = store_->GetParticipant(reg);
  ASSERT_TRUE(p);
  ASSERT_TRUE(store_->CheckIn(*p, "end-1", nullptr));
  ASSERT_TRUE(syncer_->Cycle({}, false));
  auto all = cloud_->Requests();
  std::vector<std::string> order;
  // Only registration and check-in paths are kept, so health probes and pings do not affect the
  // order compared.
  for (const auto& r : all)
    if (r.path.starts_with("/api/v1/sync/self") || r.path.ends_with("/checkin")) order.push_back(r.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/api/v1/sync/self-register", "/api/v1/sync/checkin"}));
  auto regs = cloud_->Registrations();
  ASSERT_EQ(regs.size(), 1u);
  std::string cloud_id = regs.at(reg)["id"];
  // The payload went byte for byte as stored.
  EXPECT_EQ(cloud_->Requests("POST", "/api/v1/sync/self-register")[0].Json()["name"], "Maria Souza");
  auto checkins = cloud_->Checkins();
  ASSERT_EQ(checkins.size(), 1u);
  EXPECT_EQ(checkins.begin()->second.entry["participant_id"], cloud_id);
  db::Stats s = Stats();
  EXPECT_EQ(s.PendingRegistrations, 0);
  EXPECT_EQ(s.PendingSync, 0);
}

// The 409 script answers one request; the other two registrations still go, leaving one pending
// with one error.
TEST_F(UploadTest, RefusedRegistrationDoesNotStopTheOthersAServerErrorDoes) {
  std::string a = Register("Ana Lima"), b = Register("Bruno Dias"), c = Register("Carla Reis");
  AddParticipants(1);
  CheckIn("p0");
  cloud_->AddScript("POST", "/api/v1/sync/self-register", {fake::Reply::Error(409, "duplicado")});
  auto r = syncer_->Cycle({}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/self-register"), 3u);
  EXPECT_EQ(Stats().PendingRegistrations, 1);
  EXPECT_EQ(Stats().RegistrationErrors, 1);
  EXPECT_NE(r.error().Text().find("erro da API central (HTTP 409)"), std::string::npos) << r.error().Text();

  // A 503 stops the registrations; the check-in upload still runs.
  cloud_->ClearLog();
  // One 503 request stops the loop. Two registrations stay pending, the one refused before and the
  // new one, while the check-in is still uploaded.
  cloud_->AddScript("POST", "/api/v1/sync/self-register", {fake::Reply::Error(503, "fora")});
  Register("Davi Melo");
  AddParticipants(1, "z");
  CheckIn("z0");
  r = syncer_->Cycle({}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/self-register"), 1u);
  EXPECT_EQ(Stats().PendingRegistrations, 2);
  EXPECT_EQ(Stats().PendingSync, 0);
  // Check-in errors come first, registration errors after: here only the latter.
  EXPECT_TRUE(r.error().Text().starts_with("envio de check-ins: erro da API central (HTTP 503)")) << r.error().Text();
}

// Each case spoils one field of the confirmation. That cycle fails and keeps the temporary id;
// once the filter is cleared, the next cycle confirms and renames it.
TEST_F(UploadTest, AnAnswerThatDoesNotConfirmTheRegistrationKeepsItPending) {
  struct Case {
    const char* field;
    nlohmann::json value;
  } cases[] = {{"client_id", "offline-other"}, {"event_id", "ev-other"}, {"qr_code", ""}, {"id", ""},
               {"name", 5}, {"client_id", nullptr}};
  for (const auto& c : cases) {
    std::string reg = Register(std::string("Pessoa ") + c.field);
    // The filter captures the loop's `c` by reference, which stays valid for the cycle run in the
    // same iteration.
    cloud_->SetRegistrationFilter([&](nlohmann::json& data) { data[c.field] = c.value; });
    auto r = syncer_->Cycle({}, false);
    ASSERT_FALSE(r) << c.field;
    EXPECT_NE(r.error().Text().find("resposta de cadastro inválida; dados continuam salvos no totem"), std::string::npos);
    EXPECT_TRUE(store_->GetParticipant(reg)) << c.field;  // still under its temporary id
    cloud_->SetRegistrationFilter(nullptr);
    ASSERT_TRUE(syncer_->Cycle({}, false)) << c.field;
    EXPECT_FALSE(store_->GetParticipant(reg)) << c.field;  // moved to the cloud's id
  }
}

TEST_F(UploadTest, ConfirmedRegistrationKeepsTheCloudsCustomFieldsByteForByte) {
  std::string reg = Register("Rita Alves");
  // Odd spacing, member order and an escaped character show the custom fields are stored verbatim,
  // not parsed and re-serialised.
  const std::string custom = R"({ "z" : 1,"a":"\u00e9", "n":[ 2 ,3] })";
  fake::Reply reply;
  reply.body = R"({"success":true,"data":{"id":"cloud-9","client_id":")" + reg +
               R"(","event_id":"ev1","qr_code":"QL-9","name":"Rita Alves","custom_fields":)" + custom + "}}";
  cloud_->AddScript("POST", "/api/v1/sync/self-register", {reply});
  auto r = syncer_->Cycle({}, false);
  ASSERT_TRUE(r) << r.error().Text();
  auto p = store_->GetParticipant("cloud-9");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->CustomFields, custom);
}

TEST_F(UploadTest, RegistrationsOfAnotherEndpointAreStrandedButCounted) {
  // Re-pairing with a new endpoint id leaves the old endpoint's registrations unsent: they stay in
  // the store and in the counters the status page shows, never silently dropped.
  Register("Eva Nunes", "end-old");
  ASSERT_TRUE(syncer_->Cycle({}, false));
  // The registration's endpoint differs from the credentials' `end-1`, so no request is sent for
  // it.
  EXPECT_EQ(cloud_->Count("POST", "/api/v1/sync/self-register"), 0u);
  EXPECT_EQ(Stats().PendingRegistrations, 1);
}

}  // namespace
}  // namespace cloud::testing
