/*
 * Opens the local kiosk page in a browser app window, finds and closes the kiosk windows already
 * open, and restarts the screen in the session where a user sees it. LaunchTotemScreen uses the
 * first installed candidate browser with its own profile folder, and falls back to the system's
 * default handler. RestartTotemScreenForUser picks the route by context. A non-elevated process on
 * the user's desktop restarts the screen itself. An elevated one asks the service through a user
 * control, and on failure closes the windows and opens the default browser. Elsewhere, it starts
 * its own program in the user's session with kScreenRestartEnv set.
 */
#include "installer/kiosk_screen.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "common/env.h"
#include "common/log.h"
#include "common/text.h"
#include "installer/paths.h"
#include "installer/service_ops.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/user_session.h"

namespace installer {

namespace {

constexpr const char* kTotemURL = "http://127.0.0.1:8080";
// The setup wizard's window holds the product name too, and its page expects it to stay open.
constexpr const char* kWizardTitlePrefix = "Instalação do Quillora Totem";

bool IsFile(const std::string& p) {
  std::error_code ec;
  // Through the error_code overload, a path that cannot be inspected counts as absent rather than
  // throwing.
  return std::filesystem::is_regular_file(FsPath(p), ec);
}

}  // namespace

std::string AppBrowser(platform::System& sys) {
  auto x86 = sys.Folder(platform::KnownFolder::kProgramFilesX86);
  auto pf = sys.Folder(platform::KnownFolder::kProgramFiles);
  // The order sets the preference: the first path that is an existing file wins, and "" means none
  // was found.
  const std::string candidates[] = {
      JoinAll(x86, {"Microsoft", "Edge", "Application", "msedge.exe"}),
      JoinAll(pf, {"Microsoft", "Edge", "Application", "msedge.exe"}),
      JoinAll(pf, {"Google", "Chrome", "Application", "chrome.exe"}),
      JoinAll(x86, {"Google", "Chrome", "Application", "chrome.exe"}),
  };
  for (const auto& c : candidates)
    if (IsFile(c)) return c;
  return "";
}

std::string KioskProfileDir() {
  // A value made only of spaces counts as unset.
  std::string local(common::TrimSpace(common::EnvOr("LOCALAPPDATA", "")));
  if (local.empty()) {
    std::string home(common::TrimSpace(common::EnvOr("USERPROFILE", "")));
    // Where an uninstall that deletes the data looks for it.
    if (!home.empty()) return platform::JoinPath(home, KioskBrowserRel());
    // The temp folder is the base only when both variables are empty.
    local = platform::TempFolder();
  }
  return JoinAll(local, {"Quillora", "kiosk-browser"});
}

std::vector<std::string> KioskArguments(const std::string& profile) {
  // The separate --user-data-dir keeps the kiosk page's cookies and storage out of the user's own
  // browser profile.
  return {"--app=http://127.0.0.1:8080", "--start-maximized", "--kiosk", "--no-first-run",
          "--no-default-browser-check", "--disable-features=Translate,msEdgeSidebarV2,EdgeEntraSignIn", "--lang=pt-BR",
          "--user-data-dir=" + profile};
}

void LaunchTotemScreen(platform::System& sys) {
  auto browser = AppBrowser(sys);
  // A failed spawn falls through to the default handler, just like a missing browser.
  if (!browser.empty() && platform::SpawnDetached(browser, KioskArguments(KioskProfileDir()), {})) return;
  OpenInBrowser(sys, kTotemURL);
}

int64_t FindTotemWindow(const std::vector<int64_t>& asked) {
  static const char* keywords[] = {"quillora totem", "totem de autoatendimento", "totem quillora", "127.0.0.1:8080", "quillora"};
  for (const auto& w : platform::TopLevelWindows()) {
    // Only windows of these two browser window classes are considered.
    if (w.cls != "Chrome_WidgetWin_1" && w.cls != "ApplicationFrameWindow") continue;
    if (std::find(asked.begin(), asked.end(), w.handle) != asked.end()) continue;
    // This is checked on the title as written, before lowering. Without it, the wizard's own
    // window would match "quillora" and be closed.
    if (common::StartsWith(w.title, kWizardTitlePrefix)) continue;
    auto title = common::ToLower(w.title);
    for (auto k : keywords)
      if (title.find(k) != std::string::npos) return w.handle;
  }
  // 0 means no match, and the caller stops on it.
  return 0;
}

void CloseTotemWindows(const ScreenTiming& t) {
  // A window asked once is not asked again: one that takes longer than a round to close would
  // otherwise use up the rounds while other kiosk windows stay open.
  std::vector<int64_t> asked;
  // At most five windows are asked to close per call, with one pause of t.closeRound after each.
  for (int round = 0; round < 5; ++round) {
    auto w = FindTotemWindow(asked);
    if (w == 0) break;
    platform::PostClose(w);
    asked.push_back(w);
    std::this_thread::sleep_for(t.closeRound);
  }
  // Whatever is still open with a title starting "Quillora Totem" is killed. The wizard's title
  // starts differently, so it is spared.
  platform::KillByWindowTitlePrefix("Quillora Totem");
}

void RestartTotemScreen(platform::System& sys, const ScreenTiming& t) {
  CloseTotemWindows(t);
  std::this_thread::sleep_for(t.restartPause);
  LaunchTotemScreen(sys);
}

void RestartTotemScreenForUser(platform::System& sys) {
  // Example: not elevated on the desktop means a direct restart. Elevated on the desktop means
  // asking the service. Not on the desktop means a helper in the user session.
  if (platform::OnUserDesktop() && !sys.IsElevated()) {
    RestartTotemScreen(sys);
    return;
  }
  if (platform::OnUserDesktop()) {
    auto asked = platform::ScmSendUserControl(kServiceName);
    if (asked) return;
    common::Logf("⚠️ Não foi possível pedir ao serviço que reabra a tela do totem: {}", asked.error());
    CloseTotemWindows();
    OpenInBrowser(sys, kTotemURL);
    return;
  }
  auto self = sys.SelfPath();
  if (!self) {
    common::Logf("⚠️ Não foi possível reabrir a tela do totem na sessão do usuário: {}", self.error());
    return;
  }
  // The returned process id is not used; only a failure is logged.
  if (auto pid = platform::StartInUserSession(*self, {}, {{kScreenRestartEnv, "1"}}); !pid) {
    common::Logf("⚠️ Não foi possível reabrir a tela do totem na sessão do usuário: {}", pid.error());
  }
}

void OpenInBrowser(platform::System& sys, const std::string& url) { (void)sys.OpenURL(url); }

}  // namespace installer
