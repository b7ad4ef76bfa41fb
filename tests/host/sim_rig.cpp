#include "sim_rig.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/env.h"
#include "platform/desktop.h"
#include "platform/proc_scan.h"
#include "platform/sim_files.h"

namespace hosttest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The Windows folders of a machine laid out under `drive`, as its programs read them.
std::map<std::string, std::string> FolderVariables(const std::string& drive) {
  return {{"ProgramData", drive + "/ProgramData"},
          {"ProgramW6432", drive + "/Program Files"},
          {"ProgramFiles(x86)", drive + "/Program Files (x86)"},
          {"PUBLIC", drive + "/Users/Public"},
          {"SystemDrive", drive}};
}

// The processes whose environment holds `entry` ("NAME=value").
std::vector<int> ProcessesWithEnv(const std::string& entry) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    auto name = e.path().filename().string();
    // Only numeric entries are process folders; names such as "self" or "sys" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string env = testsupport::ReadFile(e.path().string() + "/environ");
    for (size_t pos = 0; pos < env.size();) {
      size_t end = env.find('\0', pos);
      if (end == std::string::npos) end = env.size();
      // The whole NUL-delimited entry must equal `entry`, so "ProgramData=/a" does not match
      // "ProgramData=/a/b".
      if (env.compare(pos, end - pos, entry) == 0) {
        out.push_back(std::stoi(name));
        // One match is enough; the pid is added once.
        break;
      }
      pos = end + 1;
    }
  }
  return out;
}

}  // namespace

// drive_ and root_ are built from dir_, which the header declares before them, so it already
// exists here.
SimRig::SimRig(Layout layout) : layout_(layout), drive_(dir_ / "sim/C"), root_(dir_ / "sim") {
  fs::create_directories(root_);
  if (layout_ == Layout::kFolders) {
    fs::create_directories(dir_ / "bin");
    // Env puts this bin first in PATH, so the machine's programs run this stub, which exits 0,
    // instead of a real URL opener.
    testsupport::WriteFile(dir_ / "bin/xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all);
    // The stand-ins' own default place, as this machine's programs find it.
    UseInThisProcess(true);
    // SimRoot is asked only after UseInThisProcess, so this process already carries the machine's
    // variables.
    root_ = platform::SimRoot();
    fs::create_directories(root_);
  }
}

SimRig::~SimRig() {
  StopDaemon();
  EndEverything();
}

void SimRig::EndEverything() const {
  // Whatever the programs of this machine started (kiosk browsers, elevated copies, services the
  // daemon lost) ends with the machine; the test process itself uses the machine too.
  const int self = ::getpid();
  auto others = [&] {
    auto pids = MachineProcesses();
    std::erase(pids, self);
    return pids;
  };
  // Kills are repeated every 50 ms for up to 20 s, so processes started during a round are caught
  // on a later one.
  testsupport::WaitFor([&] {
    auto pids = others();
    for (int pid : pids) ::kill(pid, SIGKILL);
    return pids.empty();
  }, 20s, 50ms);
}

std::vector<int> SimRig::MachineProcesses() const {
  if (layout_ == Layout::kSimRoot) return platform::ProcessesOfRoot(root_);
  // This layout has no simulation root, so processes are recognised by the ProgramData value they
  // inherited.
  return ProcessesWithEnv("ProgramData=" + drive_ + "/ProgramData");
}

std::map<std::string, std::string> SimRig::Env(bool elevated) const {
  std::map<std::string, std::string> env = {{"QUILLORA_SIM_ELEVATED", elevated ? "1" : "0"}, {"QUILLORA_DISCOVERY", "off"}};
  if (layout_ == Layout::kSimRoot) {
    env["QUILLORA_SIM_ROOT"] = root_;
    return env;
  }
  // merge keeps existing keys; the folder variables do not collide with the two set above.
  env.merge(FolderVariables(drive_));
  env["PATH"] = (dir_ / "bin") + ":" + common::EnvOr("PATH", "/usr/bin:/bin");
  return env;
}

void SimRig::UseInThisProcess(bool elevated) const {
  auto env = Env(elevated);
  // Variables this layout does not define are removed, so values left by an earlier layout cannot
  // leak in.
  for (const auto& name : {"QUILLORA_SIM_ROOT", "ProgramData", "ProgramW6432", "ProgramFiles(x86)", "PUBLIC", "SystemDrive"}) {
    if (!env.count(name)) ::unsetenv(name);
  }
  env.erase("PATH");  // this process finds its own programs as before
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
}

void SimRig::StartDaemon(const std::map<std::string, std::string>& extra) {
  testsupport::SpawnOptions o;
  o.env = Env(true);
  for (const auto& [k, v] : extra) o.env[k] = v;
  o.stderrPath = dir_ / "scm.stderr";
  daemon_ = testsupport::Child(QUILLORA_SCM_BIN, {}, o);
  // This waits for the daemon's socket file; if it never appears within 10 s, the wait simply
  // ends.
  testsupport::WaitFor([&] { return fs::exists(root_ + "/scm/scm.sock"); }, 10s);
}

void SimRig::StopDaemon() {
  // This does nothing when the daemon was never started or has already ended, so the destructor
  // may follow an explicit StopDaemon.
  if (!daemon_.ok() || !daemon_.Running()) return;
  daemon_.Signal(SIGTERM);
  daemon_.Wait(40s);
}

nlohmann::json SimRig::Service(const std::string& name) const {
  // Parsing without exceptions means a missing or partly written table gives null, not a throw.
  auto doc = nlohmann::json::parse(testsupport::ReadFile(root_ + "/scm/services.json"), nullptr, false);
  if (!doc.is_array()) return nullptr;
  for (const auto& s : doc)
    if (s.value("name", "") == name) return s;
  return nullptr;
}

bool SimRig::WaitService(const std::function<bool(const nlohmann::json&)>& pred, std::chrono::milliseconds timeout) const {
  return testsupport::WaitFor([&] { return pred(Service()); }, timeout, 50ms);
}

void SimRig::Answers(const std::vector<int>& answers) const {
  // Answers are appended, so each call queues after earlier answers not yet used.
  std::ofstream out(root_ + "/msgbox-answers", std::ios::app);
  for (int a : answers) out << a << "\n";
}

std::vector<nlohmann::json> SimRig::Boxes() const {
  std::vector<nlohmann::json> out;
  // A malformed line becomes a discarded JSON value instead of throwing.
  for (const auto& l : Lines(root_ + "/msgbox.log")) out.push_back(nlohmann::json::parse(l, nullptr, false));
  return out;
}

void SimRig::InstallBrowser() const {
  auto dir = C("Program Files/Google/Chrome/Application");
  fs::create_directories(dir);
  fs::copy_file(FAKE_BROWSER_BIN, dir + "/chrome.exe", fs::copy_options::overwrite_existing);
}

bool SimRig::CloseWindows() const {
  for (const auto& w : platform::TopLevelWindows()) platform::PostClose(w.handle);
  bool closed = testsupport::WaitFor([] { return platform::TopLevelWindows().empty(); }, 20s, 50ms);
  // A browser still reading its page's title has no window to close yet: it is ended instead.
  std::error_code ec;
  // The path is canonical so it can be compared with each /proc/<pid>/exe target; when Chrome is
  // not installed, there is nothing to end.
  auto browser = fs::canonical(C("Program Files/Google/Chrome/Application/chrome.exe"), ec);
  if (ec) return closed;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code bad;
    if (fs::read_symlink(e.path() / "exe", bad) == browser && !bad) ::kill(std::stoi(name), SIGKILL);
  }
  return closed;
}

std::optional<int> InstallWith(const SimRig& rig, const std::string& program, const std::string& name) {
  testsupport::SpawnOptions o;
  o.env = rig.Env(true);
  o.stdoutPath = rig.root() + "/" + name + ".stdout";
  testsupport::Child install(program, {"-install"}, o);
  auto code = install.Wait(120s);
  // A timeout leaves `code` empty, which also compares unequal to 0, so it is reported with the
  // program's output.
  if (code != 0) ADD_FAILURE() << name << ": " << testsupport::ReadFile(o.stdoutPath);
  return code;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(testsupport::ReadFile(path));
  std::string l;
  while (std::getline(in, l))
    if (!l.empty()) out.push_back(l);
  return out;
}

std::pair<int, std::string> Get(int port, const std::string& path) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(2);
  cli.set_read_timeout(5);
  auto res = cli.Get(path);
  // A refused connection, or no reply within the 2 s connect or 5 s read limits, gives status 0
  // and an empty body.
  if (!res) return {0, ""};
  return {res->status, res->body};
}

}  // namespace hosttest
