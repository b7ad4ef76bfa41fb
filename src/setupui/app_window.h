#pragma once
// The wizard's own browser window: Edge or Chrome in app mode with a throw-away profile, found in
// the window list by its title, watched until it is gone, and closed when the wizard ends.
//
// Owner: the wizard's `Run`. Thread-safety: `Close` and `IsClosed` may be called from any task;
// the watcher runs on a task of its own, joined by the destructor.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "platform/system.h"
#include "setupui/config.h"

namespace setupui {

struct Geometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
};

// The window's size and position on a screen of sw × sh pixels (0 × 0: unknown).
Geometry WindowGeometry(int sw, int sh, int width, int height);
// The browser's arguments, in order.
std::vector<std::string> AppWindowArguments(const std::string& url, const Geometry& g, const std::string& profile);
// The first Chromium window whose title begins with `prefix` (exact bytes), or 0.
int64_t FindWindow(const std::string& prefix);

class AppWindow {
 public:
  // Starts the browser on `url`. `onClosed` runs once, on the watcher's task, when the window that
  // was found is gone; a window never found never calls it.
  static common::Result<std::unique_ptr<AppWindow>> Open(platform::System& sys, const std::string& url,
                                                         const std::string& title, int width, int height,
                                                         const WindowTiming& t, std::function<void()> onClosed);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Asks the window to close, waits a little for the browser and removes the profile folder.
  void Close();
  bool IsClosed() const { return closed_; }
  int64_t Handle() const;
  const std::string& Profile() const { return profile_; }

 private:
  AppWindow(std::string title, std::string profile, int pid, WindowTiming t, std::function<void()> onClosed);
  void Watch(std::stop_token stop);

  const std::string title_;
  const std::string profile_;
  const int pid_;
  const WindowTiming timing_;
  std::function<void()> onClosed_;
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;
  int64_t hwnd_ = 0;  // guarded by mu_
  std::jthread watcher_;
};

}  // namespace setupui
