// The contract machine on Linux: a private simulation root, elevated by the stand-ins' switch,
// and the real service-manager stand-in program running on it.

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <optional>

#include "contract_rig_test.h"
#include "platform/cmdline.h"
#include "platform/scm_wire.h"
#include "platform/sim_files.h"
#include "process.h"

namespace platform::contract {
namespace {

using namespace std::chrono_literals;

// Each instance owns a temporary simulation root and, when asked, a running service-manager daemon
// on it.
class LinuxMachine final : public Machine {
 public:
  explicit LinuxMachine(bool serviceManager) {
    ::setenv("QUILLORA_SIM_ROOT", dir_.path().c_str(), 1);
    ::setenv("QUILLORA_SIM_ELEVATED", "1", 1);
    // Without a service manager the machine is just the simulation root and the elevated flag.
    if (!serviceManager) return;
    testsupport::SpawnOptions opts;
    // The daemon gets the root through its own environment and writes its output to scm.log inside
    // it.
    opts.env = {{"QUILLORA_SIM_ROOT", dir_.path()}};
    opts.stdoutPath = opts.stderrPath = dir_ / "scm.log";
    daemon_ = testsupport::Child(QUILLORA_SCM_BIN, {}, opts);
    // Blocks for up to 60 seconds until a connection to the daemon succeeds.
    testsupport::WaitFor([] { return ScmConnect().has_value(); }, 60s);
  }

  // The daemon is stopped before the variables go, and the wait bounds its shutdown at 60 seconds.
  ~LinuxMachine() override {
    if (daemon_.ok()) {
      // Its shutdown stops the services it still runs, as Windows does.
      daemon_.Signal(SIGTERM);
      daemon_.Wait(60s);
    }
    ::unsetenv("QUILLORA_SIM_ROOT");
    ::unsetenv("QUILLORA_SIM_ELEVATED");
  }

  std::string ServiceCommandLine(const std::vector<std::string>& args) const override {
    std::vector<std::string> argv{CONTRACT_SERVICE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return JoinWindowsCommandLine(argv);
  }

  // Takes the first table row whose name matches; restart delays keep only integer entries, and a
  // name in no row fails.
  common::Result<StoredService> Stored(std::string_view name) const override {
    auto table = ReadJSONFile(scm::TablePath(), nlohmann::json::array());
    if (!table) return common::Fail(table.error());
    for (const auto& row : *table) {
      if (TextOf(row, "name") != name) continue;
      StoredService s;
      s.config = {TextOf(row, "name"), TextOf(row, "display_name"), TextOf(row, "description"),
                  TextOf(row, "command_line"), FlagOf(row, "auto_start")};
      for (const auto& d : row.value("restart_delays_s", nlohmann::json::array())) {
        if (d.is_number_integer()) s.recovery.restartDelays.emplace_back(d.get<int>());
      }
      s.recovery.resetAfter = std::chrono::seconds(NumberOf(row, "reset_after_s"));
      s.recovery.nonCrashFailures = FlagOf(row, "non_crash");
      return s;
    }
    return common::Fail("serviço ausente da tabela do gerenciador");
  }

  // Every facility is available here.
  std::string Lacks(Facility) const override { return ""; }

  // Only the elevated flag changes, from 1 to 0 while fn runs and back to 1 afterwards.
  void WithoutAdmin(const std::function<void()>& fn) const override {
    ::setenv("QUILLORA_SIM_ELEVATED", "0", 1);
    fn();
    ::setenv("QUILLORA_SIM_ELEVATED", "1", 1);
  }

  // The title is not used; the button is appended as one line to the answers file under the
  // simulation root.
  void AnswerNextBox(const std::string&, int button) override {
    (void)AppendLine(SimPath("msgbox-answers"), std::to_string(button));
  }

  // Only the log's last line counts; an empty log or a line that is not a JSON object gives an
  // empty SeenBox.
  SeenBox AnsweredBox() override {
    std::ifstream in(SimPath("msgbox.log"));
    std::string line, last;
    while (std::getline(in, line)) last = line;
    auto j = nlohmann::json::parse(last, nullptr, false);
    if (!j.is_object()) return {};
    return {TextOf(j, "title"), TextOf(j, "text")};
  }

  // Writes "no" to the consent file under the simulation root.
  void RefuseNextPrompt() override { testsupport::WriteFile(SimPath("uac-consent"), "no\n"); }

 private:
  testsupport::TempDir dir_;
  testsupport::Child daemon_;
};

}  // namespace

// Each call makes a new machine, with its own root and optionally its own daemon.
std::unique_ptr<Machine> StartMachine(bool serviceManager) { return std::make_unique<LinuxMachine>(serviceManager); }

std::string ChildProgram() { return CONTRACT_CHILD_BIN; }

}  // namespace platform::contract
