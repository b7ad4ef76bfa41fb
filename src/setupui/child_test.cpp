// The elevated child's reports against a capturing server.

#include <sys/stat.h>

#include "setupui/server_testing.h"

namespace setupui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Records every report posted to it.
class Capture {
 public:
  // Base URL of the capturing server, passed to RunChild as the report address.
  std::string Addr() const { return served_.URL(); }
  int Port() const { return served_.Port(); }
  // Returns a copy taken under the lock, since reports arrive on the server's threads while the
  // test reads.
  std::vector<json> Bodies() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_;
  }
  std::vector<std::string> Keys() {
    std::lock_guard<std::mutex> lock(mu_);
    return keys_;
  }

 private:
  // Records only posts to /api/report that carry the JSON content type; anything else still gets a
  // 204 but is not recorded. The body is parsed without throwing, and the k query value is kept
  // beside it.
  http::Response Take(http::Request& r) {
    std::lock_guard<std::mutex> lock(mu_);
    if (r.path == "/api/report" && r.Header("Content-Type") == "application/json") {
      bodies_.push_back(json::parse(r.body, nullptr, false));
      keys_.push_back(r.Query("k"));
    }
    http::Response res;
    res.status = 204;
    return res;
  }
  std::mutex mu_;
  std::vector<json> bodies_;
  std::vector<std::string> keys_;
  testing::Served served_{[this](http::Request& r) { return Take(r); }};  // last: it uses the members above
};

// A 32-character token used both directly and through a key file.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// An install that reports two events and a result, beating time enough for beats in between.
common::Status TwoSteps(const installer::Options& o, common::Status outcome) {
  // The call does not get installer::Options by value, yet o.report and o.onResult post through
  // RunChild's Reporter.
  o.report({"prepare", "run", "Procurando"});
  std::this_thread::sleep_for(200ms);  // twenty beats apart, so at least one comes in between
  o.report({"files", "ok", "Instalado em <b>&"});
  // The result is reported only on success. A failed install therefore yields two events and the
  // final report, with no result.
  if (outcome) o.onResult({true, true, "1.4.45"});
  return outcome;
}

Timing Quick() {
  Timing t;
  t.childBeat = 10ms;
  return t;
}

// Drops beats, whose number depends on timing, so the order of the other reports can be compared
// exactly.
std::vector<json> Shapes(const std::vector<json>& bodies) {
  std::vector<json> out;
  for (const auto& b : bodies)
    if (b != json{{"beat", true}}) out.push_back(b);
  return out;
}

TEST(WizardChild, PostsBeatFirstThenEventsResultAndFinalLast) {
  Capture cap;
  installer::Options seen;
  auto st = RunChild(cap.Addr(), kToken, "totem", [&](const installer::Options& o) {
    seen = o;
    return TwoSteps(o, {});
  }, Quick());
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(seen.totemUI);
  EXPECT_FALSE(seen.interactive);
  auto bodies = cap.Bodies();
  // One leading beat plus four other reports makes five. More than five proves at least one beat
  // arrived while the install ran.
  ASSERT_GE(bodies.size(), 5u);
  EXPECT_EQ(bodies.front(), json({{"beat", true}}));
  EXPECT_GT(bodies.size(), 5u) << "no beat while installing";
  EXPECT_EQ(Shapes(bodies), (std::vector<json>{
                                json{{"event", {{"step", "prepare"}, {"status", "run"}, {"detail", "Procurando"}}}},
                                json{{"event", {{"step", "files"}, {"status", "ok"}, {"detail", "Instalado em <b>&"}}}},
                                json{{"result", {{"healthy", true}, {"migrated", true}, {"version", "1.4.45"}}}},
                                json{{"final", true}, {"ok", true}},
                            }));
  // Every post carried the token in the k query parameter.
  for (const auto& k : cap.Keys()) EXPECT_EQ(k, kToken);
  // No beat after the final report.
  auto count = cap.Bodies().size();
  // 50ms is five beat periods. None arrive, because RunChild stops and joins the beat thread
  // before its final post.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cap.Bodies().size(), count);
}

TEST(WizardChild, AFailedInstallPostsItsErrorAndFails) {
  Capture cap;
  auto st = RunChild(cap.Addr(), kToken, "balcao", [&](const installer::Options& o) {
    EXPECT_FALSE(o.totemUI);
    return TwoSteps(o, common::Fail("não foi possível criar o serviço: acesso negado"));
  }, Quick());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "não foi possível criar o serviço: acesso negado");
  auto shapes = Shapes(cap.Bodies());
  // Two events plus the final report; no result, because TwoSteps skips it on failure.
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes.back(), json({{"final", true}, {"ok", false}, {"error", "não foi possível criar o serviço: acesso negado"}}));
}

TEST(WizardChild, TheKeyFileIsReadAndOnlyLoopbackWizardsGetReports) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "key", kToken + "\n");
  testsupport::WriteFile(dir / "bad", "not a token");
  Capture cap;
  auto port = std::to_string(cap.Port());
  struct Case {
    std::string url, key;
    bool reaches;
  } cases[] = {
      {cap.Addr(), dir / "key", true},
      {"http://localhost:" + port, kToken, true},
      {cap.Addr(), dir / "bad", false},
      {cap.Addr(), dir / "missing", false},
      {cap.Addr(), "", false},
      {cap.Addr() + "/", kToken, false},
      {"http://user@127.0.0.1:" + port, kToken, false},
      {"http://127.0.0.1:" + port + "/elsewhere", kToken, false},
      {"https://127.0.0.1:" + port, kToken, false},
      {"", kToken, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.key);
    auto before = cap.Bodies().size();
    int installs = 0;
    auto st = RunChild(c.url, c.key, "totem", [&](const installer::Options& o) {
      ++installs;
      return TwoSteps(o, {});
    }, Quick());
    EXPECT_TRUE(st.has_value());
    EXPECT_EQ(installs, 1);  // the install runs whatever happens to the reports
    // Compares the count before and after each case, because every case posts to the same server.
    EXPECT_EQ(cap.Bodies().size() > before, c.reaches);
  }
}

// The folder is 0700 and its key and open.html files are 0600. open.html redirects with
// location.replace to the given URL. The whole folder is removed when the RunFolder leaves scope.
TEST(WizardRunFolder, KeyAndForwardPageArePrivateAndGoneAfterwards) {
  std::string dir;
  {
    auto f = RunFolder::Create(kToken, "http://127.0.0.1:1234/?t=" + kToken, "Instalação do Quillora Totem");
    ASSERT_TRUE(f.has_value());
    dir = f->Path();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& name : {"key", "open.html"}) {
      ASSERT_EQ(::stat((dir + "/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(ResolveKey(f->KeyPath()), kToken);
    auto page = testsupport::ReadFile(dir + "/open.html");
    EXPECT_NE(page.find("<title>Instalação do Quillora Totem</title>"), std::string::npos);
    EXPECT_NE(page.find("location.replace(\"http://127.0.0.1:1234/?t=" + kToken + "\")"), std::string::npos);
    EXPECT_EQ(f->OpenPageURL(), "file://" + dir + "/open.html");
  }
  // Scope end has destroyed the RunFolder, and with it the directory.
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// Writing through a symlink fails and leaves the target untouched. An existing file is truncated,
// so no longer leftover remains, and its 0644 mode drops to 0600.
TEST(WizardRunFolder, PrivateFilesNeverFollowALinkAndTightenAnOldMode) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  EXPECT_FALSE(WritePrivateFile(dir / "link", "secret").has_value());
  EXPECT_EQ(testsupport::ReadFile(dir / "target"), "keep");
  testsupport::WriteFile(dir / "old", "previous content, longer");
  ::chmod((dir / "old").c_str(), 0644);
  ASSERT_TRUE(WritePrivateFile(dir / "old", "url").has_value());
  EXPECT_EQ(testsupport::ReadFile(dir / "old"), "url");
  struct stat st {};
  ::stat((dir / "old").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace setupui
