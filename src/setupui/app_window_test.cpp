// The wizard's app window over the window-list stand-in, with the fake browser as Chrome.

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "common/env.h"
#include "platform/desktop.h"
#include "setupui/app_window.h"
#include "setupui/server_testing.h"

namespace setupui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Each row is a screen with the geometry expected for a 1000×700 request. For example, 1024×768
// caps the size to 984×688 and centres it at 20,40. 1040×780 sits exactly on both margins, so
// nothing shrinks. 0×0 keeps the request at the 40,30 default.
TEST(WizardWindow, GeometryOnEachScreen) {
  struct Row {
    int sw, sh;
    Geometry want;
  } rows[] = {
      {1920, 1080, {1000, 700, 460, 190}}, {1024, 768, {984, 688, 20, 40}}, {1366, 768, {1000, 688, 183, 40}},
      {0, 0, {1000, 700, 40, 30}},         {1000, 700, {960, 620, 20, 40}}, {1040, 780, {1000, 700, 20, 40}},
  };
  for (const auto& r : rows) {
    auto g = WindowGeometry(r.sw, r.sh, 1000, 700);
    EXPECT_EQ((std::array{g.width, g.height, g.x, g.y}), (std::array{r.want.width, r.want.height, r.want.x, r.want.y}))
        << r.sw << "x" << r.sh;
  }
}

// Points the simulated platform at a temporary root and TMPDIR at the test's folder, so the
// profile folders and the browser's argument log land inside it.
class WindowRig : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "sim";
    fs::create_directories(root_);
    ::setenv("QUILLORA_SIM_ROOT", root_.c_str(), 1);
    oldTmp_ = common::EnvOr("TMPDIR", "");
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
    ::unsetenv("FAKE_BROWSER_TITLE");
    page_ = dir_ / "page.html";
    testsupport::WriteFile(page_, "<html><head><title>Instalação do Quillora Totem</title></head></html>");
  }
  void TearDown() override {
    // Every window still listed is asked to close, so none is left over for the next test.
    for (const auto& w : platform::TopLevelWindows()) platform::PostClose(w.handle);
    if (oldTmp_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
  }
  void InstallChrome() {
    // Copying the fake browser to Chrome's install path under the simulated root is what lets Open
    // find a browser; NoBrowserIsAnError skips this step.
    auto bin = root_ + "/C/Program Files/Google/Chrome/Application";
    fs::create_directories(bin);
    fs::copy_file(FAKE_BROWSER_BIN, bin + "/chrome.exe", fs::copy_options::overwrite_existing);
  }
  std::vector<json> Argv() {
    std::vector<json> out;
    // Each log line is one JSON array holding the arguments of one launch.
    std::istringstream in(testsupport::ReadFile(root_ + "/browser-argv.log"));
    for (std::string l; std::getline(in, l);) out.push_back(json::parse(l));
    return out;
  }
  // The short intervals keep the tests fast. tries bounds the search for the window: 400 tries ×
  // 25 ms is 10 s by default.
  WindowTiming Quick(int tries = 400) {
    WindowTiming t;
    t.findTries = tries;
    t.findEvery = 25ms;
    t.watchEvery = 25ms;
    t.removePause = 25ms;
    t.exitWait = 500ms;
    return t;
  }

  testsupport::TempDir dir_;
  std::string root_;
  std::string page_;
  std::string oldTmp_;
};

TEST_F(WindowRig, NoBrowserIsAnError) {
  auto w = AppWindow::Open(platform::Default(), "file://" + page_, kWindowTitle, 1000, 700, Quick(), {});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Text(), "nenhum navegador compatível encontrado");
}

TEST_F(WindowRig, StartsTheBrowserWithExactlyItsArgumentsAndClosesIt) {
  InstallChrome();
  ::setenv("QUILLORA_SIM_SCREEN", "1366x768", 1);
  std::atomic<int> closedCalls{0};
  auto w = AppWindow::Open(platform::Default(), "file://" + page_, kWindowTitle, 1000, 700, Quick(),
                           [&] { ++closedCalls; });
  ::unsetenv("QUILLORA_SIM_SCREEN");
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  auto& win = **w;
  EXPECT_TRUE(fs::is_directory(win.Profile()));
  EXPECT_TRUE(win.Profile().starts_with(dir_.path() + "/quillora-setup-"));
  // The arguments are compared only after the window is found, so the browser is by then running.
  ASSERT_TRUE(testsupport::WaitFor([&] { return win.Handle() != 0; }, 30s));
  EXPECT_EQ(Argv(), (std::vector<json>{json{
                        "--app=file://" + page_, "--window-size=1000,688", "--window-position=183,40",
                        "--user-data-dir=" + win.Profile(), "--no-first-run", "--no-default-browser-check",
                        "--disable-extensions", "--disable-sync",
                        "--disable-features=Translate,msEdgeSidebarV2,EdgeEntraSignIn", "--lang=pt-BR"}}));
  win.Close();
  EXPECT_TRUE(testsupport::WaitFor([&] { return !platform::IsWindow(win.Handle()); }, 30s));
  EXPECT_FALSE(fs::exists(win.Profile()));
  // Closing through Close still lets the watcher see the window gone and report it exactly once.
  ASSERT_TRUE(testsupport::WaitFor([&] { return win.IsClosed(); }, 30s));
  EXPECT_EQ(closedCalls, 1);
}

TEST_F(WindowRig, AWindowClosedByTheUserIsReportedOnce) {
  InstallChrome();
  std::atomic<int> closedCalls{0};
  auto w = AppWindow::Open(platform::Default(), "file://" + page_, kWindowTitle, 1000, 700, Quick(),
                           [&] { ++closedCalls; });
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(testsupport::WaitFor([&] { return (*w)->Handle() != 0; }, 30s));
  // Closing the window from outside, as a user would, must be noticed by the watcher on its own.
  platform::PostClose((*w)->Handle());
  ASSERT_TRUE(testsupport::WaitFor([&] { return closedCalls.load() == 1; }, 30s));
  (*w)->Close();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(closedCalls, 1);
}

TEST_F(WindowRig, AWindowNeverFoundNeverReportsAndIsStillClosed) {
  InstallChrome();
  ::setenv("FAKE_BROWSER_TITLE", "Página nova — Instalação do Quillora Totem", 1);
  std::atomic<int> closedCalls{0};
  // Eight tries of 25 ms make the search give up within about 200 ms.
  auto w = AppWindow::Open(platform::Default(), "file://" + page_, kWindowTitle, 1000, 700, Quick(8),
                           [&] { ++closedCalls; });
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(testsupport::WaitFor([&] { return !platform::TopLevelWindows().empty(); }, 30s));
  std::this_thread::sleep_for(400ms);  // well past eight tries
  EXPECT_EQ((*w)->Handle(), 0);
  (*w)->Close();
  EXPECT_EQ(closedCalls, 0);
  EXPECT_FALSE(fs::exists((*w)->Profile()));
}

TEST_F(WindowRig, FindsOnlyAChromiumWindowWhoseTitleBeginsWithThePrefix) {
  // The cases are: the prefix in the middle of the title, a non-Chromium class, a lower-case
  // title, and the one match, where the prefix opens a Chromium window's title.
  struct Case {
    std::string cls, title;
    bool taken;
  } cases[] = {
      {"Chrome_WidgetWin_1", "Nova guia - Instalação do Quillora Totem", false},
      {"ApplicationFrameWindow", "Instalação do Quillora Totem", false},
      {"Chrome_WidgetWin_1", "instalação do quillora totem", false},
      {"Chrome_WidgetWin_1", "Instalação do Quillora Totem - Google Chrome", true},
  };
  for (const auto& c : cases) {
    platform::WindowInfo info;
    info.pid = ::getpid();
    info.cls = c.cls;
    info.title = c.title;
    auto h = platform::RegisterWindow(info);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(FindWindow(kWindowTitle) == *h, c.taken) << c.cls << " " << c.title;
    // A window that is not taken must leave FindWindow with nothing, not some other window.
    if (!c.taken) { EXPECT_EQ(FindWindow(kWindowTitle), 0); }
    platform::UnregisterWindow(*h);
  }
}

}  // namespace
}  // namespace setupui
