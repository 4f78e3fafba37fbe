#pragma once
// The fixture of the end-to-end tests: the real host between a browser played
// by the test and nxpass-sim on the real transport. Each test has a directory
// of its own (on Linux also for the named objects, so that its shared blocks
// meet no other test's; on Windows the tests that use the shared blocks run
// one at a time).
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Environment.h"
#include "Frames.h"
#include "TestBrowser.h"
#include "platform/ProcessInfo.h"

namespace nx::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    FDirectory = fs::temp_directory_path() /
                 ("nxEndToEnd-" + std::to_string(platform::CurrentProcessId()) + "-" + name);
    fs::remove_all(FDirectory);
    fs::create_directories(FDirectory / "runtime");
    fs::permissions(FDirectory / "runtime", fs::perms::owner_all);
    FRuntime =
        std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", (FDirectory / "runtime").string());
    std::ofstream(FDirectory / "credentials.json")
        << R"({"credentials":[{"url":"https://login.example/","login":"alice","password":"s3cr\u00e9t"}]})";
    FBrowser = std::make_unique<TestBrowser>(FDirectory, "Login - Example " + name);
  }
  void TearDown() override {
    FHost.reset();
    FSim.reset();
    FBrowser.reset();
    FRuntime.reset();
    std::error_code ignored;
    fs::remove_all(FDirectory, ignored);
  }

  void StartSim(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(),
                     {"--credentials", (FDirectory / "credentials.json").string()});
    FSim = std::make_unique<ChildProcess>((BinaryDirectory() / "nxpass-sim").string(), arguments);
    ASSERT_TRUE(FSim->WaitForOutput("\"ready\"", 20s)) << FSim->Errors();
  }
  // The host, started by the browser and greeted by it.
  void StartHost(const fs::path& host = BinaryDirectory() / "nxNMHost") {
    FHost = FBrowser->StartHost(host);
    ASSERT_TRUE(FHost->WaitForOutput("HostProtocolVersions", 20s)) << FHost->Errors();
    FHost->Write(Frame(R"({"Action":"Initialize","CurrentProtocolVersion":1,)" +
                       FBrowser->WindowFields() + "}"));
  }
  // Both, once the host has told the browser that the password manager is unlocked.
  void StartUnlocked(std::vector<std::string> simArguments = {}) {
    ASSERT_NO_FATAL_FAILURE(StartSim(std::move(simArguments)));
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_NE(WaitForFrame("UpdatePasswordManagerUnlocked"), "");
  }
  void SendPage(const std::string& url, bool activeTab = true) {
    FHost->Write(PageFrame(url, activeTab));
  }
  std::string PageFrame(const std::string& url, bool activeTab = true) {
    return Frame(
        R"({"Action":"DocumentComplete","tabId":7,"Url":")" + url +
        R"(","LocationName":"Login","DOMXml":"<html><form/></html>","IsActiveTab":)" +
        (activeTab ? "true" : "false") +
        R"(,"PasswordControlExists":true,"PasswordControlRectLeft":5,"PasswordControlRectTop":6,)"
        R"("PasswordControlRectRight":50,"PasswordControlRectBottom":16,)"
        R"("PasswordControlFormAction":"/login","PasswordControlFormMethod":1,)" +
        FBrowser->WindowFields() + "}");
  }
  // The first frame the host wrote that holds `text`, waited for up to `timeout`.
  std::string WaitForFrame(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const std::string& frame : SplitFrames(FHost->Output())) {
        if (frame.find(text) != std::string::npos) return frame;
      }
      if (std::chrono::steady_clock::now() >= until) return {};
      std::this_thread::sleep_for(5ms);
    }
  }
  int CountFrames(const std::string& text) {
    int count = 0;
    for (const std::string& frame : SplitFrames(FHost->Output()))
      count += frame.find(text) != std::string::npos;
    return count;
  }
  // Whether `count` frames hold `text` within `timeout`.
  bool WaitForFrames(const std::string& text, int count, std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (CountFrames(text) < count) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // The first line nxpass-sim logged that holds `text`, waited for up to 20 s.
  std::string SimLineWith(const std::string& text) {
    if (!FSim->WaitForOutput(text, 20s)) return {};
    std::istringstream lines(FSim->Output());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) != std::string::npos) return line;
    }
    return {};
  }
  // The line nxpass-sim logged for the page at `url`.
  std::string WaitForPageLine(const std::string& url) {
    return SimLineWith(R"("Url":")" + url + "\"");
  }
  // The same after a long run of pages: waits as long as nxpass-sim keeps
  // logging (a busy machine is slow, not stuck) and gives up after 20 s
  // without a new line.
  std::string WaitForPageLineWhileProgressing(const std::string& url) {
    const std::string text = R"("Url":")" + url + "\"";
    for (std::size_t seen = 0;;) {
      if (FSim->WaitForOutput(text, 20s)) return SimLineWith(text);
      const std::size_t now = FSim->Output().size();
      if (now == seen) return {};
      seen = now;
    }
  }
  // The browser answers the request the host wrote for `action`; returns its MessageID.
  std::string MessageIdOf(const std::string& frame) {
    std::smatch id;
    return std::regex_search(frame, id, std::regex(R"("MessageID":(\d+))")) ? id[1].str()
                                                                            : std::string();
  }

  // How many named objects of the test's private directory have `text` in
  // their name; nothing where named objects are not files (Windows).
  std::optional<int> NamedObjectFiles(const std::string& text) {
    const fs::path named = FDirectory / "runtime" / "nxNMHost";
    std::error_code error;
    if (!fs::is_directory(named, error)) return std::nullopt;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(named, error)) {
      count += entry.path().filename().string().find(text) != std::string::npos;
    }
    return count;
  }

  fs::path FDirectory;
  std::unique_ptr<ScopedEnvironment> FRuntime;
  std::unique_ptr<TestBrowser> FBrowser;
  std::unique_ptr<ChildProcess> FSim, FHost;
};

}  // namespace nx::test
