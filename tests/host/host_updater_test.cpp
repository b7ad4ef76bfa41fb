// The self-updater against the fake cloud and a fake download server, over a simulated install.

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "common/text.h"
#include "fake_cloud_update.h"
#include "installer/paths.h"
#include "platform/file_ops.h"
#include "platform/system.h"
#include "sim_rig.h"
#include "updater/manager.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Hashes the bytes with SHA-256 and returns the 32-byte digest as 64 lowercase hex characters.
// Tests use it both to build a matching UpdateInfo hash and to spell out the expected
// hash-mismatch message.
std::string Sha(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return common::HexLower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

// A runnable program answering `version`, padded to `size` bytes.
std::string Program(const char* path, size_t size) {
  // Pads with NUL bytes up to `size` but never truncates, so a build already larger than `size`
  // keeps its length. For example, 2097152 gives a file of exactly 2 MiB.
  std::string b = testsupport::ReadFile(path);
  if (b.size() < size) b.resize(size, '\0');
  return b;
}

// Atomic because the hooks that bump these counters can fire after ApplyInfo returns, for example
// the delayed screen restart or exit. Tests therefore poll them with WaitFor.
struct Recorded {
  std::atomic<int> restarts{0}, screens{0}, exits{0};
  std::atomic<int> exitCode{-1};
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Every test starts with kOld at the installed path, so each refusal or fault case can check
  // that exactly those bytes are still there.
  void SetUp() override {
    rig_.UseInThisProcess(true);
    fs::create_directories(rig_.InstallDir());
    testsupport::WriteFile(rig_.InstalledExe(), kOld);
  }

  // Builds a Manager on the default platform, reporting current version 1.4.45, whose hooks record
  // restarts, screens, exits and guards instead of acting. Only loopback URLs are trusted. `tweak`
  // runs last, so a case can replace any hook set here.
  std::unique_ptr<updater::Manager> Make(updater::Timing t = Short(), std::function<void(updater::Hooks&)> tweak = {}) {
    updater::Hooks h;
    h.trusted = [](std::string_view u) { return common::StartsWith(u, "http://127.0.0.1"); };
    h.runningInstalled = [] { return true; };
    h.isKiosk = [this] { return kiosk_; };
    h.restartScreen = [this] { ++rec_.screens; };
    // When refuseRestart_ is set, every restart request fails after being counted. SwapFaults uses
    // this to reach the exit-with-code path.
    h.requestServiceRestart = [this](platform::RestartWay) -> common::Status {
      ++rec_.restarts;
      if (refuseRestart_) return common::Fail("sem gerenciador de serviços");
      return {};
    };
    h.exitProcess = [this](int code) {
      rec_.exitCode = code;
      ++rec_.exits;
    };
    // Records the image and version passed to startGuard. A successful apply is expected to pass
    // the ".old" path together with the new version.
    h.startGuard = [this](const std::string& image, const std::string& version) -> common::Status {
      guards_.push_back({image, version});
      return {};
    };
    if (tweak) tweak(h);
    // The cloud address is handed over as a function, so the Manager asks for it each time rather
    // than holding a fixed string.
    return std::make_unique<updater::Manager>(platform::Default(), "1.4.45", [this] { return cloud_.URL(); }, t,
                                              std::move(h));
  }

  // Millisecond delays keep the asynchronous screen-restart and exit steps quick enough to wait
  // for within a test.
  static updater::Timing Short() {
    updater::Timing t;
    t.exchange = 2000ms;
    t.screenRestart = 10ms;
    t.exitDelay = 10ms;
    return t;
  }

  // The hash is computed from the very bytes the fake download will serve, so the hash check
  // passes unless a case overrides it. The default version 1.4.46 is one patch above the current
  // 1.4.45.
  updater::UpdateInfo Info(const std::string& bytes, const std::string& version = "1.4.46") {
    updater::UpdateInfo i;
    i.version = version;
    i.downloadURL = download_.URL();
    i.sha256 = Sha(bytes);
    i.cloudURL = cloud_.URL();
    return i;
  }

  // Any ".tmp" file in the install folder counts as a leftover. Every apply, successful or not,
  // must end with none, and StopCancelsADownloadAndRemovesItsFile uses one appearing as its sign
  // that a download has begun.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(rig_.InstallDir()))
      if (e.path().extension() == ".tmp") out.push_back(e.path().string());
    return out;
  }

  // The bytes of the working program. Tests compare the installed file and the ".old" copy against
  // this exact string.
  static constexpr const char* kOld = "\x7f" "ELF the working program";
  SimRig rig_;
  fake::FakeCloud cloud_;
  fake::UpdateRoute route_{cloud_};
  fake::FakeDownload download_;
  Recorded rec_;
  bool kiosk_ = false;
  bool refuseRestart_ = false;
  // Filled by the startGuard hook in call order.
  std::vector<std::pair<std::string, std::string>> guards_;  // image, version
};

// Table-driven check: each row gives the route setup, whether the cloud URL is blank, the expected
// error fragment, whether that error lands in lastError, and the expected latest version and
// "newer" flag.
TEST_F(UpdaterTest, CheckTable) {
  struct Case {
    const char* name;
    std::function<void(fake::UpdateRoute&)> setup;
    bool noURL;
    const char* error;        // "" none
    bool recorded;            // the error is in last_error
    std::string latest;
    bool newer;
  } cases[] = {
      {"no update by default", [](fake::UpdateRoute&) {}, false, "", false, "0.0.0", false},
      {"same version, whatever the cloud says",
       [](fake::UpdateRoute& r) { r.SetInfo({{"version", "1.4.45"}, {"update_available", true}, {"download_url", "x"}}); }, false,
       "", false, "1.4.45", false},
      {"newer", [](fake::UpdateRoute& r) { r.SetInfo({{"version", "v1.4.46"}}); }, false, "", false, "v1.4.46", true},
      {"no cloud URL", [](fake::UpdateRoute&) {}, true, "nuvem ainda não configurada", false, "", false},
      {"status 500", [](fake::UpdateRoute& r) { r.SetRaw(500, "{}"); }, false, "código HTTP 500 ao consultar versão", true, "", false},
      {"invalid JSON", [](fake::UpdateRoute& r) { r.SetRaw(200, "não é json"); }, false, "resposta de versão inválida", true, "", false},
      {"wrong types", [](fake::UpdateRoute& r) { r.SetInfo({{"version", 146}}); }, false, "\"version\" não é texto", true, "", false},
      {"data missing", [](fake::UpdateRoute& r) { r.SetRaw(200, R"({"success":true})"); }, false, "\"data\" ausente", true, "", false},
  };
  for (const auto& c : cases) {
    // Resets the route to the no-update baseline before each row's setup, so one row's SetInfo or
    // SetRaw cannot leak into the next.
    route_.SetInfo({{"version", "0.0.0"}, {"update_available", false}});
    c.setup(route_);
    updater::Hooks h;
    auto m = std::make_unique<updater::Manager>(platform::Default(), "1.4.45",
                                                [this, &c] { return c.noURL ? std::string() : cloud_.URL() + "/"; }, Short(), h);
    auto r = m->CheckInfo(std::stop_token());
    auto st = m->Snapshot();
    EXPECT_FALSE(st.checking) << c.name;
    EXPECT_TRUE(st.lastChecked.has_value()) << c.name;
    // An empty error string means the row expects success.
    if (*c.error == '\0') {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
      EXPECT_EQ(r->second, c.newer) << c.name;
      EXPECT_EQ(st.latestVersion, c.latest) << c.name;
      EXPECT_EQ(st.updateAvailable, c.newer) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().Text().find(c.error), std::string::npos) << c.name << ": " << r.error().Text();
      // Only the "no cloud URL" row leaves lastError empty; every other failing row must record
      // its error there.
      EXPECT_EQ(st.lastError.empty(), !c.recorded) << c.name;
    }
  }
  // Checked once after all eight rows, so no row of the check path may touch the download server.
  EXPECT_EQ(download_.Requests(), 0) << "a check never downloads";
  // The current version goes unescaped in the query.
  auto asked = cloud_.Requests("GET", "/api/v1/agent/version");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().query, "current=1.4.45");
}

// Port 1 on loopback has nothing listening, so the request fails at the transport level and that
// failure must still reach lastError.
TEST_F(UpdaterTest, TransportErrorIsRecorded) {
  updater::Hooks h;
  updater::Manager m(platform::Default(), "1.4.45", [] { return std::string("http://127.0.0.1:1"); }, Short(), h);
  ASSERT_FALSE(m.CheckInfo(std::stop_token()));
  EXPECT_FALSE(m.Snapshot().lastError.empty());
}

// Before any check, "last_checked" and "last_error" are absent from the JSON. After a failed
// check, both appear in the fixed key order asserted below.
TEST_F(UpdaterTest, StatusJSON) {
  auto m = Make();
  auto j = m->Status();
  EXPECT_EQ(j.dump(), R"({"current_version":"1.4.45","latest_version":"","update_available":false,"checking":false,"applying":false})");
  route_.SetRaw(500, "{}");
  (void)m->CheckInfo(std::stop_token());
  j = m->Status();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"current_version", "latest_version", "update_available", "last_checked", "checking",
                                             "applying", "last_error"}));
  // The timestamp must begin with "20", the first two digits of a current four-digit year.
  EXPECT_TRUE(common::StartsWith(j["last_checked"].get<std::string>(), "20"));
}

// 2097152 bytes (2 MiB) is the smallest accepted size; the refusal table shows 1000000 bytes
// rejected. The hash is upper-cased to show hex case is ignored, and kiosk mode makes a screen
// restart expected.
TEST_F(UpdaterTest, AcceptedAtTheSmallestSizeWithAnUpperCaseHash) {
  auto bytes = Program(PRINT_VERSION_NEXT_BIN, 2097152);
  download_.Set({bytes});
  auto info = Info(bytes);
  info.sha256 = common::ToUpper(info.sha256);
  kiosk_ = true;
  auto m = Make();
  auto st = m->ApplyInfo(std::stop_token(), info);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe()), bytes);
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe() + ".old"), kOld);
  // The previous program stays until the watch started from it has seen the new one answer.
  EXPECT_EQ(testsupport::ReadFile(rig_.root() + "/reboot-deletes.txt").find(rig_.InstalledExe() + ".old"), std::string::npos);
  EXPECT_EQ(guards_, (std::vector<std::pair<std::string, std::string>>{{rig_.InstalledExe() + ".old", "1.4.46"}}));
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(rec_.restarts, 1);
  // The screen restart fires after Timing::screenRestart (10 ms here) on another thread, so the
  // test polls for it instead of reading the counter at once.
  EXPECT_TRUE(testsupport::WaitFor([&] { return rec_.screens == 1; }, 5s));
  EXPECT_EQ(rec_.exits, 0);
  // Applying stays true after success, so the second ApplyInfo below is refused with the
  // single-flight message.
  EXPECT_TRUE(m->Snapshot().applying) << "until the restart";
  auto again = m->ApplyInfo(std::stop_token(), info);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "uma atualização já está sendo aplicada");
}

// A build above the transfer's general answer limit (64 MiB) is read whole, not cut short.
TEST_F(UpdaterTest, AcceptedAboveTheGeneralAnswerLimit) {
  // (65 << 20) + 17 = 68157457 bytes, which is 1 MiB and 17 bytes above 64 MiB. The exchange limit
  // is raised to 60 s so a transfer this large can finish.
  auto bytes = Program(PRINT_VERSION_NEXT_BIN, (65u << 20) + 17);
  download_.Set({bytes});
  auto t = Short();
  t.exchange = 60000ms;
  auto m = Make(t);
  auto st = m->ApplyInfo(std::stop_token(), Info(bytes));
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(fs::file_size(rig_.InstalledExe()), bytes.size());
  EXPECT_TRUE(Leftovers().empty());
}

// Each row must fail and leave kOld installed, with no ".old", no ".tmp", no restart and applying
// false. `downloads` says whether the refusal comes after a request to the download server or
// before it.
TEST_F(UpdaterTest, RefusalsLeaveTheProgramAlone) {
  const auto good = Program(PRINT_VERSION_NEXT_BIN, 2200000);
  struct Case {
    const char* name;
    fake::Download d;
    std::function<void(updater::UpdateInfo&, updater::Timing&, updater::Hooks&)> tweak;
    std::string error;  // a part of the error text
    bool downloads;
  };
  // Starts with "MZ" instead of the expected header. Its hash is set to match, so only the header
  // check can reject it.
  std::string wrongMagic = "MZ" + std::string(2200000, 'x');
  // 1000000 bytes, below the 2097152-byte minimum.
  std::string small = good.substr(0, 1000000);
  // A different program that answers version 1.4.99, so the version confirmation fails even though
  // size, hash and header pass.
  std::string other = Program(PRINT_VERSION_OTHER_BIN, 2200000);
  std::vector<Case> cases = {
      {"too small", {small}, {}, "arquivo baixado é muito pequeno (1000000 bytes), atualização cancelada", true},
      {"hash mismatch", {good}, [](auto& i, auto&, auto&) { i.sha256 = std::string(64, 'a'); },
       "hash SHA256 não confere (esperado " + std::string(64, 'a') + ", calculado " + Sha(good) + ")", true},
      {"missing hash", {good}, [](auto& i, auto&, auto&) { i.sha256.clear(); }, "atualização sem hash SHA256 válido; recusada", false},
      {"malformed hash", {good}, [](auto& i, auto&, auto&) { i.sha256 = "xyz"; }, "atualização sem hash SHA256 válido; recusada", false},
      {"untrusted cloud", {good}, [](auto&, auto&, auto& h) { h.trusted = [](std::string_view) { return false; }; },
       "atualização recusada: a nuvem " + cloud_.URL() + " não é confiável", false},
      {"wrong magic", {wrongMagic}, [&](auto& i, auto&, auto&) { i.sha256 = Sha(wrongMagic); },
       "arquivo baixado não é um executável válido: cabeçalho ELF ausente", true},
      {"too big", {good}, [](auto&, auto& t, auto&) { t.maxBytes = 1 << 20; }, "arquivo baixado é grande demais (mais de 1048576 bytes)", true},
      {"slow headers", {good, 200, 5000ms}, [](auto&, auto& t, auto&) { t.exchange = 500ms; }, "falha ao baixar binário", true},
      {"slow body", {good, 200, 0ms, 300ms}, [](auto&, auto& t, auto&) { t.exchange = 1000ms; }, "falha ao gravar binário", true},
      {"cut", {good, 200, 0ms, 0ms, true}, {}, "falha ao gravar binário", true},
      {"status 404", {good, 404}, {}, "download retornou status HTTP 404", true},
      {"another version answered", {other}, [&](auto& i, auto&, auto&) { i.sha256 = Sha(other); },
       "o programa baixado não confirmou a versão 1.4.46 (respondeu \"1.4.99\"); atualização cancelada", true},
      {"not the installed program", {good}, [](auto&, auto&, auto& h) { h.runningInstalled = [] { return false; }; },
       "a atualização só se aplica ao programa instalado (", false},
      {"no download address", {good}, [](auto& i, auto&, auto&) { i.downloadURL.clear(); }, "endereço de download ausente", false},
  };
  // Hook overrides are collected in `extra` and copied in only when a row set them, so unchanged
  // rows keep the fixture's hooks.
  for (auto& c : cases) {
    download_.Set(c.d);
    // The download server counts requests across all rows, so each row compares against its own
    // starting count.
    int before = download_.Requests();
    auto info = Info(good);
    auto t = Short();
    updater::Hooks extra;
    if (c.tweak) c.tweak(info, t, extra);
    auto m = Make(t, [&](updater::Hooks& h) {
      if (extra.trusted) h.trusted = extra.trusted;
      if (extra.runningInstalled) h.runningInstalled = extra.runningInstalled;
    });
    auto st = m->ApplyInfo(std::stop_token(), info);
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().Text().find(c.error), std::string::npos) << c.name << ": " << st.error().Text();
    EXPECT_EQ(download_.Requests() > before, c.downloads) << c.name;
    EXPECT_TRUE(Leftovers().empty()) << c.name;
    EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe()), kOld) << c.name;
    EXPECT_FALSE(fs::exists(rig_.InstalledExe() + ".old")) << c.name;
    EXPECT_EQ(rec_.restarts, 0) << c.name;
    EXPECT_FALSE(m->Snapshot().applying) << c.name;
  }
}

// The rename hook counts every call: only the second call returns permission_denied, and all
// others go to RenameReplacing.
TEST_F(UpdaterTest, SwapFaults) {
  auto bytes = Program(PRINT_VERSION_NEXT_BIN, 2097152);
  download_.Set({bytes});
  // The second rename fails: the working program goes back in place.
  {
    int calls = 0;
    auto m = Make(Short(), [&](updater::Hooks& h) {
      h.rename = [&calls](const std::string& a, const std::string& b) {
        if (++calls == 2) return std::make_error_code(std::errc::permission_denied);
        return platform::RenameReplacing(a, b);
      };
    });
    auto st = m->ApplyInfo(std::stop_token(), Info(bytes));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Text().find("não foi possível posicionar nova versão: "), std::string::npos) << st.error().Text();
    EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe()), kOld);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(rec_.restarts, 0);
  }
  // A stale ".old" is replaced; no service manager: the process ends with 2; a counter keeps its screen.
  testsupport::WriteFile(rig_.InstalledExe() + ".old", "stale");
  refuseRestart_ = true;
  auto m = Make();
  ASSERT_TRUE(m->ApplyInfo(std::stop_token(), Info(bytes)));
  // The stale ".old" written above has been overwritten by the working program.
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe() + ".old"), kOld);
  EXPECT_TRUE(testsupport::WaitFor([&] { return rec_.exits == 1; }, 5s));
  EXPECT_EQ(rec_.exitCode, 2);
  // Both restart ways are attempted and refused before the process exit is requested with code 2.
  EXPECT_EQ(rec_.restarts, 2) << "both ways";
  // Waits longer than the 10 ms screen-restart delay, so a screen restart would already have been
  // counted if one were coming; kiosk_ is false here.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec_.screens, 0);
}

// Ways that start but never restart the service (wine's PowerShell): each gets its check, then
// the process ends with 2 for the recovery actions.
TEST_F(UpdaterTest, WaysThatNeverRestartEndTheProcess) {
  // restartCheck gives each successful restart request 50 ms. The process is still running after
  // both ways have been tried, so it ends with code 2.
  auto bytes = Program(PRINT_VERSION_NEXT_BIN, 2097152);
  download_.Set({bytes});
  auto t = Short();
  t.restartCheck = 50ms;
  auto m = Make(t);
  ASSERT_TRUE(m->ApplyInfo(std::stop_token(), Info(bytes)));
  EXPECT_TRUE(testsupport::WaitFor([&] { return rec_.exits == 1; }, 10s));
  EXPECT_EQ(rec_.restarts, 2);
  EXPECT_EQ(rec_.exitCode, 2);
}

// The 300 ms header delay keeps the first download in flight while the second ApplyInfo arrives.
// Exactly one call succeeds, and only one request reaches the server.
TEST_F(UpdaterTest, ConcurrentAppliesAreSingleFlight) {
  auto bytes = Program(PRINT_VERSION_NEXT_BIN, 2097152);
  download_.Set({bytes, 200, 300ms});
  auto m = Make();
  common::Status a, b;
  std::thread t1([&] { a = m->ApplyInfo(std::stop_token(), Info(bytes)); });
  std::thread t2([&] { b = m->ApplyInfo(std::stop_token(), Info(bytes)); });
  t1.join();
  t2.join();
  ASSERT_NE(a.has_value(), b.has_value());
  // Picks whichever of the two statuses failed.
  const auto& refused = a ? b : a;
  EXPECT_EQ(refused.error().Text(), "uma atualização já está sendo aplicada");
  EXPECT_EQ(download_.Requests(), 1);
}

// The 200 ms body delay keeps the download running. The stopper waits until the ".tmp" file
// appears and then requests a stop; ApplyInfo must return in under 10 s despite the 30 s exchange
// limit, with the ".tmp" removed.
TEST_F(UpdaterTest, StopCancelsADownloadAndRemovesItsFile) {
  auto bytes = Program(PRINT_VERSION_NEXT_BIN, 2200000);
  download_.Set({bytes, 200, 0ms, 200ms});
  updater::Timing t = Short();
  t.exchange = 30000ms;
  auto m = Make(t);
  std::stop_source stop;
  std::thread stopper([&] {
    testsupport::WaitFor([&] { return !Leftovers().empty(); }, 10s);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto st = m->ApplyInfo(stop.get_token(), Info(bytes));
  stopper.join();
  ASSERT_FALSE(st);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe()), kOld);
}


// A version that failed its first start on this computer is not applied again until a newer one
// comes, whichever way it is asked for, and the check says why.
TEST_F(UpdaterTest, AVersionRefusedHereIsNotAppliedAgain) {
  // update-refused.txt in the data folder lists 1.4.46. Both "1.4.46" and "v1.4.46" must be
  // refused with the same text, through ApplyInfo and through Check followed by Apply.
  const auto good = Program(PRINT_VERSION_NEXT_BIN, 2200000);
  download_.Set({good});
  const std::string dataDir = installer::DataDir(platform::Default());
  fs::create_directories(dataDir);
  testsupport::WriteFile(dataDir + "/update-refused.txt", "1.4.46\n");
  const std::string why =
      "a versão 1.4.46 não funcionou neste totem depois de uma atualização e foi recusada; só uma versão mais nova será aplicada";
  auto m = Make();
  for (const char* version : {"1.4.46", "v1.4.46"}) {
    auto st = m->ApplyInfo(std::stop_token(), Info(good, version));
    ASSERT_FALSE(st) << version;
    EXPECT_EQ(st.error().Text(), why) << version;
    route_.SetInfo({{"version", version}, {"update_available", true}, {"download_url", download_.URL()}, {"sha256", Sha(good)}});
    auto offer = m->Check(std::stop_token());
    ASSERT_TRUE(offer) << version;
    // Check still reports the version as newer but fills `refused` with the reason, and Apply then
    // refuses that offer.
    EXPECT_TRUE(offer->newer) << version;
    EXPECT_EQ(offer->refused, why) << version;
    auto applied = m->Apply(std::stop_token(), *offer);
    ASSERT_FALSE(applied) << version;
    EXPECT_EQ(applied.error().Text(), why) << version;
  }
  // No refusal in the loop may reach the download server.
  EXPECT_EQ(download_.Requests(), 0);
  EXPECT_EQ(testsupport::ReadFile(rig_.InstalledExe()), kOld);
  EXPECT_EQ(rec_.restarts, 0);
  // A newer version is offered as any other.
  route_.SetInfo({{"version", "1.4.47"}, {"update_available", true}, {"download_url", download_.URL()}, {"sha256", Sha(good)}});
  auto offer = m->Check(std::stop_token());
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->refused, "");
}

}  // namespace
}  // namespace hosttest
