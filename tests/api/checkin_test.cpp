// Check-in, preview, reprint, raw print and jobs over a real store file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api_harness.h"
#include "db/store_testing.h"
#include "support/latch.h"

namespace apitest {
namespace {

using nlohmann::json;

// Each test gets a fresh harness with four participants; p3 belongs to ev2, so the ev1 lookups the
// other tests make are expected to miss it, and p4 is left unchecked-in for the reprint tests.
class Checkin : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.AddParticipant("p1", "Aaa Bbb de Ccc", "QR123", "123.456.789-01");
    // The accented name is checked back in the success answer, so it must survive the store and
    // the JSON encoding unchanged.
    h_.AddParticipant("p2", "Jos\u00e9 A\u00e7\u00e3o \u00d1\u00fa\u00f1ez", "QR200");
    h_.AddParticipant("p3", "Outra Pessoa", "QR300", "", "ev2");  // another event
    h_.AddParticipant("p4", "Nunca Entrou", "QR400");
  }
  Harness h_;
};

// Each code is a different way of writing an identifier: padded lower-case QR, the bare id, a CPF
// with a prefix and punctuation, an e-mail in another case, a phone without its country code, and
// an alias; the test expects all of them to find their participant.
TEST_F(Checkin, CodeFormsFindTheParticipant) {
  // One participant per form, so that each check-in is a first one.
  struct Case {
    const char* code;
    const char* id;
  } cases[] = {{"  qr123 \r\n", "p1"},          {"p2", "p2"},
               {"CPF 111.222.333-44", "f1"},   {"ana@Example.com", "f2"},
               {"(11) 98765-4321", "f3"},      {"ALIAS-7", "f4"}};
  // Four ev1 participants, each reachable through only one field besides its QR code, so a hit
  // proves that field was searched; their QRF codes are never sent.
  std::vector<db::ParticipantRecord> extra(4);
  const char* ids[] = {"f1", "f2", "f3", "f4"};
  for (int i = 0; i < 4; ++i) {
    extra[i].ID = ids[i];
    extra[i].EventID = "ev1";
    extra[i].Name = std::string("Forma ") + ids[i];
    extra[i].QRCode = std::string("QRF") + ids[i];
  }
  // Stored as bare digits while the case sends "CPF 111.222.333-44", so the match must go through
  // the digits alone.
  extra[0].Document = "11122233344";
  extra[1].Email = "ana@example.com";
  // Stored with +55 while the case sends "(11) 98765-4321", so the phone match must tolerate the
  // missing country code.
  extra[2].Phone = "+55 11 98765-4321";
  extra[3].Aliases = {"ALIAS-7"};
  ASSERT_TRUE(h_.store().UpsertParticipants("ev1", extra).has_value());
  for (const auto& c : cases) {
    Answer a = h_.Post("/api/v1/checkin", {{"code", c.code}});
    EXPECT_EQ(a.status, 200) << c.code << ": " << a.body;
    EXPECT_EQ(a.json["participant"]["id"], c.id) << c.code;
  }
  EXPECT_EQ(h_.Post("/api/v1/checkin", {{"code", "QR999"}}).status, 404);
}

// With no printer in the request the job names Zebra; the job in the answer leaves out its ZPL,
// which comes instead as badge_zpl and must equal what the store holds for that job.
TEST_F(Checkin, SuccessAnswerAndStoredJob) {
  Answer a = h_.Post("/api/v1/checkin", {{"code", "QR200"}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["status"], "success");
  EXPECT_EQ(a.json["message"], "Check-in realizado com sucesso!");
  EXPECT_EQ(a.json["participant"]["name"], "Jos\u00e9 A\u00e7\u00e3o \u00d1\u00fa\u00f1ez");
  EXPECT_EQ(a.json["participant"]["checked_in"], true);
  EXPECT_FALSE(a.json["checkin_id"].get<std::string>().empty());
  EXPECT_EQ(a.json["print_status"], "QUEUED");
  EXPECT_EQ(a.json["job"]["kind"], "CHECKIN");
  EXPECT_EQ(a.json["job"]["printer"], "Zebra");
  EXPECT_FALSE(a.json["job"].contains("zpl"));
  EXPECT_NE(a.json["badge_zpl"].get<std::string>().find("^XA"), std::string::npos);
  auto job = h_.store().GetJob(a.json["job"]["id"].get<std::string>());
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->ZPL, a.json["badge_zpl"]);
}

TEST_F(Checkin, ErrorAnswers) {
  Answer empty = h_.Post("/api/v1/checkin", {{"code", "   "}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.json, json({{"status", "invalid"}, {"error", "C\u00f3digo do participante (QR code ou CPF) \u00e9 obrigat\u00f3rio"}}));
  Answer missing = h_.Post("/api/v1/checkin", {{"code", " <b>&x "}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json["status"], "not_found");
  EXPECT_EQ(missing.json["error"], "Participante '<b>&x' n\u00e3o encontrado. Procure a recep\u00e7\u00e3o.");
  EXPECT_NE(missing.body.find("\\u003cb\\u003e\\u0026x"), std::string::npos) << missing.body;
  EXPECT_EQ(h_.Post("/api/v1/checkin", {{"code", "QR300"}}).status, 404);  // other event
}

// Faults are made on the live file rather than simulated, so each route's own error path and its
// Portuguese prefix are exercised.
TEST_F(Checkin, StoreFailuresAnswerTheirTexts) {
  // Real faults of the store file, made through a second connection: writes of print jobs
  // refused by a trigger, then the participants' table gone.
  ASSERT_EQ(h_.Post("/api/v1/checkin", {{"code", "QR200"}, {"auto_print", false}}).status, 200);  // p2 may reprint
  db::testing::Raw raw(h_.dbPath());
  // The trigger aborts every insert into print_jobs, so check-in, reprint and raw print fail at
  // the job write, each with the trigger's cause after its prefix.
  ASSERT_EQ(raw.Exec("CREATE TRIGGER no_jobs BEFORE INSERT ON print_jobs BEGIN SELECT RAISE(ABORT, 'disco cheio'); END"),
            "");
  // The rename in the fourth case is never undone, so the last two cases also find the
  // participants' table gone and fail at the lookup, before any job write.
  struct Case {
    const char* fault;  // SQL run before the request, "" for none
    const char* path;
    json body;
    json want;  // the answer; an "error" ending in "…" is compared up to it
  } cases[] = {
      {"", "/api/v1/checkin", {{"code", "QR123"}}, {{"status", "error"}, {"error", "Erro ao registrar check-in: …"}}},
      {"", "/api/v1/reprint", {{"participant_id", "p2"}}, {{"status", "error"}, {"error", "Erro ao criar reimpressão: …"}}},
      {"", "/api/v1/print", {{"zpl", "^XA^FDx^FS^XZ"}}, {{"success", false}, {"error", "Erro ao enfileirar: …"}}},
      {"ALTER TABLE offline_participants RENAME TO gone", "/api/v1/checkin", {{"code", "QR400"}},
       {{"status", "error"}, {"error", "Erro ao consultar a base local"}}},
      {"", "/api/v1/checkin/preview", {{"code", "QR400"}}, {{"status", "error"}, {"error", "Erro ao consultar a base local"}}},
      {"", "/api/v1/reprint", {{"participant_id", "p2"}}, {{"status", "error"}, {"error", "Erro ao consultar a base local"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body.dump());
    if (*c.fault) { ASSERT_EQ(raw.Exec(c.fault), ""); }
    Answer a = h_.Post(c.path, c.body);
    EXPECT_EQ(a.status, 500);
    std::string want = c.want["error"];
    const std::string ellipsis = "…";
    // For example, "Erro ao enfileirar: …" becomes the prefix "Erro ao enfileirar: "; the answer
    // must start with it and go on past it. The error is then overwritten with the wanted text, so
    // the comparison below checks every other field exactly.
    if (want.ends_with(ellipsis)) {
      want.resize(want.size() - ellipsis.size());
      ASSERT_TRUE(a.json.is_object() && a.json["error"].is_string()) << a.body;
      EXPECT_TRUE(a.json["error"].get<std::string>().starts_with(want)) << a.body;
      EXPECT_GT(a.json["error"].get<std::string>().size(), want.size()) << "the cause follows: " << a.body;
      a.json["error"] = c.want["error"];
    }
    EXPECT_EQ(a.json, c.want) << a.body;
  }
}

// A repeat within the recent window answers 409 with the first check-in's job and its time, and
// queues no second job.
TEST_F(Checkin, AlreadyCheckedInRecentThenNot) {
  ASSERT_EQ(h_.Post("/api/v1/checkin", {{"code", "QR123"}}).status, 200);
  Answer again = h_.Post("/api/v1/checkin", {{"code", "QR123"}});
  ASSERT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(again.json["status"], "already_checked_in");
  EXPECT_EQ(again.json["recent"], true);
  EXPECT_EQ(again.json["can_reprint"], true);
  EXPECT_EQ(again.json["message"], "Participante j\u00e1 realizou check-in anteriormente!");
  EXPECT_EQ(again.json["job"]["kind"], "CHECKIN");
  EXPECT_EQ(again.json["checked_in_at"], again.json["participant"]["checkin_at"]);
  auto jobs = h_.store().ListJobs({}, 0);
  ASSERT_TRUE(jobs.has_value());
  EXPECT_EQ(jobs->size(), 1u);  // no second job

  // A separate harness with a 1 ms window, so a few milliseconds later the same repeat counts as
  // old.
  Harness old_window("127.0.0.1", [](api::Deps& d) { d.timing.recent_checkin = std::chrono::milliseconds(1); });
  old_window.AddParticipant("p1", "Aaa Bbb", "QR1");
  ASSERT_EQ(old_window.Post("/api/v1/checkin", {{"code", "QR1"}, {"auto_print", false}}).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the shortened 1 ms window
  Answer later = old_window.Post("/api/v1/checkin", {{"code", "QR1"}});
  EXPECT_EQ(later.json["recent"], false);
  EXPECT_TRUE(later.json["job"].is_null());
}

// auto_print false stores the check-in without a job and with an empty badge; a null auto_print is
// treated like an absent one and queues as usual.
TEST_F(Checkin, NoAutoPrintRecordsWithoutAJob) {
  Answer a = h_.Post("/api/v1/checkin", {{"code", "QR123"}, {"auto_print", false}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["print_status"], "SKIPPED");
  EXPECT_TRUE(a.json["job"].is_null());
  EXPECT_EQ(a.json["badge_zpl"], "");
  EXPECT_TRUE(h_.store().ListJobs({}, 0)->empty());
  Answer nul = h_.Post("/api/v1/checkin", {{"code", "QR200"}, {"auto_print", nullptr}});
  EXPECT_EQ(nul.json["print_status"], "QUEUED");
}

// A new harness per case, so every check-in is a first one and answers 200.
TEST_F(Checkin, PrintedNameChoices) {
  struct Case {
    const char* print_name;
    const char* printed;
  } cases[] = {{"Aaa Ccc", "Aaa Ccc"}, {"Aaa  Ccc", "Aaa Ccc"}, {"Ccc", "Aaa Bbb de Ccc"}};
  for (const auto& c : cases) {
    Harness h;
    h.AddParticipant("p1", "Aaa Bbb de Ccc", "QR123");
    Answer a = h.Post("/api/v1/checkin", {{"code", "QR123"}, {"print_name", c.print_name}});
    ASSERT_EQ(a.status, 200) << a.body;
    // The chosen form changes only the badge; the participant in the answer keeps the stored name.
    EXPECT_EQ(a.json["participant"]["name"], "Aaa Bbb de Ccc");
    const std::string zpl = a.json["badge_zpl"];
    EXPECT_NE(zpl.find(c.printed), std::string::npos) << c.print_name << ": " << zpl;
    if (std::string(c.printed) == "Aaa Ccc") {
      EXPECT_EQ(zpl.find("Bbb"), std::string::npos) << zpl;
    }
  }
}

// For "Aaa Bbb de Ccc" the options are first+last and first+middle, and "de" is skipped as a
// middle name; preview does not check in, so checked_in stays false.
TEST_F(Checkin, PreviewShowsNameOptions) {
  Answer a = h_.Post("/api/v1/checkin/preview", {{"code", "QR123"}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json, json({{"status", "success"},
                          {"name", "Aaa Bbb de Ccc"},
                          {"checked_in", false},
                          {"name_options", {{{"key", "first_last"}, {"name", "Aaa Ccc"}},
                                            {{"key", "first_middle"}, {"name", "Aaa Bbb"}}}}}));
  // "Nunca Entrou" has only two words, and the answer then has no name options at all, not an
  // empty list.
  EXPECT_TRUE(h_.Post("/api/v1/checkin/preview", {{"code", "QR400"}}).json["name_options"].is_null());
  EXPECT_EQ(h_.Post("/api/v1/checkin/preview", {{"code", "nada"}}).json, json({{"status", "not_found"}}));
  EXPECT_EQ(h_.Post("/api/v1/checkin/preview", json::object()).json["error"], "C\u00f3digo do participante \u00e9 obrigat\u00f3rio");
}

// The order matters: p4 is reprinted before its check-in (409), then checked in and reprinted by
// code (202), which raises its reprint count from 0 to 1.
TEST_F(Checkin, ReprintBeforeAndAfterCheckin) {
  Answer before = h_.Post("/api/v1/reprint", {{"participant_id", "p4"}});
  EXPECT_EQ(before.status, 409);
  EXPECT_EQ(before.json, json({{"status", "not_checked_in"}, {"error", "Participante ainda n\u00e3o fez check-in"}}));
  EXPECT_EQ(h_.Post("/api/v1/reprint", {{"participant_id", "p3"}}).status, 404);  // other event
  EXPECT_EQ(h_.Post("/api/v1/reprint", json::object()).json["error"], "informe code ou participant_id");
  ASSERT_EQ(h_.Post("/api/v1/checkin", {{"code", "QR400"}}).status, 200);
  Answer after = h_.Post("/api/v1/reprint", {{"code", "QR400"}});
  ASSERT_EQ(after.status, 202) << after.body;
  EXPECT_EQ(after.json["status"], "queued");
  EXPECT_EQ(after.json["message"], "Reimpress\u00e3o enfileirada");
  EXPECT_EQ(after.json["job"]["kind"], "REPRINT");
  EXPECT_EQ(h_.store().GetParticipant("p4")->ReprintCount, 1);
}

// rfind with position 0 is a starts-with test on the error text.
TEST_F(Checkin, RawPrintValidatesAndQueues) {
  Answer bad = h_.Post("/print", {{"zpl", "hello"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json["error"].get<std::string>().rfind("ZPL inv\u00e1lido: ", 0), 0u) << bad.body;
  // Both paths queue the same way, and the printer name is trimmed from " Outra " to "Outra".
  for (const char* path : {"/api/v1/print", "/print"}) {
    Answer ok = h_.Post(path, {{"zpl", "^XA^FO10,10^A0N,30,30^FDOi^FS^XZ"}, {"printer", " Outra "}});
    ASSERT_EQ(ok.status, 202) << path << ": " << ok.body;
    EXPECT_EQ(ok.json["message"], "ZPL enfileirado para impress\u00e3o");
    EXPECT_EQ(ok.json["job"]["kind"], "RAW");
    EXPECT_EQ(ok.json["job"]["printer"], "Outra");
  }
}

// A bare IP with no port is refused by every route that takes a printer, and the request must
// leave no trace: no job, no check-in, no reprint count.
TEST_F(Checkin, APrinterNoPrinterCouldBeIsRefusedBeforeAnythingIsStored) {
  const std::string reason =
      "Impressora inválida: falta a porta no endereço 192.168.1.150: escreva-o com a porta, como 192.168.1.150:9100";
  // p4 is checked in first so that its reprint order is refused for the printer, not because p4
  // had not checked in.
  ASSERT_EQ(h_.Post("/api/v1/checkin", {{"code", "QR400"}}).status, 200);
  const size_t jobs = h_.store().ListJobs({}, 500)->size();
  struct Order {
    const char* path;
    json body;
  } orders[] = {
      {"/api/v1/checkin", {{"code", "QR123"}, {"printer", "192.168.1.150"}}},
      {"/api/v1/reprint", {{"code", "QR400"}, {"printer", "192.168.1.150"}}},
      {"/api/v1/print", {{"zpl", "^XA^FO10,10^A0N,30,30^FDOi^FS^XZ"}, {"printer", "192.168.1.150"}}},
  };
  for (const auto& o : orders) {
    Answer a = h_.Post(o.path, o.body);
    EXPECT_EQ(a.status, 400) << o.path << ": " << a.body;
    EXPECT_EQ(a.json["error"], reason) << o.path;
  }
  EXPECT_EQ(h_.store().ListJobs({}, 500)->size(), jobs);
  EXPECT_FALSE(h_.store().GetParticipant("p1")->CheckedIn);
  EXPECT_EQ(h_.store().GetParticipant("p4")->ReprintCount, 0);
  // A comma in a queue name is refused with its own reason.
  Answer bad = h_.Post("/api/v1/print", {{"zpl", "^XA^XZ"}, {"printer", "Zebra, Balcão"}});
  EXPECT_EQ(bad.json["error"], "Impressora inválida: o nome de uma fila de impressão não pode ter vírgula");
}

TEST_F(Checkin, JobListGetRetryCancel) {
  ASSERT_EQ(h_.Post("/api/v1/checkin", {{"code", "QR123"}}).status, 200);
  Answer second = h_.Post("/api/v1/checkin", {{"code", "QR200"}});
  const std::string id = second.json["job"]["id"];

  // The status filter matches in either case, and a limit that is no number still lists, here both
  // queued jobs.
  Answer list = h_.Get("/api/v1/print/jobs?status=queued,failed&limit=x");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.json["jobs"].size(), 2u);
  EXPECT_EQ(list.json["jobs"][0]["id"], id);  // newest first
  // A filter that matches nothing answers jobs as null, not as an empty array; the same holds when
  // a space follows the comma.
  EXPECT_TRUE(h_.Get("/api/v1/print/jobs?status=DONE").json["jobs"].is_null());
  EXPECT_TRUE(h_.Get("/api/v1/print/jobs?status=FAILED,%20QUEUED").json["jobs"].is_null());

  EXPECT_EQ(h_.Get("/api/v1/print/jobs/" + id).json["job"]["id"], id);
  Answer unknown = h_.Get("/api/v1/print/jobs/job-nao-existe");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json, json({{"success", false}, {"error", "job n\u00e3o encontrado"}}));

  // Retry is refused for a queued job, but allowed once the job is canceled.
  Answer retry_queued = h_.Post("/api/v1/print/jobs/" + id + "/retry", json::object());
  EXPECT_EQ(retry_queued.status, 409) << retry_queued.body;
  EXPECT_EQ(retry_queued.json["error"], "o estado atual do job n\u00e3o permite esta a\u00e7\u00e3o");
  Answer cancel = h_.Post("/api/v1/print/jobs/" + id + "/cancel", json::object());
  ASSERT_EQ(cancel.status, 200) << cancel.body;
  EXPECT_EQ(cancel.json["message"], "Job cancelado");
  EXPECT_EQ(cancel.json["job"]["status"], "CANCELED");
  Answer retry = h_.Post("/api/v1/print/jobs/" + id + "/retry", json::object());
  ASSERT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(retry.json["message"], "Job recolocado na fila");
  EXPECT_EQ(h_.Post("/api/v1/print/jobs/nada/cancel", json::object()).status, 404);
}

// The latch releases all twenty threads together, so their requests race; exactly one must commit,
// and the other nineteen must see already_checked_in, leaving a single job.
TEST_F(Checkin, TwentySimultaneousCheckinsOfOneParticipantGiveOneSuccess) {
  constexpr int kN = 20;
  testsupport::Latch go(kN);
  std::atomic<int> ok{0}, already{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kN; ++i) {
    threads.emplace_back([&] {
      go.ArriveAndWait();
      Answer a = h_.Post("/api/v1/checkin", {{"code", "QR123"}});
      if (a.status == 200) ok++;
      else if (a.status == 409 && a.json["status"] == "already_checked_in") already++;
      else other++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(already, kN - 1);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(h_.store().ListJobs({}, 0)->size(), 1u);
}

// The cloud confirms a walk-up registration, moving its participant to the cloud's id, while the
// walk-up's badge code is being checked in: the check-in lands on the new id, never a 500. The
// moment of the move varies from round to round so that some rounds hit the check-in mid-way.
TEST_F(Checkin, AWalkUpConfirmedDuringItsCheckInIsCheckedInUnderTheCloudsId) {
  // Forty rounds, each with its own temporary id, cloud id and badge code, so the rounds do not
  // affect one another.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::string tmp = "tmp-" + std::to_string(round), cloud = "cloud-" + std::to_string(round),
                      qr = "QL-OFF-" + std::to_string(round);
    ASSERT_TRUE(h_.store().CreateRegistration(db::testing::Person(tmp, qr), "end-1", "{}"));
    testsupport::Latch go(2);
    std::thread confirm([&] {
      go.ArriveAndWait();
      // The delay grows by 50 µs a round, from 0 up to 1950 µs in round 39, so the confirmation
      // lands at different points of the check-in.
      std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
      EXPECT_TRUE(h_.store().ConfirmRegistration(tmp, db::testing::Person(cloud, qr)));
    });
    go.ArriveAndWait();
    Answer a = h_.Post("/api/v1/checkin", {{"code", qr}});
    confirm.join();
    EXPECT_EQ(a.status, 200) << a.body;
    // value() throws if the cloud id is not found, which fails the round.
    EXPECT_TRUE(h_.store().GetParticipant(cloud).value().CheckedIn);
  }
}

// A stored name with invalid UTF-8 must not fail the JSON encoding of an answer whose check-in is
// already committed.
TEST_F(Checkin, InvalidUTF8InAStoredNameNeverTurnsACommittedCheckinInto500) {
  h_.AddParticipant("p9", std::string("Nome \xff\xfe Quebrado"), "QR900");
  Answer a = h_.Post("/api/v1/checkin", {{"code", "QR900"}});
  ASSERT_EQ(a.status, 200) << a.body;
  // Each of the two invalid bytes comes back as U+FFFD.
  EXPECT_EQ(a.json["participant"]["name"], "Nome \xef\xbf\xbd\xef\xbf\xbd Quebrado");
}

}  // namespace
}  // namespace apitest

namespace apitest {
namespace {

// Template order: a per-category template first, then the stored default, then the built-in one
// when the stored default fails validation.
TEST(CheckinBadge, CategoryTemplateThenStoredDefaultThenBuiltIn) {
  Harness h;
  h.AddParticipant("p1", "Maria Souza", "QR1");  // category "Visitante"
  h.AddParticipant("p2", "Joao Lima", "QR2");
  h.AddParticipant("p3", "Rita Alves", "QR3");
  // The template's key is lower case while the category is written "Visitante", and the badge is
  // still expected to use it.
  ASSERT_TRUE(h.store()
                  .SaveConfig("templates", "{\"visitante\":\"^XA^FO10,10^A0N,40,40^FDCAT {{name}}^FS^XZ\"}")
                  .has_value());
  std::string zpl = h.Post("/api/v1/checkin", {{"code", "QR1"}}).json["badge_zpl"];
  EXPECT_NE(zpl.find("CAT Maria Souza"), std::string::npos) << zpl;

  ASSERT_TRUE(h.store().SaveConfig("templates", "{}").has_value());
  ASSERT_TRUE(h.store().SaveConfig("zpl_template", "^XA^FO10,10^A0N,40,40^FDDEF {{name}}^FS^XZ").has_value());
  zpl = h.Post("/api/v1/checkin", {{"code", "QR2"}}).json["badge_zpl"];
  EXPECT_NE(zpl.find("DEF Joao Lima"), std::string::npos) << zpl;

  // The stored default has no closing ^XZ and fails validation, so the badge falls back to the
  // built-in template, which still prints the name.
  ASSERT_TRUE(h.store().SaveConfig("zpl_template", "^XA^FDbroken {{name}}").has_value());  // fails validation
  zpl = h.Post("/api/v1/checkin", {{"code", "QR3"}}).json["badge_zpl"];
  EXPECT_EQ(zpl.find("broken"), std::string::npos) << zpl;
  EXPECT_NE(zpl.find("Rita Alves"), std::string::npos) << zpl;
}

// A USB monitor that always finds one printer of the given language.
class OneUSBPrinter : public api::USBMonitor {
 public:
  explicit OneUSBPrinter(std::string language) : language_(std::move(language)) {}
  // Any queue name gets the same printer, named "LP 2844", with the language given to the
  // constructor.
  std::optional<api::USBPrinterView> ActiveFor(std::string_view) override { return api::USBPrinterView{"LP 2844", language_}; }

 private:
  std::string language_;
};

TEST(CheckinBadge, StickerModeAndEPLPrintersHaveTheirOwnComposers) {
  // Badge mode; sticker mode with the category, city and QR code; sticker mode with city and QR only.
  const std::string badge = R"({"width_mm":100,"height_mm":50,"dpi":203,"media_type":"gap"})";
  const std::string sticker = R"({"width_mm":100,"height_mm":50,"dpi":203,"media_type":"gap","mode":"label","fields":["category","city","qr"]})";
  const std::string cityOnly = R"({"width_mm":100,"height_mm":50,"dpi":203,"media_type":"gap","mode":"label","fields":["city","qr"]})";
  struct Case {
    const char* what;
    const char* language;  // of the USB printer; "" for none
    std::string config;
    std::vector<std::string> present, absent;
  };
  // ZPL payloads must not hold the EPL print line "P1", and EPL payloads must not hold ^XA; the
  // sticker prints the category in upper case, and cityOnly leaves it out.
  const Case cases[] = {
      {"template badge", "", badge, {"^XA", "Maria Souza"}, {"^GB", "P1\n"}},
      {"sticker", "", sticker, {"^FDMaria Souza^FS", "^FDQA,QR1^FS", "^FDVISITANTE^FS", "^FDRecife^FS"}, {"P1\n"}},
      {"EPL badge", "EPL", badge, {"\nN\nq799\n", "\"Maria Souza\"", "\"QR1\"", "\" VISITANTE \"", "Recife"}, {"^XA"}},
      {"EPL sticker", "EPL", cityOnly, {"\nN\nq799\n", "\"QR1\"", "Recife"}, {"^XA", "VISITANTE"}},
      {"ZPL printer", "ZPL", badge, {"^XA", "Maria Souza"}, {"P1\n"}},
  };
  for (const auto& c : cases) {
    // usb outlives the harness built below, which keeps a pointer to it; with no language the
    // default monitor is kept.
    OneUSBPrinter usb(c.language);
    Harness h("127.0.0.1", [&](api::Deps& d) {
      if (*c.language != 0) d.USB = &usb;
    });
    db::ParticipantRecord p;
    p.ID = "p1";
    p.EventID = "ev1";
    p.Name = "Maria Souza";
    p.QRCode = "QR1";
    p.Category = "Visitante";
    // Only the text custom field reaches the payload; the numeric seat is left out.
    p.CustomFields = R"({"city":"Recife","seat":7})";  // a seat that is no text is left out
    ASSERT_TRUE(h.store().UpsertParticipants("ev1", {p}).has_value());
    ASSERT_TRUE(h.store().SaveConfig("label_config", c.config).has_value());
    Answer a = h.Post("/api/v1/checkin", {{"code", "QR1"}});
    ASSERT_EQ(a.status, 200) << c.what << " " << a.body;
    const std::string payload = a.json["badge_zpl"];
    for (const auto& want : c.present) EXPECT_NE(payload.find(want), std::string::npos) << c.what << ": " << want << "\n" << payload;
    for (const auto& not_ : c.absent) EXPECT_EQ(payload.find(not_), std::string::npos) << c.what << ": " << not_ << "\n" << payload;
    auto job = h.store().GetJob(a.json["job"]["id"].get<std::string>());
    ASSERT_TRUE(job.has_value());
    // The stored job must hold exactly the payload the answer showed, whichever composer made it.
    EXPECT_EQ(job->ZPL, payload) << c.what;
  }
}

}  // namespace
}  // namespace apitest
