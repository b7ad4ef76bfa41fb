// Self-update of the installed service end to end: the real agent 1.4.45 installed on a simulated
// Windows machine, the fake cloud announcing the 1.4.46 build of the same agent.

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

#include "common/text.h"
#include "fake_cloud_pairing.h"
#include "fake_cloud_update.h"
#include "platform/proc_scan.h"
#include "platform/services.h"
#include "sim_rig.h"
#include "support/loopback_socket.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string Sha(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return common::HexLower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

std::string HealthVersion() {
  auto [status, body] = Get(8080, "/health");
  if (status != 200) return "";
  auto j = json::parse(body, nullptr, false);
  return j.is_object() ? j.value("agent_version", "") : "";
}

class UpdateE2E : public ::testing::Test {
 protected:
  UpdateE2E() = default;
  explicit UpdateE2E(int cloudPort) : cloud_(cloudPort) {}

  void SetUp() override {
    rig_.UseInThisProcess(true);
    for (const auto& [k, v] : AgentEnv()) ::setenv(k.c_str(), v.c_str(), 1);
    rig_.StartDaemon(AgentEnv());
    next_ = testsupport::ReadFile(QUILLORA_AGENT_NEXT_BIN);
    download_.Set({next_});
  }
  void TearDown() override {
    for (const auto& [k, v] : AgentEnv()) ::unsetenv(k.c_str());
  }

  // What the agents of this machine are started with besides the machine: by default the fake
  // cloud named as the cloud, and a first update check after a second.
  virtual std::map<std::string, std::string> AgentEnv() const {
    return {{"QUILLORA_CLOUD_URL", cloud_.URL()}, {"QUILLORA_UPDATE_FIRST_CHECK_MS", "1000"}};
  }

  void Announce(const std::string& sha) {
    route_.SetInfo({{"version", "1.4.46"}, {"update_available", true}, {"download_url", download_.URL()}, {"sha256", sha}});
  }

  // Installs from the build under test; `answers` to the questions (default: yes, not a kiosk).
  void Install(const std::vector<int>& answers = {6, 7}) {
    rig_.Answers(answers);
    testsupport::SpawnOptions o;
    o.env = rig_.Env(true);
    o.env.merge(AgentEnv());
    o.stdoutPath = rig_.root() + "/install.stdout";
    testsupport::Child install(QUILLORA_AGENT_BIN, {"-install"}, o);
    ASSERT_EQ(install.Wait(120s), 0) << testsupport::ReadFile(o.stdoutPath);
  }

  std::string Log() const { return testsupport::ReadFile(rig_.DataRoot() + "/logs/agent.log"); }
  // The service's recovery starts it again `delay` after every failure, an error exit included.
  void RecoverAfter(std::chrono::seconds delay) {
    platform::FailureActions fa;
    fa.restartDelays = {delay};
    fa.resetAfter = std::chrono::seconds(86400);
    fa.nonCrashFailures = true;
    ASSERT_TRUE(platform::ScmSetFailureActions("QuilloraAgent", fa));
  }
  // A call to the installed agent's API with its key (a GET without a body); the answer's status
  // (0 none) and JSON.
  std::pair<int, json> ApiCall(const std::string& path, const std::optional<json>& body = std::nullopt) {
    std::string key = testsupport::ReadFile(rig_.DataRoot() + "/data/agent_key.txt");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    httplib::Client c("127.0.0.1", 8080);
    c.set_read_timeout(120);
    httplib::Headers h = {{"X-Agent-Key", key}};
    auto r = body ? c.Post(path, h, body->dump(), "application/json") : c.Get(path, h);
    return r ? std::pair{r->status, json::parse(r->body, nullptr, false)} : std::pair{0, json()};
  }
  json Api(const std::string& path, const std::optional<json>& body = std::nullopt) { return ApiCall(path, body).second; }
  int Pid() const { return rig_.Service().value("pid", 0); }

  SimRig rig_;
  fake::FakeCloud cloud_;
  fake::UpdateRoute route_{cloud_};
  fake::FakeDownload download_;
  std::string next_;
};

TEST_F(UpdateE2E, InstalledServiceUpdatesItself) {
  const std::string build = testsupport::ReadFile(QUILLORA_AGENT_BIN);
  const std::string db = rig_.DataRoot() + "/data/quillora_agent.db";

  // A wrong hash: refused, the same process serves on.
  Announce(std::string(64, 'a'));
  Install();
  ASSERT_TRUE(testsupport::WaitFor([&] { return Log().find("⚠️ Falha ao aplicar atualização automática: hash SHA256 não confere") !=
                                                std::string::npos; },
                                   30s, 100ms))
      << Log();
  int pid = Pid();
  EXPECT_EQ(HealthVersion(), "1.4.45");
  EXPECT_EQ(Pid(), pid);
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe()), build);

  // The right hash, with the stand-in refusing the delayed restart: the agent ends with 2 and
  // recovery starts the new program.
  Announce(Sha(next_));
  testsupport::WriteFile(rig_.root() + "/scm/refuse-restart-later", "");
  ASSERT_TRUE(platform::ScmStop("QuilloraAgent"));
  ASSERT_TRUE(rig_.WaitService([](const json& s) { return s["state"] == 1; }, 30s));
  ASSERT_TRUE(platform::ScmStart("QuilloraAgent"));
  // It ends without reporting a stop: a failure to the service manager, which restarts it.
  ASSERT_TRUE(rig_.WaitService([](const json& s) { return s["state"] == 1 && s["process_status"] == 2; }, 60s)) << Log();
  ASSERT_TRUE(testsupport::WaitFor([&] { return HealthVersion() == "1.4.46"; }, 60s, 200ms));
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe()), next_);
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe() + ".old"), build);
  fs::remove(rig_.root() + "/scm/refuse-restart-later");

  // A fresh 1.4.45 install: the first check updates it through the service manager's restart.
  Install();
  std::string key = testsupport::ReadFile(rig_.DataRoot() + "/data/agent_key.txt");
  ASSERT_FALSE(key.empty());
  // The new service entry's first process is 1.4.45; the second, started by the service manager
  // after the orderly stop, is the new program.
  ASSERT_TRUE(testsupport::WaitFor([&] { return rig_.Service().value("starts", 0) >= 2 && HealthVersion() == "1.4.46"; }, 60s,
                                   200ms))
      << Log();
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe()), next_);
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe() + ".old"), build);
  // The previous program goes at the next restart once the new version has answered.
  EXPECT_TRUE(testsupport::WaitFor([&] {
    return testsupport::ReadFile(rig_.root() + "/reboot-deletes.txt").find(rig_.InstalledExe() + ".old") != std::string::npos;
  }, 30s, 100ms));
  EXPECT_EQ(rig_.Service()["exit_code"], 0) << "the old program stopped in order";
  EXPECT_NE(Log().find("📦 Binário v1.4.46 verificado com sucesso ("), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(rig_.DataRoot() + "/data/agent_key.txt"), key) << "the same data serves on";
  EXPECT_TRUE(fs::exists(db));
}

// The sockets a process holds (the inodes of its socket descriptors above the standard streams).
std::vector<std::string> Sockets(int pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::stoi(e.path().filename().string()) <= 2) continue;
    std::error_code bad;
    auto target = fs::read_symlink(e.path(), bad).string();
    if (!bad && target.rfind("socket:", 0) == 0) out.push_back(target);
  }
  return out;
}

TEST_F(UpdateE2E, KioskScreenReopenedByTheUpdateLeavesThePortToTheNewVersion) {
  rig_.InstallBrowser();
  Announce(Sha(next_));
  Install({6, 6});  // install: yes; a self-service kiosk: yes
  if (HasFatalFailure()) return;
  ASSERT_TRUE(testsupport::WaitFor([&] { return HealthVersion() == "1.4.46"; }, 60s, 100ms)) << Log();
  // The new version took the port at its first start: no failed start in between.
  EXPECT_EQ(rig_.Service().value("starts", 0), 2) << Log();
  EXPECT_EQ(Log().find("porta já está em uso"), std::string::npos) << Log();
  // The kiosk screen the old version reopened runs, and holds none of its sockets.
  std::vector<int> browsers;
  ASSERT_TRUE(testsupport::WaitFor([&] {
    browsers.clear();
    for (int pid : platform::ProcessesOfRoot(rig_.root()))
      if (platform::ImageNameOf(pid) == "chrome.exe") browsers.push_back(pid);
    return !browsers.empty() && testsupport::ReadFile(rig_.root() + "/browser-argv.log").find("--kiosk") != std::string::npos &&
           Lines(rig_.root() + "/browser-argv.log").size() >= 2;
  }, 30s, 100ms));
  for (int pid : browsers) EXPECT_TRUE(Sockets(pid).empty()) << "browser " << pid;
}

// A build that names the announced version but fails at every start: the previous program comes
// back, serves again, and the same version is not downloaded again.
TEST_F(UpdateE2E, AnUpdateThatFailsToStartIsRolledBack) {
  const std::string build = testsupport::ReadFile(QUILLORA_AGENT_BIN);
  std::string bad = testsupport::ReadFile(PRINT_VERSION_NEXT_BIN);
  bad.resize(2200000, '\0');
  download_.Set({bad});
  Announce(Sha(bad));
  Install();
  ASSERT_TRUE(testsupport::WaitFor([&] { return download_.Requests() >= 1; }, 30s, 100ms)) << Log();
  ASSERT_TRUE(testsupport::WaitFor([&] {
    return Log().find("↩️ A versão v1.4.46 não funcionou depois da atualização; a versão anterior foi restaurada") !=
           std::string::npos;
  }, 90s, 200ms)) << Log();
  ASSERT_TRUE(testsupport::WaitFor([&] { return HealthVersion() == "1.4.45"; }, 30s, 200ms)) << Log();
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe()), build);
  EXPECT_FALSE(fs::exists(rig_.InstalledExe() + ".old"));
  // The restored program checks again (after a second) and leaves that version alone.
  ASSERT_TRUE(cloud_.WaitForCount("GET", "/api/v1/agent/version", 2, 30s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(download_.Requests(), 1);
  EXPECT_EQ(HealthVersion(), "1.4.45");
}

// The watch over the new program's first start, its window shortened after that start.
class WatchedUpdateE2E : public UpdateE2E {
 protected:
  std::map<std::string, std::string> AgentEnv() const override {
    auto env = UpdateE2E::AgentEnv();
    env["QUILLORA_UPDATE_GUARD_WINDOW_MS"] = "10000";
    return env;
  }
  // The watch has decided: the previous copy marked for deletion at the next restart (kept), or
  // the previous program put back.
  bool Decided() const {
    return testsupport::ReadFile(rig_.root() + "/reboot-deletes.txt").find(rig_.InstalledExe() + ".old") != std::string::npos ||
           Log().find("↩️") != std::string::npos;
  }
  bool Watching() const {
    for (int pid : platform::ProcessesOfRoot(rig_.root()))
      if (platform::ImageNameOf(pid) == "quillora-agent.exe.old") return true;
    return false;
  }
};

// Announced as "v1.4.46" to a build answering "1.4.46", and started late: both restart ways
// refused, the last resort's exit, and the recovery's restart 16 s later, past the shortened
// window. The watch counts from the new program's first start and keeps it.
TEST_F(WatchedUpdateE2E, AVPrefixedUpdateThatStartsLateIsKept) {
  route_.SetInfo({{"version", "1.4.45"}, {"update_available", false}});
  Install();
  if (HasFatalFailure()) return;
  RecoverAfter(16s);
  if (HasFatalFailure()) return;
  testsupport::WriteFile(rig_.root() + "/scm/refuse-restart-later", "");
  route_.SetInfo({{"version", "v1.4.46"}, {"update_available", true}, {"download_url", download_.URL()}, {"sha256", Sha(next_)}});
  // A fresh start checks after a second.
  ASSERT_TRUE(platform::ScmStop("QuilloraAgent"));
  ASSERT_TRUE(rig_.WaitService([](const json& s) { return s["state"] == 1; }, 30s));
  ASSERT_TRUE(platform::ScmStart("QuilloraAgent"));
  ASSERT_TRUE(testsupport::WaitFor([&] { return Log().find("1.4.46 verificado com sucesso") != std::string::npos; }, 60s, 100ms))
      << Log();
  const auto swapped = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::WaitFor([&] { return Decided(); }, 120s, 200ms)) << Log();
  ASSERT_TRUE(testsupport::WaitFor([&] { return !Watching(); }, 30s, 100ms)) << Log();
  EXPECT_GE(std::chrono::steady_clock::now() - swapped, 10s) << "the first start came within the window";
  EXPECT_EQ(Log().find("↩️"), std::string::npos) << Log();
  EXPECT_EQ(HealthVersion(), "1.4.46");
  EXPECT_TRUE(testsupport::ReadFile(rig_.InstalledExe()) == next_) << "the installed program is not the new build";
  EXPECT_FALSE(fs::exists(rig_.DataRoot() + "/data/update-refused.txt"));
}

// A program of the machine's user that listens on 127.0.0.1:8080 the moment the agent lets it go:
// it tries every millisecond from its start, and holds the port until destroyed. Given an answer,
// it answers every request with it; else it closes every connection at once.
class PortTaker {
 public:
  explicit PortTaker(std::optional<std::string> health = std::nullopt)
      : thread_([this, health = std::move(health)](std::stop_token stop) {
          namespace tn = testsupport::net;
          uint16_t port = 8080;
          while (!stop.stop_requested() && (held_ = tn::BindLoopback(port, true)) == tn::kNoSocket) {
            std::this_thread::sleep_for(1ms);
            port = 8080;
          }
          if (held_ == tn::kNoSocket) return;
          taken_ = true;
          const std::string answer = health ? fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                          "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                                          health->size(), *health)
                                            : "";
          while (!stop.stop_requested()) {
            if (!tn::WaitReadable(held_, 50)) continue;
            tn::Socket c = tn::Accept(held_);
            if (c == tn::kNoSocket) continue;
            if (!health) {
              tn::Close(c);
              continue;
            }
            std::string request;
            char buf[4096];
            for (int waits = 0; request.find("\r\n\r\n") == std::string::npos && waits < 40;) {
              size_t n = 0;
              auto io = tn::Receive(c, buf, sizeof buf, n);
              if (io == tn::Io::kData) request.append(buf, n);
              else if (io == tn::Io::kAgain) waits += tn::WaitReadable(c, 50) ? 0 : 1;
              else break;
            }
            (void)tn::SendAll(c, answer.data(), answer.size());
            tn::Close(c);
          }
        }) {}
  ~PortTaker() {
    thread_.request_stop();
    thread_.join();
    if (held_ != testsupport::net::kNoSocket) testsupport::net::Close(held_);
  }
  bool Taken() const { return taken_; }

 private:
  std::atomic<bool> taken_{false};
  testsupport::net::Socket held_ = testsupport::net::kNoSocket;  // written by the thread until taken_
  std::jthread thread_;
};

// The installed 1.4.45 serving, the 1.4.46 build `bytes` then announced and applied by hand, so
// that whatever takes the port next starts after the previous program had it.
class PortUpdateE2E : public UpdateE2E {
 protected:
  void InstallServing() {
    route_.SetInfo({{"version", "1.4.45"}, {"update_available", false}});
    Install();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testsupport::WaitFor([&] { return HealthVersion() == "1.4.45"; }, 60s, 100ms)) << Log();
  }
  void ApplyByHand(const std::string& bytes) {
    download_.Set({bytes});
    Announce(Sha(bytes));
    auto [status, answer] = ApiCall("/api/v1/update/apply", json::object());
    ASSERT_EQ(status, 200) << answer.dump();
    ASSERT_EQ(answer.value("success", false), true) << answer.dump();
  }
  bool Kept() const {
    return testsupport::ReadFile(rig_.root() + "/reboot-deletes.txt").find(rig_.InstalledExe() + ".old") != std::string::npos;
  }
  std::string Refused() const { return testsupport::ReadFile(rig_.DataRoot() + "/data/update-refused.txt"); }
};

// The new program cannot listen while another program listens on the port; every start ends so,
// restarted by the recovery a second later, for twenty starts and more than the watch's limits
// would give a build that fails. Once the port is free, the next start serves, and the update stays.
TEST_F(PortUpdateE2E, AGoodUpdateOutlastsAProgramHoldingThePort) {
  InstallServing();
  if (HasFatalFailure()) return;
  RecoverAfter(1s);
  if (HasFatalFailure()) return;
  const int startsBefore = rig_.Service().value("starts", 0);
  auto squatter = std::make_unique<PortTaker>();
  ApplyByHand(next_);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(rig_.WaitService([&](const json& s) { return s["starts"] >= startsBefore + 20 && s["state"] == 1; }, 240s))
      << Log();
  ASSERT_TRUE(squatter->Taken()) << "the port was taken between the two programs";
  squatter.reset();
  ASSERT_TRUE(testsupport::WaitFor([&] { return Kept() || Log().find("↩️") != std::string::npos; }, 120s, 200ms)) << Log();
  EXPECT_EQ(Log().find("↩️"), std::string::npos) << Log();
  EXPECT_EQ(Refused(), "");
  EXPECT_EQ(HealthVersion(), "1.4.46");
  EXPECT_TRUE(testsupport::ReadFile(rig_.InstalledExe()) == next_) << "the installed program is not the new build";
  EXPECT_NE(Log().find("porta já está em uso por outro processo"), std::string::npos) << Log();
}

// A build that fails at every start, while another program answers the health check on the port
// naming the announced version: it goes back, and that version is refused by hand too.
TEST_F(PortUpdateE2E, ACrashingUpdateIsRolledBackWhateverAnswersOnThePort) {
  const std::string build = testsupport::ReadFile(QUILLORA_AGENT_BIN);
  std::string bad = testsupport::ReadFile(PRINT_VERSION_NEXT_BIN);
  bad.resize(2200000, '\0');
  InstallServing();
  if (HasFatalFailure()) return;
  auto answerer = std::make_unique<PortTaker>(R"({"status":"online","agent_version":"1.4.46"})");
  ApplyByHand(bad);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(testsupport::WaitFor([&] { return HealthVersion() == "1.4.46"; }, 60s, 100ms))
      << "the other program answers";
  ASSERT_TRUE(testsupport::WaitFor([&] { return !Refused().empty() || Kept(); }, 120s, 100ms)) << Log();
  EXPECT_TRUE(answerer->Taken());
  answerer.reset();
  EXPECT_EQ(Refused(), "1.4.46\n");
  EXPECT_FALSE(Kept());
  // The previous program serves again once the port is free (a start that met the other program
  // still on it is started again by the recovery).
  ASSERT_TRUE(testsupport::WaitFor([&] { return HealthVersion() == "1.4.45"; }, 120s, 200ms)) << Log();
  EXPECT_NE(Log().find("↩️ A versão v1.4.46 não funcionou depois da atualização"), std::string::npos) << Log();
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe()), build);

  // Asked by hand, the refused version is not applied, and the answer says why.
  const int downloads = download_.Requests();
  auto [status, answer] = ApiCall("/api/v1/update/apply", json::object());
  EXPECT_EQ(status, 409) << answer.dump();
  EXPECT_EQ(answer.value("success", true), false) << answer.dump();
  EXPECT_EQ(answer.value("message", ""),
            "Atualização recusada: a versão 1.4.46 não funcionou neste totem depois de uma atualização e foi recusada; só "
            "uma versão mais nova será aplicada.")
      << answer.dump();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(download_.Requests(), downloads);
  EXPECT_EQ(HealthVersion(), "1.4.45");
}

TEST_F(UpdateE2E, ConsoleAgentNeverDownloads) {
  Announce(Sha(next_));
  testsupport::TempDir dir;
  testsupport::SpawnOptions o;
  o.cwd = dir.path();
  o.env = rig_.Env(true);
  o.env["QUILLORA_CLOUD_URL"] = cloud_.URL();
  o.env["QUILLORA_UPDATE_FIRST_CHECK_MS"] = "200";
  o.stderrPath = dir / "agent.stderr";
  int port = testsupport::FreePort();
  testsupport::Child agent(QUILLORA_AGENT_BIN, {"-no-browser", "-port", std::to_string(port)}, o);
  ASSERT_TRUE(cloud_.WaitForCount("GET", "/api/v1/agent/version", 1, 30s)) << testsupport::ReadFile(dir / "agent.stderr");
  std::this_thread::sleep_for(500ms);
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(30s), 0);
  EXPECT_EQ(download_.Requests(), 0);
  EXPECT_EQ(testsupport::ReadFile(dir / "agent.stderr").find("📥"), std::string::npos);
}

// A cloud on one of the development addresses tried last at start (3000 is also the build's
// central anchor), answering /health, while no cloud is named: the agent follows it, yet it gets
// neither the kiosk's token nor a program to run. Named by the operator (CENTRAL_API_URL in the
// data root's .env), the same cloud gets both.
struct TrustCase {
  int port;
  bool named;
  const char* label;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.label; }

class CloudTrustE2E : public UpdateE2E, public ::testing::WithParamInterface<TrustCase> {
 protected:
  CloudTrustE2E() : UpdateE2E(GetParam().port) {}
  bool Named() const { return GetParam().named; }
  std::map<std::string, std::string> AgentEnv() const override {
    auto env = UpdateE2E::AgentEnv();
    env.erase("QUILLORA_CLOUD_URL");
    env["QUILLORA_SYNC_INTERVAL_MS"] = "500";
    return env;
  }
  fake::PairingCloud pairing_{cloud_};
};

TEST_P(CloudTrustE2E, OnlyANamedCloudGetsTheTokenAndPushesAProgram) {
  ASSERT_EQ(cloud_.Port(), GetParam().port);
  const std::string build = testsupport::ReadFile(QUILLORA_AGENT_BIN);
  pairing_.AddCode("482913", {});
  Announce(std::string(64, 'a'));  // applied, it would be downloaded and fail its hash
  if (Named()) {
    fs::create_directories(rig_.DataRoot());
    testsupport::WriteFile(rig_.DataRoot() + "/.env", "CENTRAL_API_URL=" + cloud_.URL() + "\n");
  }
  Install();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(testsupport::WaitFor([&] { return Log().find("Cloud/Edge API URL: " + cloud_.URL()) != std::string::npos; }, 30s,
                                   100ms))
      << Log();

  // A cloud that could not receive the kiosk's token is no cloud to pair with: the code never goes there.
  json paired = Api("/api/v1/pair", json{{"pairing_code", "482913"}});
  ASSERT_EQ(paired.value("success", false), Named()) << paired.dump();
  const std::string token = pairing_.TokenFor("482913");
  ASSERT_EQ(token.empty(), !Named());
  auto carriesToken = [&] {
    for (const auto& r : cloud_.Requests())
      if (!r.Header("Authorization").empty() || (!token.empty() && r.query.find(token) != std::string::npos)) return true;
    return false;
  };
  if (Named()) {
    EXPECT_TRUE(testsupport::WaitFor([&] {
      for (const auto& r : cloud_.Requests("POST", "/api/v1/sync/ping"))
        if (r.Bearer() == token) return true;
      return false;
    }, 30s, 100ms)) << Log();
    EXPECT_TRUE(testsupport::WaitFor([&] { return download_.Requests() >= 1; }, 30s, 100ms)) << Log();
    EXPECT_TRUE(testsupport::WaitFor([&] { return Log().find("hash SHA256 não confere") != std::string::npos; }, 30s, 100ms))
        << Log();
  } else {
    EXPECT_TRUE(paired.value("error", "").starts_with("pareamento recusado: a nuvem " + cloud_.URL() +
                                                       " não pode receber a credencial do totem"))
        << paired.dump();
    EXPECT_EQ(cloud_.Count("POST", "/api/v1/sync/pairing"), 0u);
    EXPECT_EQ(Api("/api/v1/status").value("paired", true), false);
    // The update is refused before any download.
    EXPECT_TRUE(testsupport::WaitFor([&] {
      return Log().find("atualização recusada: a nuvem " + cloud_.URL() + " não é confiável") != std::string::npos;
    }, 30s, 100ms)) << Log();
    EXPECT_TRUE(cloud_.WaitForCount("GET", "/api/v1/agent/version", 1, 30s));
    EXPECT_FALSE(carriesToken());
    EXPECT_EQ(download_.Requests(), 0);
  }
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe()), build);
}

INSTANTIATE_TEST_SUITE_P(Cloud, CloudTrustE2E,
                         ::testing::Values(TrustCase{8787, false, "FoundOnADevelopmentAddress"},
                                           TrustCase{3000, false, "FoundOnTheCentralAnchorsAddress"},
                                           TrustCase{3000, true, "NamedInTheDataRootsEnvFile"}),
                         [](const ::testing::TestParamInfo<TrustCase>& i) { return i.param.label; });

}  // namespace
}  // namespace hosttest
