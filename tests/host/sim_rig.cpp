#include "sim_rig.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <httplib.h>

#include "platform/desktop.h"
#include "platform/proc_scan.h"

namespace hosttest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SimRig::SimRig() : root_(dir_ / "sim") { fs::create_directories(root_); }

SimRig::~SimRig() {
  StopDaemon();
  EndEverything();
}

void SimRig::EndEverything() const {
  // Whatever the programs of this machine started (kiosk browsers, elevated copies, services the
  // daemon lost) ends with the machine; the test process itself uses the machine too.
  const int self = ::getpid();
  auto others = [&] {
    auto pids = platform::ProcessesOfRoot(root_);
    std::erase(pids, self);
    return pids;
  };
  testsupport::WaitFor([&] {
    auto pids = others();
    for (int pid : pids) ::kill(pid, SIGKILL);
    return pids.empty();
  }, 20s, 50ms);
}

std::map<std::string, std::string> SimRig::Env(bool elevated) const {
  return {{"QUILLORA_SIM_ROOT", root_}, {"QUILLORA_SIM_ELEVATED", elevated ? "1" : "0"}, {"QUILLORA_DISCOVERY", "off"}};
}

void SimRig::UseInThisProcess(bool elevated) const {
  for (const auto& [k, v] : Env(elevated)) ::setenv(k.c_str(), v.c_str(), 1);
}

void SimRig::StartDaemon(const std::map<std::string, std::string>& extra) {
  testsupport::SpawnOptions o;
  o.env = Env(true);
  for (const auto& [k, v] : extra) o.env[k] = v;
  o.stderrPath = dir_ / "scm.stderr";
  daemon_ = testsupport::Child(QUILLORA_SCM_BIN, {}, o);
  testsupport::WaitFor([&] { return fs::exists(root_ + "/scm/scm.sock"); }, 10s);
}

void SimRig::StopDaemon() {
  if (!daemon_.ok() || !daemon_.Running()) return;
  daemon_.Signal(SIGTERM);
  daemon_.Wait(40s);
}

nlohmann::json SimRig::Service(const std::string& name) const {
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
  std::ofstream out(root_ + "/msgbox-answers", std::ios::app);
  for (int a : answers) out << a << "\n";
}

std::vector<nlohmann::json> SimRig::Boxes() const {
  std::vector<nlohmann::json> out;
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
  if (!res) return {0, ""};
  return {res->status, res->body};
}

}  // namespace hosttest
