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

namespace nx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path ProbePath() {
  const std::u16string self = platform::ExecutablePath();
  return fs::path(std::string(self.begin(), self.end())).parent_path() / "nxStandInProbe";
}

struct Report {
  unsigned parent = 0, browser = 0, window = 0, owner = 0, thread = 0, again = 0;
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
  }
  return report;
}

TEST(BrowserStandIn, AHostStartedByABrowserStandsInForItsWindow) {
  char pattern[] = "/tmp/nxStandInXXXXXX";
  const fs::path directory = ::mkdtemp(pattern);
  const fs::path browser = directory / "chromium";
  fs::copy_file(ProbePath(), browser);
  fs::permissions(browser, fs::perms::owner_all);
  ChildProcess run(browser.string());
  ASSERT_TRUE(run.Wait(20s));
  const Report report = Parse(run.Output());
  fs::remove_all(directory);
  ASSERT_NE(report.parent, 0u) << run.Output() << run.Errors();
  EXPECT_EQ(report.browser, report.parent);
  EXPECT_NE(report.window, 0u);
  EXPECT_EQ(report.owner, report.parent);
  EXPECT_EQ(report.thread, report.parent);
  EXPECT_EQ(report.className, "Chrome_WidgetWin_1");
  EXPECT_EQ(report.again, report.window);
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
