// The agent the Windows installer carries: this build's quillora-agent.exe byte for byte, with its
// SHA-256, inside QuilloraTotem-Installer.exe, and extracted from it for an install unchanged.

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "payload.h"
#include "platform/files.h"
#include "platform/process_id.h"
#include "platform/system.h"
#include "platform/wide_windows.h"
#include "support/process.h"

namespace installerapp {
namespace {

namespace fs = std::filesystem;

// A program of this build, named by the test's environment relative to the build folder.
std::string ProgramBytes(const char* var) {
  const char* rel = std::getenv(var);
  if (rel == nullptr || *rel == '\0') {
    ADD_FAILURE() << var << " não definida";
    return "";
  }
  return testsupport::ReadFile(rel);
}

TEST(CarriedAgent, IsThisBuildsAgentByteForByteWithItsHash) {
  const std::string agent = ProgramBytes("QUILLORA_TEST_AGENT");
  ASSERT_TRUE(agent.starts_with("MZ")) << "quillora-agent.exe não encontrado";
  const Payload carried = EmbeddedAgent();
  EXPECT_EQ(carried.bytes.size(), agent.size());
  EXPECT_TRUE(carried.bytes == agent) << "os bytes embutidos diferem de quillora-agent.exe";
  EXPECT_EQ(carried.sha256, Sha256Hex(agent));
  EXPECT_TRUE(PayloadIntact(carried));

  // The installer program holds the same bytes, followed by the hash of the build.
  const std::string installer = ProgramBytes("QUILLORA_TEST_INSTALLER");
  ASSERT_TRUE(installer.starts_with("MZ")) << "QuilloraTotem-Installer.exe não encontrado";
  const std::string inside = agent + '\0' + Sha256Hex(agent) + '\0';
  EXPECT_NE(installer.find(inside), std::string::npos) << "o instalador não leva este agente com seu hash";
}

class Extracted : public ::testing::Test {
 protected:
  // The extraction goes to the user's temporary folder (TMP), here one of the test's own.
  void SetUp() override {
    wchar_t old[MAX_PATH + 1] = {};
    hadTmp_ = GetEnvironmentVariableW(L"TMP", old, MAX_PATH + 1) > 0;
    oldTmp_ = old;
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", platform::Widen(dir_.path()).c_str()));
  }
  void TearDown() override { SetEnvironmentVariableW(L"TMP", hadTmp_ ? oldTmp_.c_str() : nullptr); }

  testsupport::TempDir dir_;
  bool hadTmp_ = false;
  std::wstring oldTmp_;
};

TEST_F(Extracted, ForAnInstallTheProgramIsTheAgentAndPassesItsCheck) {
  ASSERT_EQ(fs::path(platform::TempFolder()), fs::path(dir_.path()));
  const std::string agent = ProgramBytes("QUILLORA_TEST_AGENT");
  const Payload carried = EmbeddedAgent();
  installer::Options opt;
  opt.report = [](const installer::Event&) {};  // the wizard's install: errors come back, no boxes
  std::string seen;
  auto st = InstallWithEmbedded(carried, opt, [&](const std::string& program, const installer::Options&) -> common::Status {
    seen = program;
    EXPECT_EQ(fs::path(program).filename(), "quillora-agent-setup-" + std::to_string(platform::CurrentProcessId()) + ".exe");
    EXPECT_EQ(fs::path(program).parent_path().parent_path(), fs::path(dir_.path()));
    EXPECT_TRUE(testsupport::ReadFile(program) == agent) << "o programa extraído difere de quillora-agent.exe";
    EXPECT_TRUE(CheckInstalledCopy(carried, program).has_value());
    return {};
  });
  EXPECT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_FALSE(seen.empty());
  EXPECT_TRUE(fs::is_empty(dir_.path())) << "a pasta da extração ficou";
}

TEST_F(Extracted, ACopyThatIsNotTheCarriedAgentIsRefused) {
  const Payload carried = EmbeddedAgent();
  installer::Options opt;
  opt.report = [](const installer::Event&) {};
  auto st = InstallWithEmbedded(carried, opt, [&](const std::string& program, const installer::Options&) -> common::Status {
    // Another program put something else where the install copied the agent to.
    std::string other(carried.bytes);
    other.back() ^= 1;
    testsupport::WriteFile(program + ".installed", other);
    return CheckInstalledCopy(carried, program + ".installed");
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "o programa instalado não confere com o pacote do instalador (SHA-256); instalação recusada");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

}  // namespace
}  // namespace installerapp
