#include "printer/spooler_sender.h"

#include <gtest/gtest.h>

#include <map>

namespace printer {
namespace {

using namespace std::chrono_literals;

// An in-memory spooler: queues, a job table per queue, a step that fails on demand and a log of
// every call, so the tests can see that a started document is always ended.
class FakeSpooler : public platform::Spooler {
 public:
  std::vector<std::string> queues = {"Microsoft Print to PDF", "ZDesigner ZD220"};
  std::map<std::string, std::vector<platform::SpoolJob>> jobs;
  // "open", "jobs", "start", "page", "write", "short", "endpage", "enddoc", "enddoc-held" (the
  // end fails, yet the spooler lists the job)
  std::string fail_step;
  uint32_t new_job_status = 0;     // status of the job a finished document becomes
  std::string new_job_text;
  bool jobs_vanish = false;        // a finished document leaves the list at once
  std::vector<std::string> calls;
  std::map<std::string, std::string> documents;  // queue -> bytes of the last document

  common::Result<std::vector<std::string>> ListQueues() override { return queues; }
  common::Result<std::unique_ptr<platform::SpoolerQueue>> Open(std::string_view name) override;
};

class FakeQueue : public platform::SpoolerQueue {
 public:
  FakeQueue(FakeSpooler& sp, std::string name) : sp_(sp), name_(std::move(name)) {}
  ~FakeQueue() override { sp_.calls.push_back("close"); }
  common::Result<std::vector<platform::SpoolJob>> Jobs(int) override {
    if (sp_.fail_step == "jobs") return common::Fail("EnumJobs falhou");
    return sp_.jobs[name_];
  }
  common::Status StartDocument(std::string_view name) override {
    sp_.calls.push_back("startdoc");
    doc_ = std::string(name);
    return Step("start");
  }
  common::Status StartPage() override {
    sp_.calls.push_back("startpage");
    return Step("page");
  }
  common::Result<size_t> Write(std::string_view data) override {
    sp_.calls.push_back("write");
    if (sp_.fail_step == "write") return common::Fail("erro 1804");
    bytes_.append(data);
    return sp_.fail_step == "short" ? data.size() / 2 : data.size();
  }
  common::Status EndPage() override {
    sp_.calls.push_back("endpage");
    return Step("endpage");
  }
  common::Status EndDocument() override {
    sp_.calls.push_back("enddoc");
    if (auto s = Step("enddoc"); !s) return s;
    sp_.documents[name_] = bytes_;
    if (!sp_.jobs_vanish) sp_.jobs[name_].push_back({1, doc_, sp_.new_job_status, sp_.new_job_text});
    return Step("enddoc-held");
  }

 private:
  common::Status Step(const char* step) {
    if (sp_.fail_step == step) return common::Fail(std::string("falha em ") + step);
    return {};
  }
  FakeSpooler& sp_;
  std::string name_, doc_, bytes_;
};

common::Result<std::unique_ptr<platform::SpoolerQueue>> FakeSpooler::Open(std::string_view name) {
  calls.push_back("open");
  bool known = false;
  for (const auto& q : queues) known = known || q == name;
  if (!known || fail_step == "open") return common::Fail("O nome da impressora é inválido.");
  return std::unique_ptr<platform::SpoolerQueue>(std::make_unique<FakeQueue>(*this, std::string(name)));
}

Timing FastSpool() {
  Timing t;
  t.spool_watch = 100ms;
  t.spool_watch_every = 10ms;
  return t;
}

TEST(SpoolerSenderTest, DeliversARawDocumentToTheResolvedQueue) {
  FakeSpooler sp;
  sp.jobs_vanish = true;
  SpoolerSender s(sp, FastSpool());
  testing::internal::CaptureStdout();
  auto r = s.Send({}, "zebra", "^XA^XZ");
  auto r2 = s.Send({}, "zebra", "^XA2^XZ");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, "");
  EXPECT_EQ(sp.documents["ZDesigner ZD220"], "^XA2^XZ");
  EXPECT_EQ(out, "[Spooler] \"zebra\" mapeado para a fila instalada \"ZDesigner ZD220\"\n");  // once per target
  testing::internal::CaptureStdout();
  (void)s.Send({}, "zdesigner zd220", "x");  // a difference of case only is no mapping
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SpoolerSenderTest, EveryFailingStepEndsTheDocumentAndClosesTheQueue) {
  // Once every byte is written a failing end is settled by the spooler's list: a job it still
  // holds is delivered (never sent twice); one it dropped is an ordinary failure.
  struct Case {
    const char* step;
    const char* text;  // the error, or the warning of a delivery
    bool delivered;
    bool not_ready;
  };
  const Case cases[] = {
      {"open", "não foi possível abrir a fila \"ZDesigner ZD220\": O nome da impressora é inválido.", false, true},
      {"start", "falha ao iniciar documento RAW: falha em start", false, false},
      {"page", "falha ao iniciar página: falha em page", false, false},
      {"write", "falha ao escrever bytes RAW: erro 1804", false, false},
      {"short", "escrita parcial no spooler: 3/6 bytes", false, false},
      {"endpage", "falha ao finalizar página: falha em endpage (o spooler ficou com o trabalho; não será reenviado)",
       true, false},
      {"enddoc-held",
       "falha ao finalizar documento: falha em enddoc-held (o spooler ficou com o trabalho; não será reenviado)", true,
       false},
      {"enddoc", "falha ao finalizar documento: falha em enddoc (o spooler descartou o trabalho)", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    FakeSpooler sp;
    sp.fail_step = c.step;
    SpoolerSender s(sp, FastSpool());
    auto r = s.Send({}, "ZDesigner ZD220", "^XA^XZ");
    ASSERT_EQ(r.has_value(), c.delivered);
    EXPECT_EQ(r ? *r : r.error().Text(), c.text);
    if (!r) {
      EXPECT_EQ(AsNotReady(r.error()) != nullptr, c.not_ready);
      EXPECT_EQ(common::As<SpooledAnyway>(r.error()), nullptr);  // settled here, never left to the caller
    }
    auto count = [&](const char* call) { return std::count(sp.calls.begin(), sp.calls.end(), call); };
    EXPECT_EQ(count("open") - (std::string(c.step) == "open" ? 1 : 0), count("close"));
    if (count("startdoc") > 0 && std::string(c.step) != "start") { EXPECT_EQ(count("enddoc"), 1); }
  }
}

TEST(SpoolerSenderTest, AJobInErrorDuringTheWatchIsAWarning) {
  FakeSpooler sp;
  sp.new_job_status = platform::kJobError;
  sp.new_job_text = "sem papel";
  SpoolerSender s(sp, FastSpool());
  auto r = s.Send({}, "ZDesigner ZD220", "^XA^XZ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "spooler reportou: sem papel");
}

TEST(SpoolerSenderTest, CheckReadsTheQueueJobs) {
  FakeSpooler sp;
  SpoolerSender s(sp, FastSpool());
  EXPECT_TRUE(s.Check({}, "ZDesigner ZD220").Ready());
  auto missing = s.Check({}, "Brother HL");
  ASSERT_FALSE(missing.Ready());
  EXPECT_EQ(missing.error->Text(),
            "fila de impressão \"Brother HL\" indisponível no Windows (instalada? ligada?): O nome da impressora é "
            "inválido.");
  sp.jobs["ZDesigner ZD220"].push_back({7, "outro", platform::kJobPaperOut, "Sem papel"});
  auto paper = s.Check({}, "ZDesigner ZD220");
  ASSERT_FALSE(paper.Ready());
  EXPECT_EQ(paper.error->Text(), "fila do Windows com problema: Sem papel");
  sp.fail_step = "jobs";
  EXPECT_TRUE(s.Check({}, "ZDesigner ZD220").Ready());  // a listing error counts as ready
}

}  // namespace
}  // namespace printer
