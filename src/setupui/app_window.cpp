/*
 * Sizes and places a Chromium-family browser window, then starts the browser in app mode on a
 * fresh private profile folder. A watcher thread polls the top-level window list for a window
 * whose title starts with the wizard's title. It stores that handle under mu_ and then checks
 * until the window is gone, calling onClosed_ at most once through closed_. Close posts a close
 * request, waits up to exitWait for the process and retries removing the profile. The destructor
 * stops and joins the watcher.
 */
#include "setupui/app_window.h"

#include "common/text.h"
#include "installer/kiosk_screen.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "setupui/pause.h"

namespace setupui {

Geometry WindowGeometry(int sw, int sh, int width, int height) {
  // Example: on a 1366×768 screen a 1000×700 request caps the height to 688 and centres at x =
  // (1366-1000)/2 = 183 and y = (768-688)/2 = 40. A 0×0 screen skips both caps and keeps the 40,30
  // default position.
  if (sw > 0 && width > sw - 40) width = sw - 40;
  if (sh > 0 && height > sh - 80) height = sh - 80;
  Geometry g{width, height, 40, 30};
  if (width < sw) g.x = (sw - width) / 2;
  if (height < sh) g.y = (sh - height) / 2;
  return g;
}

std::vector<std::string> AppWindowArguments(const std::string& url, const Geometry& g, const std::string& profile) {
  return {"--app=" + url,
          fmt::format("--window-size={},{}", g.width, g.height),
          fmt::format("--window-position={},{}", g.x, g.y),
          "--user-data-dir=" + profile,
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-extensions",
          "--disable-sync",
          "--disable-features=Translate,msEdgeSidebarV2,EdgeEntraSignIn",
          "--lang=pt-BR"};
}

int64_t FindWindow(const std::string& prefix) {
  for (const auto& w : platform::TopLevelWindows()) {
    // Only Chromium's top-level window class counts, so another program with a matching title is
    // skipped.
    if (w.cls != "Chrome_WidgetWin_1") continue;
    if (common::StartsWith(w.title, prefix)) return w.handle;
  }
  return 0;
}

common::Result<std::unique_ptr<AppWindow>> AppWindow::Open(platform::System& sys, const std::string& url,
                                                           const std::string& title, int width, int height,
                                                           const WindowTiming& t, std::function<void()> onClosed) {
  auto browser = installer::AppBrowser(sys);
  if (browser.empty()) return common::Fail("nenhum navegador compatível encontrado");
  auto [sw, sh] = platform::ScreenSize();
  auto g = WindowGeometry(sw, sh, width, height);
  auto profile = platform::MakePrivateFolder(platform::TempFolder(), "quillora-setup-");
  if (!profile) return common::Fail(profile.error());
  auto pid = platform::SpawnDetached(browser, AppWindowArguments(url, g, *profile), {});
  if (!pid) {
    (void)platform::RemoveAllChecked(*profile);
    return common::Fail(pid.error());
  }
  std::unique_ptr<AppWindow> w(new AppWindow(title, *profile, *pid, t, std::move(onClosed)));
  // The watcher holds a raw pointer, which stays valid because the destructor joins the thread
  // first.
  w->watcher_ = std::jthread([p = w.get()](std::stop_token stop) { p->Watch(stop); });
  return w;
}

AppWindow::AppWindow(std::string title, std::string profile, int pid, WindowTiming t, std::function<void()> onClosed)
    : title_(std::move(title)), profile_(std::move(profile)), pid_(pid), timing_(t), onClosed_(std::move(onClosed)) {}

AppWindow::~AppWindow() {
  watcher_.request_stop();
  if (watcher_.joinable()) watcher_.join();
}

int64_t AppWindow::Handle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hwnd_;
}

void AppWindow::Watch(std::stop_token stop) {
  int64_t found = 0;
  for (int i = 0; i < timing_.findTries && found == 0; ++i) {
    // A false return from Pause means a stop was requested, so the watcher ends without storing a
    // handle.
    if (!Pause(stop, timing_.findEvery)) return;
    found = FindWindow(title_);
  }
  if (found == 0) return;  // never shown: the wizard ends through its heartbeat instead
  {
    std::lock_guard<std::mutex> lock(mu_);
    hwnd_ = found;
  }
  while (Pause(stop, timing_.watchEvery)) {
    if (platform::IsWindow(found)) continue;
    // The exchange lets onClosed_ run at most once, even if this point were reached again.
    if (!closed_.exchange(true) && onClosed_) onClosed_();
    return;
  }
}

void AppWindow::Close() {
  int64_t h = Handle();
  // Until the watcher has stored a handle, the window list is searched once more here.
  if (h == 0) h = FindWindow(title_);
  if (h != 0) platform::PostClose(h);
  // The browser is never killed: it gets a moment to end and let go of its profile.
  auto deadline = Clock::now() + timing_.exitWait;
  while (platform::ProcessAlive(pid_) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Removal is tried up to removeAttempts times with removePause between tries, because the
  // browser may still be letting go of the profile.
  for (int i = 0; i < timing_.removeAttempts; ++i) {
    if (platform::RemoveAllChecked(profile_)) break;
    std::this_thread::sleep_for(timing_.removePause);
  }
}

}  // namespace setupui
