// On Linux the browser's windows are not in the host's window system: the
// host takes the process that started it as its browser when that process's
// executable is a browser's, and stands in for the windows it is told about.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "platform/Process.h"
#include "support/BrowserProcess.h"

namespace nx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path ProbePath() {
  const std::u16string self = platform::ExecutablePath();
  return fs::path(std::string(self.begin(), self.end())).parent_path() / "nxStandInProbe";
}

struct Report {
  unsigned parent = 0, browser = 0, window = 0, owner = 0, thread = 0, again = 0, slot = 0;
  std::string className;
};

Report Parse(const std::string& output) {
  Report report;
  std::istringstream lines(output);
  std::string word;
  while (lines >> word) {
    if (word == "parent") lines >> report.parent;
    if (word == "browser") lines >> report.browser;
    if (word == "window") lines >> report.window;
    if (word == "owner") lines >> report.owner;
    if (word == "thread") lines >> report.thread;
    if (word == "class") lines >> report.className;
    if (word == "again") lines >> report.again;
    if (word == "slot") lines >> report.slot;
  }
  return report;
}

// The Linux executables of the Chromium family, and the listener slot each
// one's host takes: Chrome's for the family without a slot of its own; none
// for Firefox.
TEST(BrowserStandIn, AHostStartedByABrowserStandsInForItsWindow) {
  const std::pair<const char*, BrowserListenerSlot> browsers[] = {
      {"chrome", BrowserListenerSlot::GoogleChrome},
      {"chromium", BrowserListenerSlot::GoogleChrome},
      {"brave", BrowserListenerSlot::GoogleChrome},
      {"msedge", BrowserListenerSlot::GoogleChrome},
      {"vivaldi-bin", BrowserListenerSlot::GoogleChrome},
      {"opera", BrowserListenerSlot::OperaChromium},
      {"yandex_browser", BrowserListenerSlot::YandexBrowser},
      // Firefox's host stands in for its windows too, but the password
      // manager's block has no listener slot for Firefox.
      {"firefox-esr", BrowserListenerSlot::None},
      {"firefox", BrowserListenerSlot::None},
  };
  for (const auto& [name, slot] : browsers) {
    char pattern[] = "/tmp/nxStandInXXXXXX";
    const fs::path directory = ::mkdtemp(pattern);
    const fs::path browser = directory / name;
    fs::copy_file(ProbePath(), browser);
    fs::permissions(browser, fs::perms::owner_all);
    ChildProcess run(browser.string());
    ASSERT_TRUE(run.Wait(20s)) << name;
    const Report report = Parse(run.Output());
    fs::remove_all(directory);
    ASSERT_NE(report.parent, 0u) << name << ": " << run.Output() << run.Errors();
    EXPECT_EQ(report.browser, report.parent) << name;
    EXPECT_NE(report.window, 0u) << name;
    EXPECT_EQ(report.owner, report.parent) << name;
    EXPECT_EQ(report.thread, report.parent) << name;
    EXPECT_EQ(report.className, "Chrome_WidgetWin_1") << name;
    EXPECT_EQ(report.again, report.window) << name;
    EXPECT_EQ(report.slot, static_cast<unsigned>(slot)) << name;
  }
}

TEST(BrowserStandIn, AHostStartedByAnythingElseHasNoBrowser) {
  ChildProcess run("nxStandInProbe", {"--host"});
  ASSERT_TRUE(run.Wait(20s));
  const Report report = Parse(run.Output());
  EXPECT_EQ(report.browser, 0u);
  EXPECT_EQ(report.window, 0u);
}

}  // namespace
}  // namespace nx::test
