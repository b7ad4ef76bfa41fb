#pragma once
// What the wine tests share: the Windows programs of the Windows build, run under wine from Linux
// with their output kept in the test's temporary folder.
//
// Started by the Windows build's CTest with:
//   QUILLORA_WINDOWS_AGENT  the agent program (quillora-agent.exe)
//   QUILLORA_WINE_RUN       scripts/wine-run
//   QUILLORA_WINE_PREFIX    the build's own wine prefix

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace agenttest {

// Wine's first start in a prefix, and a start under a loaded machine, take a while.
inline constexpr std::chrono::seconds kStartLimit{180};
inline constexpr std::chrono::seconds kStopLimit{60};

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// The same path as a Windows program under wine sees it (wine maps / to drive Z:).
inline std::string WinePath(const std::string& linux) {
  std::string out = "Z:" + linux;
  for (auto& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = Env("QUILLORA_WINDOWS_AGENT");
    wineRun_ = Env("QUILLORA_WINE_RUN");
    prefix_ = Env("QUILLORA_WINE_PREFIX");
    if (agent_.empty() || wineRun_.empty() || prefix_.empty())
      GTEST_FAIL() << "QUILLORA_WINDOWS_AGENT, QUILLORA_WINE_RUN e QUILLORA_WINE_PREFIX são obrigatórias";
  }

  // `program` under wine with `args` and `env`, in `cwd` (default: the temporary folder); its
  // output in the temporary folder under `name`.
  testsupport::Child Wine(const std::string& program, const std::vector<std::string>& args, const std::string& name,
                          const std::map<std::string, std::string>& env = {}, const std::string& cwd = "") {
    testsupport::SpawnOptions o;
    o.cwd = cwd.empty() ? dir_.path() : cwd;
    o.stdoutPath = dir_ / (name + ".stdout");
    o.stderrPath = dir_ / (name + ".stderr");
    o.env = env;
    std::vector<std::string> all = {prefix_, program};
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::Child(wineRun_, all, o);
  }

  std::string Stdout(const std::string& name) { return testsupport::ReadFile(dir_ / (name + ".stdout")); }
  std::string Output(const std::string& name) { return Stdout(name) + testsupport::ReadFile(dir_ / (name + ".stderr")); }

  testsupport::TempDir dir_;
  std::string agent_, wineRun_, prefix_;
};

}  // namespace agenttest
