#pragma once
// A simulated Windows machine for the host tests: a temporary QUILLORA_SIM_ROOT with the real
// service-manager stand-in `quillora-scm` running on it, drive C inside the root, and helpers to
// script message-box answers and read what the stand-ins recorded.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.h"

namespace hosttest {

class SimRig {
 public:
  // Where the programs learn the machine from: a simulation root (QUILLORA_SIM_ROOT), or none
  // at all, with Windows' folder variables pointing into the test's folder and the stand-ins
  // keeping their tables in their default place (and the desktop's URL opener a no-op).
  enum class Layout { kSimRoot, kFolders };
  explicit SimRig(Layout layout = Layout::kSimRoot);
  ~SimRig();

  // Where the stand-ins keep their tables and logs.
  const std::string& root() const { return root_; }
  std::string C(const std::string& rel) const { return drive_ + "/" + rel; }
  std::string InstallDir() const { return C("Program Files/Quillora Totem"); }
  std::string InstalledExe() const { return InstallDir() + "/quillora-agent.exe"; }
  std::string DataRoot() const { return C("ProgramData/Quillora"); }

  // The environment of a program run on this machine.
  std::map<std::string, std::string> Env(bool elevated) const;
  // Also sets it in this process, so the platform calls of the test see the same machine.
  void UseInThisProcess(bool elevated) const;

  // `extra` joins the daemon's environment (and so its services').
  void StartDaemon(const std::map<std::string, std::string>& extra = {});
  void StopDaemon();
  // The service's row of the daemon's table (null when absent).
  nlohmann::json Service(const std::string& name = "QuilloraAgent") const;
  bool WaitService(const std::function<bool(const nlohmann::json&)>& pred, std::chrono::milliseconds timeout) const;

  void Answers(const std::vector<int>& answers) const;
  // Message boxes shown so far.
  std::vector<nlohmann::json> Boxes() const;
  // Installs the fake browser as Chrome.
  void InstallBrowser() const;
  // Asks every window of this machine to close (the browsers the programs started end with
  // them) and waits until they are gone, then ends any copy of its browser still running; this
  // process must use the machine (UseInThisProcess). False when a window stayed.
  bool CloseWindows() const;
  // Ends every process of this machine but this one, and waits until they are gone.
  void EndEverything() const;

 private:
  std::vector<int> MachineProcesses() const;

  Layout layout_;
  testsupport::TempDir dir_;
  std::string drive_;
  std::string root_;
  testsupport::Child daemon_;
};

// `program -install`, elevated, on the machine (its output in the root, as `name`.stdout); its exit
// status, none when it did not end in time. Another status is a failure of the test.
std::optional<int> InstallWith(const SimRig& rig, const std::string& program, const std::string& name);

// Lines of a file.
std::vector<std::string> Lines(const std::string& path);
// GET http://127.0.0.1:<port><path>; the status (0 when there was no answer) and body.
std::pair<int, std::string> Get(int port, const std::string& path);

}  // namespace hosttest
