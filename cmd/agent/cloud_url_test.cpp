// Which clouds the agent's start-up vouches for, from who named them: the operator at run time
// (the -central flag, the environment, a .env only the administrators can change) vouches for
// any URL; the built-in values and an open .env only for https off this computer.
#include "cloud_url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cloud/cloud_trust.h"
#include "platform/environment.h"
#include "support/process.h"

namespace agent {
namespace {

TEST(NameSettingsClouds, OnlyTheOperatorVouchesForLoopbackOrPlainHTTP) {
  AgentConfig flagGiven, flagDefault;
  flagGiven.centralFlagSet = true;
  flagGiven.centralURL = "http://127.0.0.1:46001";
  flagDefault.centralURL = "http://127.0.0.1:46002";  // the -central default, not on the command line
  flagDefault.envFromOpenFiles = {"QUILLORA_CLOUD_URL"};

  CloudSettings first;
  first.centralEnv = "http://127.0.0.1:46003";  // the process environment
  first.anchors = {"http://127.0.0.1:46004", "https://ancora.exemplo"};
  first.seeds = {"http://127.0.0.1:46005", "https://semente.exemplo"};
  first.buildURL = "http://10.0.0.9:46006";
  NameSettingsClouds(flagGiven, first);

  CloudSettings second;
  second.cloudEnv = "http://127.0.0.1:46007";  // from a .env anyone could edit
  second.centralEnv = "https://aberto.exemplo";
  NameSettingsClouds(flagDefault, second);
  CloudSettings third;
  third.cloudEnv = "https://aberto2.exemplo";
  flagDefault.envFromOpenFiles = {};
  third.centralEnv = "http://127.0.0.1:46008";  // the same process, another start: an admin's .env
  NameSettingsClouds(flagDefault, third);

  struct Row {
    const char* url;
    bool credential, update;
  } rows[] = {
      {"http://127.0.0.1:46001", true, true},    // -central on the command line
      {"http://127.0.0.1:46002", false, false},  // the -central default
      {"http://127.0.0.1:46003", true, true},    // CENTRAL_API_URL in the environment
      {"http://127.0.0.1:46004", false, false},  // a loopback anchor
      {"https://ancora.exemplo", true, false},   // an https anchor: no trusted host, no program
      {"http://127.0.0.1:46005", false, false},  // a loopback seed
      {"https://semente.exemplo", true, false},
      {"http://10.0.0.9:46006", false, false},   // the build's plain-http default
      {"http://127.0.0.1:46007", false, false},  // a loopback URL from an open .env
      {"https://aberto.exemplo", true, false},   // https from an open .env counts as a built-in
      {"https://aberto2.exemplo", true, false},
      {"http://127.0.0.1:46008", true, true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(cloud::MayReceiveCredential(r.url), r.credential) << r.url;
    EXPECT_EQ(cloud::MayOfferUpdate(r.url), r.update) << r.url;
  }
}

#ifndef _WIN32
// The `.env` files' variables count as the operator's when only the administrators can change
// the file, or when it is the data root's; a working-folder file that moves the data root
// elsewhere does not make that other folder's file theirs.
TEST(LoadEnvFiles, NotesWhatOpenFilesSet) {
  testsupport::TempDir dir;
  namespace fs = std::filesystem;
  auto write = [](const fs::path& p, const std::string& text, mode_t mode, uid_t owner) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    ASSERT_EQ(::chown(p.c_str(), owner, 0), 0);
  };
  const fs::path root = fs::path(dir.path()) / "pd" / "Quillora", other = fs::path(dir.path()) / "outra" / "Quillora";
  const fs::path work = fs::path(dir.path()) / "trabalho";
  write(root / ".env", "QT_ROOT=1\n", 0666, 1000);
  write(other / ".env", "QT_OTHER=1\n", 0666, 0);
  const std::string old = fs::current_path().string();
  struct Case {
    const char* what;
    std::string cwdEnv;
    mode_t cwdMode;
    uid_t cwdOwner;
    std::set<std::string> open;
  } cases[] = {
      {"the data root's own file", "QT_CWD=1\n", 0644, 0, {}},
      {"a working-folder file of a user", "QT_CWD=1\n", 0644, 1000, {"QT_CWD"}},
      {"a working-folder file anyone may write", "QT_CWD=1\n", 0664, 0, {"QT_CWD"}},
      {"a working-folder file that moves the data root",
       "ProgramData=" + (fs::path(dir.path()) / "outra").string() + "\n", 0666, 0, {"ProgramData", "QT_OTHER"}},
  };
  for (const auto& c : cases) {
    for (auto k : {"QT_ROOT", "QT_OTHER", "QT_CWD"}) platform::UnsetEnv(k);
    platform::SetEnv("ProgramData", (fs::path(dir.path()) / "pd").string());
    fs::remove_all(work);
    write(work / ".env", c.cwdEnv, c.cwdMode, c.cwdOwner);
    if (c.cwdEnv.starts_with("ProgramData")) platform::UnsetEnv("ProgramData");
    fs::current_path(work);
    std::set<std::string> open = LoadEnvFiles(platform::Default());
    fs::current_path(old);
    EXPECT_EQ(open, c.open) << c.what;
    if (c.cwdEnv.starts_with("ProgramData")) {
      EXPECT_EQ(platform::GetEnv("QT_OTHER").value_or(""), "1") << c.what;  // read all the same
      EXPECT_FALSE(platform::GetEnv("QT_ROOT")) << c.what;
    } else {
      EXPECT_EQ(platform::GetEnv("QT_ROOT").value_or(""), "1") << c.what;
    }
  }
  for (auto k : {"QT_ROOT", "QT_OTHER", "QT_CWD", "ProgramData"}) platform::UnsetEnv(k);
}
#endif

}  // namespace
}  // namespace agent
