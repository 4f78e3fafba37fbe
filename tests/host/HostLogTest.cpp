// The opt-in log file of the real host: switched on by NXNMHOST_LOG, it opens
// with the build's version, and an error that ends the conversation leaves a
// record of why.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "Environment.h"
#include "Frames.h"
#include "UniqueName.h"
#include "host/ProjectVersion.h"

namespace nx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class HostLog : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / UniqueName("nxhostlog-");
    fs::create_directories(directory_ / "runtime");
    fs::permissions(directory_ / "runtime", fs::perms::owner_all);
    runtime_ = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", (directory_ / "runtime").string());
  }
  void TearDown() override {
    log_.reset();
    runtime_.reset();
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  // Runs the host with its log switched on, feeding it `input` and then the
  // end of input; returns the log's text.
  std::string RunLogged(const std::string& setting, const std::string& input) {
    log_.reset();  // restores the variable before it is set again
    log_ = std::make_unique<ScopedEnvironment>("NXNMHOST_LOG", setting);
    ChildProcess host("nxNMHost");
    host.Write(input);
    host.CloseInput();
    EXPECT_TRUE(host.Wait(20s));
    return ReadText(setting.back() == '/' || setting.back() == '\\' ? fs::path(setting) / "nxNMHost.log"
                                                                     : fs::path(setting));
  }

  fs::path directory_;
  std::unique_ptr<ScopedEnvironment> runtime_, log_;
};

TEST_F(HostLog, IsOffUnlessSwitchedOnAndNamesTheBuild) {
  {
    ScopedEnvironment off("NXNMHOST_LOG", std::nullopt);
    ChildProcess host("nxNMHost");
    host.CloseInput();
    ASSERT_TRUE(host.Wait(20s));
  }
  EXPECT_FALSE(fs::exists(directory_ / "nxNMHost.log"));
  // A setting that ends in a separator names the directory of the log.
  const std::string log = RunLogged((directory_ / "").string(), "");
  EXPECT_NE(log.find("nxNMHost " NX_VERSION_TEXT " (commit "), std::string::npos) << log;
  EXPECT_NE(log.find(" started, process "), std::string::npos) << log;
  EXPECT_NE(log.find("nxNMHost ends"), std::string::npos) << log;
}

TEST_F(HostLog, AFrameThatEndsTheConversationLeavesItsReason) {
  const std::string log = RunLogged((directory_ / "host.log").string(), FrameWithLength(0, ""));
  EXPECT_NE(log.find(" error 10020 reading the browser's frame: a frame of 0 bytes"), std::string::npos) << log;
  const std::string truncated = RunLogged((directory_ / "truncated.log").string(), FrameWithLength(100, "{}"));
  EXPECT_NE(truncated.find("the input ended inside a frame of 100 bytes"), std::string::npos) << truncated;
}

TEST_F(HostLog, ALogThatCannotBeOpenedIsSaidOnceAndTheHostServesOn) {
  fs::create_directories(directory_ / "taken.log");  // a directory where the file belongs
  ScopedEnvironment setting("NXNMHOST_LOG", (directory_ / "taken.log").string());
  ChildProcess host("nxNMHost");
  host.CloseInput();
  ASSERT_TRUE(host.Wait(20s));
  EXPECT_EQ(host.ExitCode(), 0);
  EXPECT_NE(host.Output().find("HostProtocolVersions"), std::string::npos);
  EXPECT_NE(host.Errors().find((directory_ / "taken.log").string()), std::string::npos) << host.Errors();
}

}  // namespace
}  // namespace nx::test
