// Extracting the carried agent for an install.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/env.h"
#include "payload.h"
#include "process.h"

namespace installerapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Points TMPDIR at a folder of the test and QUILLORA_SIM_ROOT at a simulated machine, whose
// message boxes Boxes reads from sim/msgbox.log.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    oldTmp_ = common::EnvOr("TMPDIR", "");
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
    fs::create_directories(dir_ / "sim");
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("QUILLORA_SIM_ROOT", (dir_ / "sim").c_str(), 1);
  }
  void TearDown() override {
    // An old value that was empty is restored as unset.
    if (oldTmp_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
  }
  std::string Boxes() { return testsupport::ReadFile(dir_ / "sim/msgbox.log"); }
  bool TmpEmpty() { return fs::is_empty(tmp_); }

  testsupport::TempDir dir_;
  std::string tmp_;
  std::string oldTmp_;
  // The length 37 keeps the zero byte and what follows it; "\x7f" stands apart so the hex escape
  // does not take in the E.
  std::string bytes_ = std::string("\x7f" "ELF agent bytes \0 with a zero inside", 37);
  std::string hash_ = Sha256Hex(bytes_);
  std::string otherHash_ = Sha256Hex("other bytes");
  Payload payload_{bytes_, hash_};
};

// Runs with an install that succeeds and one that fails; both see the options unchanged and a
// pid-named 0755 file in a 0700 folder two levels under TMPDIR, and both leave TMPDIR empty.
TEST_F(Extract, InstallsFromAPrivateCopyWithTheRightNameAndBytes) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "install fails" : "install succeeds");
    std::string seen;
    installer::Options opt;
    opt.totemUI = true;
    auto st = InstallWithEmbedded(payload_, opt, [&](const std::string& program, const installer::Options& o) -> common::Status {
      seen = program;
      EXPECT_TRUE(o.totemUI);
      EXPECT_EQ(fs::path(program).filename(), "quillora-agent-setup-" + std::to_string(::getpid()) + ".exe");
      EXPECT_EQ(fs::path(program).parent_path().parent_path(), tmp_);
      EXPECT_EQ(testsupport::ReadFile(program), bytes_);
      struct stat file {}, folder {};
      // lstat, so a link at the path would not pass as a regular file.
      EXPECT_EQ(::lstat(program.c_str(), &file), 0);
      EXPECT_TRUE(S_ISREG(file.st_mode));
      EXPECT_EQ(file.st_mode & 0777, 0755u);
      EXPECT_EQ(::stat(fs::path(program).parent_path().c_str(), &folder), 0);
      EXPECT_EQ(folder.st_mode & 0777, 0700u);
      if (fail) return common::Fail("não foi possível criar o serviço");
      return {};
    });
    EXPECT_EQ(st.has_value(), !fail);
    if (fail) {
      EXPECT_EQ(st.error().Text(), "não foi possível criar o serviço");  // unchanged
    }
    EXPECT_FALSE(seen.empty());
    EXPECT_TRUE(TmpEmpty()) << "left behind";
  }
  // No box in either run: a failing install is not an extraction failure.
  EXPECT_EQ(Boxes(), "");
}

// The bytes are written, but the read-back hash differs from the claimed one, so the install is
// never called and the folder is removed.
TEST_F(Extract, ASwappedPayloadIsNeverInstalled) {
  Payload swapped{bytes_, otherHash_};
  for (bool withReport : {true, false}) {
    installer::Options opt;
    if (withReport) opt.report = [](const installer::Event&) {};
    bool called = false;
    auto st = InstallWithEmbedded(swapped, opt, [&](const std::string&, const installer::Options&) -> common::Status {
      called = true;
      return {};
    });
    EXPECT_FALSE(called);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Text().starts_with("falha ao extrair arquivos temporários: ")) << st.error().Text();
    EXPECT_TRUE(TmpEmpty());
  }
  // find and rfind agree only if the text occurs at most once: the run without report may show a
  // box, the run with it none.
  EXPECT_EQ(Boxes().find("Falha ao extrair"), Boxes().rfind("Falha ao extrair")) << "one box, without Report only";
}

TEST_F(Extract, AnUnusableTemporaryFolderFailsWithABoxOnlyWithoutReport) {
  testsupport::WriteFile(dir_ / "plain-file", "");
  ::setenv("TMPDIR", (dir_ / "plain-file").c_str(), 1);  // not a folder (root may write anywhere)
  for (bool withReport : {true, false}) {
    SCOPED_TRACE(withReport ? "with Report" : "without Report");
    installer::Options opt;
    if (withReport) opt.report = [](const installer::Event&) {};
    bool called = false;
    auto st = InstallWithEmbedded(payload_, opt, [&](const std::string&, const installer::Options&) -> common::Status {
      called = true;
      return {};
    });
    EXPECT_FALSE(called);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Text().starts_with("falha ao extrair arquivos temporários: ")) << st.error().Text();
    // The wrapper keeps the original error as its cause.
    ASSERT_NE(st.error().Cause(), nullptr);  // the cause stays testable
    auto boxes = Boxes();
    if (withReport) {
      EXPECT_EQ(boxes, "");
    } else {
      auto box = nlohmann::json::parse(boxes);
      EXPECT_EQ(box["title"], "Erro de Instalação");
      // The box carries the cause's text, without the wrapper's prefix.
      EXPECT_EQ(box["text"], "Falha ao extrair arquivos temporários:\n" + st.error().Cause()->Text());
      EXPECT_EQ(box["flags"], 0x30);
    }
  }
}

// Both threads share one pid, so the file names match; only their private folders keep the paths
// apart, and the sleep keeps both files present at once.
TEST_F(Extract, TwoCallsAtOnceUseTheirOwnFiles) {
  std::mutex mu;
  std::vector<std::string> paths;
  auto one = [&] {
    auto st = InstallWithEmbedded(payload_, {}, [&](const std::string& program, const installer::Options&) -> common::Status {
      {
        std::lock_guard<std::mutex> lock(mu);
        paths.push_back(program);
      }
      std::this_thread::sleep_for(200ms);  // the other call extracts meanwhile
      EXPECT_EQ(testsupport::ReadFile(program), bytes_);
      return {};
    });
    EXPECT_TRUE(st.has_value());
  };
  std::thread a(one), b(one);
  a.join();
  b.join();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_TRUE(TmpEmpty());
}

TEST(Payload, IntactOnlyWithItsBytesAndTheirHash) {
  const std::string empty = Sha256Hex(""), abc = Sha256Hex("abc"), abd = Sha256Hex("abd");
  // Empty bytes with the hash of empty input are still refused.
  EXPECT_FALSE(PayloadIntact({"", empty}));
  EXPECT_FALSE(PayloadIntact({"abc", abd}));
  EXPECT_TRUE(PayloadIntact({"abc", abc}));
  // The standard SHA-256 test vector for "abc", pinning lower-case hex.
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace installerapp
